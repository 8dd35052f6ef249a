#pragma once

#include <map>
#include <string>

namespace zub {

// Replaces special tokens such as "{pid}" in configured texts. A token is a
// plain text with its braces; letter case matters. Not thread-safe while
// tokens are added.
class SpecialTokenExpander {
public:
    // The standard tokens, from the environment and the process id as they
    // are now: "{common_app_data}", "{user_app_data}" ($HOME followed by
    // "/Library/Application Support"), "{temp}" ($TEMP, else $TMPDIR, else
    // "/tmp") and "{pid}".
    SpecialTokenExpander();

    // Inserts a token or replaces its value.
    void AddToken(const std::string& token, const std::string& value);
    // The exact token text is known.
    bool CanExpand(const std::string& token) const;
    // Every occurrence of each token, taken in byte-wise order of the token
    // texts, is replaced by its value; a value is inserted as it is, so only
    // tokens later in that order are expanded within it. Unknown brace texts
    // stay.
    std::string ExpandTokens(const std::string& text) const;

private:
    std::map<std::string, std::string> m_tokens;
};

}  // namespace zub
