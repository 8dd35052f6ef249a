/*
 * Implements stateless text helpers that leave their input untouched and return a new string or
 * fill an output argument. Splitting is layered: a separator finder gives positions, and
 * ReadNextToken cuts and trims one token and returns where the next begins, so a caller loops
 * until NO_POSITION. Number parsing goes through two file-local templates, one for unsigned and
 * one for floating types, and both assign the output only after the whole text is accepted.
 */
#include "ZubUtils/string/String.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <locale>

#include <boost/lexical_cast.hpp>

namespace zub {

const char* const String::WHITE_CHARS = " \t\n\f\r";

String::SimpleSeparatorFinder::SimpleSeparatorFinder(char separator) : m_separators(1, separator) {}

String::SimpleSeparatorFinder::SimpleSeparatorFinder(std::string separators)
    : m_separators(std::move(separators)) {}

size_t String::SimpleSeparatorFinder::Find(const std::string& text, size_t start) const {
    if (m_separators.empty() || start >= text.size()) {
        return NO_POSITION;
    }
    // A miss gives npos, which is the same value as NO_POSITION, so it needs no translation.
    return text.find_first_of(m_separators, start);
}

std::string String::TrimLeft(const std::string& text, const std::string& chars) {
    const size_t first = text.find_first_not_of(chars);
    // substr throws for a start of npos, so an empty text, or one made only of chars, is answered
    // separately.
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string String::TrimRight(const std::string& text, const std::string& chars) {
    const size_t last = text.find_last_not_of(chars);
    // last is an index, so the length to keep is one more: for "ab  " trimmed of blanks, last is 1
    // and two characters stay.
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string String::Trim(const std::string& text, const std::string& chars) {
    return TrimLeft(TrimRight(text, chars), chars);
}

std::string String::ToUpper(const std::string& text) {
    std::string result(text);
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    // Converts in place, one char at a time, so the length stays the same and multi-byte
    // characters are not seen as units. For an empty text the range is empty.
    facet.toupper(&result[0], &result[0] + result.size());
    return result;
}

std::string String::ToLower(const std::string& text) {
    std::string result(text);
    const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
    facet.tolower(&result[0], &result[0] + result.size());
    return result;
}

std::string String::ToSingleLine(const std::string& text) {
    // Trimming comes first so that line breaks at the ends vanish instead of turning into blanks.
    const std::string trimmed = Trim(text, WHITE_CHARS);
    std::string result;
    result.reserve(trimmed.size());
    for (const char c : trimmed) {
        // Dropping the CR makes a CR LF pair give one blank, not two: "a\r\nb" becomes "a b".
        if (c == '\r') {
            continue;
        }
        result += (c == '\n') ? ' ' : c;
    }
    return result;
}

std::string String::Format(const char* format, ...) {
    std::string result;
    va_list args;
    va_start(args, format);
    VFormat(result, format, args);
    va_end(args);
    return result;
}

bool String::VFormat(std::string& output, const char* format, va_list args) {
    char buffer[FORMAT_MAX_LENGTH + 1];
    const int count = vsnprintf(buffer, sizeof(buffer), format, args);
    if (count < 0) {
        return false;
    }
    // vsnprintf returns the length the full result would need, not what it wrote. For a
    // 5000-character result count is 5000 but the buffer holds 4095, so the smaller one is taken.
    output.assign(buffer, std::min(static_cast<size_t>(count), FORMAT_MAX_LENGTH));
    return true;
}

int String::VFormat(char* buffer, size_t size, const char* format, va_list args) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const int count = vsnprintf(buffer, size, format, args);
    if (count < 0) {
        return count;
    }
    // Same correction for a caller's buffer: with size 8 and a 20-character result this returns 7,
    // the characters in front of the NUL.
    return static_cast<int>(std::min(static_cast<size_t>(count), size - 1));
}

size_t String::ReadNextToken(const std::string& text, std::string& token, size_t start, char separator) {
    return ReadNextToken(text, token, start, SimpleSeparatorFinder(separator));
}

size_t String::ReadNextToken(const std::string& text, std::string& token, size_t start,
                             const SimpleSeparatorFinder& finder) {
    if (start >= text.size()) {
        token.clear();
        return NO_POSITION;
    }
    // With separator ',' the text " a , b" gives "a" and returns 4, then "b" and NO_POSITION. For
    // "a," the first call returns 2, and the next finds start at the end and gives an empty token.
    const size_t found = finder.Find(text, start);
    if (found == NO_POSITION) {
        token = Trim(text.substr(start), WHITE_CHARS);
        return NO_POSITION;
    }
    token = Trim(text.substr(start, found - start), WHITE_CHARS);
    return found + 1;
}

std::string String::ReplaceAll(const std::string& text, const std::string& pattern,
                               const std::string& replacement) {
    // An empty pattern is found at every position without moving forward, so the loop below would
    // not end.
    if (pattern.empty()) {
        return text;
    }
    std::string result;
    size_t position = 0;
    for (;;) {
        const size_t found = text.find(pattern, position);
        if (found == std::string::npos) {
            break;
        }
        result.append(text, position, found - position);
        result += replacement;
        // Continues behind the match in the source text, so inserted replacements are not searched
        // again. Replacing "aa" by "b" in "aaa" gives "ba".
        position = found + pattern.size();
    }
    result.append(text, position, std::string::npos);
    return result;
}

std::string String::CoverSensitiveData(const std::string& text, size_t maxVisible) {
    // At most half the text is shown, however large maxVisible is: "abc" with maxVisible 4 becomes
    // "(a..., 3 chars)", and a single character shows only its length.
    const size_t visible = std::min(text.size() / 2, maxVisible);
    std::string result = "(";
    if (visible != 0) {
        result.append(text, 0, visible);
        result += "..., ";
    }
    result += std::to_string(text.size());
    result += " chars)";
    return result;
}

bool String::Parse(const std::string& text, bool& value) {
    const std::string lower = ToLower(text);
    if (lower == "1" || lower == "true" || lower == "yes" || lower == "on") {
        value = true;
        return true;
    }
    if (lower == "0" || lower == "false" || lower == "no" || lower == "off") {
        value = false;
        return true;
    }
    return false;
}

bool String::Parse(const std::string& text, std::string& value) {
    value = text;
    return true;
}

namespace {

// Optional "+", then decimal digits only; the value must fit T. A "-" is
// refused: it is no unsigned value.
template <class T>
bool ParseUnsigned(const std::string& text, T& value) {
    size_t position = 0;
    if (!text.empty() && text[0] == '+') {
        position = 1;
    }
    // Catches both an empty text and a lone "+".
    if (position == text.size()) {
        return false;
    }
    const T max = std::numeric_limits<T>::max();
    T magnitude = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') {
            return false;
        }
        const T digit = static_cast<T>(c - '0');
        // Tests before multiplying, since an unsigned overflow would wrap unnoticed. For unsigned
        // char with magnitude 25, digit 5 gives a bound of 25 and passes as 255, while digit 6
        // gives 24 and fails.
        if (magnitude > (max - digit) / 10) {
            return false;
        }
        magnitude = static_cast<T>(magnitude * 10 + digit);
    }
    value = magnitude;
    return true;
}

template <class T>
bool ParseFloating(const std::string& text, T& value) {
    T parsed;
    // Reports failure by its result instead of throwing bad_lexical_cast; the local variable keeps
    // value untouched in that case.
    if (!boost::conversion::try_lexical_convert(text, parsed)) {
        return false;
    }
    value = parsed;
    return true;
}

}  // namespace

bool String::Parse(const std::string& text, unsigned char& value) {
    return ParseUnsigned(text, value);
}

bool String::Parse(const std::string& text, unsigned short& value) {
    return ParseUnsigned(text, value);
}

bool String::Parse(const std::string& text, unsigned int& value) {
    return ParseUnsigned(text, value);
}

bool String::Parse(const std::string& text, unsigned long& value) {
    return ParseUnsigned(text, value);
}

bool String::Parse(const std::string& text, unsigned long long& value) {
    return ParseUnsigned(text, value);
}

bool String::Parse(const std::string& text, float& value) {
    return ParseFloating(text, value);
}

bool String::Parse(const std::string& text, double& value) {
    return ParseFloating(text, value);
}

}  // namespace zub
