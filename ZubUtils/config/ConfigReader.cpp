/*
 * Turns a reader's short keys into full dotted keys and asks the shared parser for their text. The
 * typed Get templates in the header call Lookup first, then settle the outcome through Missing or
 * ParseFailed, which log and give the result.
 */
#include "ZubUtils/config/ConfigReader.h"

#include <utility>

#include "ZubUtils/config/ConfigParser.h"

namespace zub {

// m_prefix is built from m_separator, which works because the header declares the separator first.
// The prefix "http" with separator "." becomes "http.".
ConfigReader::ConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                           std::shared_ptr<const ConfigParser> parser, std::string section,
                           const std::string& prefix, std::string separator)
    : m_logger("ConfigReader", loggerRoot),
      m_parser(std::move(parser)),
      m_section(std::move(section)),
      m_separator(std::move(separator)),
      m_prefix(prefix.empty() ? std::string() : prefix + m_separator) {}

// The parent's prefix already ends in the separator, so "a." and "b" give "a.b.".
ConfigReader::ConfigReader(const ConfigReader& parent, const std::string& name)
    : m_logger(parent.m_logger.GetContextName(), parent.m_logger.GetLoggerRoot()),
      m_parser(parent.m_parser),
      m_section(parent.m_section),
      m_separator(parent.m_separator),
      m_prefix(parent.m_prefix + name + parent.m_separator) {}

bool ConfigReader::Lookup(const std::string& key, std::string& text) const {
    return m_parser->Get(m_section, m_prefix + key, text);
}

bool ConfigReader::HasKeysWithPrefix(const std::string& prefix) const {
    return m_parser->HasKeysWithPrefix(m_section, m_prefix + prefix);
}

bool ConfigReader::Missing(const std::string& key, bool required) const {
    if (required) {
        m_logger.Error("Failed to read key: %s", (m_prefix + key).c_str());
        return false;
    }
    // An absent optional key counts as success, so chained reads go on.
    return true;
}

bool ConfigReader::ParseFailed(const std::string& text) const {
    m_logger.Error("Failed to parse value: %s", text.c_str());
    return false;
}

}  // namespace zub
