/*
 * Keeps a table of token texts and their values and substitutes them in strings. The constructor
 * fills the table once, so later changes to the environment are not seen; AddToken can override
 * any entry before ExpandTokens is called.
 */
#include "ZubUtils/config/TokenExpander.h"

#include <cstdint>
#include <cstdlib>

#include "ZubUtils/security/Process.h"
#include "ZubUtils/string/String.h"

namespace zub {

namespace {

// An unset or empty variable gives null.
const char* Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string TempFolder() {
    // TEMP wins over TMPDIR, and an empty variable is passed over like an unset one.
    for (const char* name : {"TEMP", "TMPDIR"}) {
        if (const char* value = Environment(name)) {
            return value;
        }
    }
    return "/tmp";
}

}  // namespace

SpecialTokenExpander::SpecialTokenExpander() {
    const char* home = std::getenv("HOME");
    m_tokens["{common_app_data}"] = "/Users/Shared";
    m_tokens["{user_app_data}"] = std::string(home != nullptr ? home : "") + "/Library/Application Support";
    m_tokens["{temp}"] = TempFolder();
    m_tokens["{pid}"] = String::Format("%u", static_cast<uint32_t>(Process::GetCurrentPid()));
}

void SpecialTokenExpander::AddToken(const std::string& token, const std::string& value) {
    m_tokens[token] = value;
}

bool SpecialTokenExpander::CanExpand(const std::string& token) const {
    return m_tokens.count(token) != 0;
}

std::string SpecialTokenExpander::ExpandTokens(const std::string& text) const {
    std::string result = text;
    // Each pass works on the previous result. If "{a}" stands for "{b}" and "{b}" for "x", "{a}"
    // ends as "x", because "{b}" comes later in the map.
    for (const auto& token : m_tokens) {
        result = String::ReplaceAll(result, token.first, token.second);
    }
    return result;
}

}  // namespace zub
