#pragma once

#include <cstdarg>
#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

// printf-style argument checking; positions count from 1 (the implicit
// object parameter of a non-static member is 1).
#define ZUB_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))

namespace zub {

class Path;

// Text helpers. All operations are pure and safe on any thread.
class String {
public:
    // Blank, tab, line feed, form feed, carriage return: the only white characters.
    static const char* const WHITE_CHARS;
    // Largest result of Format / VFormat into a string, in characters.
    static constexpr size_t FORMAT_MAX_LENGTH = 4095;
    // "No position" result of ReadNextToken (all bits set).
    static constexpr size_t NO_POSITION = std::string::npos;

    // Finds the first character that is one of a set of separators.
    class SimpleSeparatorFinder {
    public:
        explicit SimpleSeparatorFinder(char separator);
        explicit SimpleSeparatorFinder(std::string separators);
        // Index of the first separator at or after start, or NO_POSITION.
        size_t Find(const std::string& text, size_t start) const;

    private:
        std::string m_separators;
    };

    String() = delete;

    static std::string TrimLeft(const std::string& text, const std::string& chars);
    static std::string TrimRight(const std::string& text, const std::string& chars);
    static std::string Trim(const std::string& text, const std::string& chars);
    // Through the ctype facet of the current global locale.
    static std::string ToUpper(const std::string& text);
    static std::string ToLower(const std::string& text);
    // Trim with WHITE_CHARS, drop every CR, turn every LF into a blank.
    static std::string ToSingleLine(const std::string& text);

    // printf-style; the result is cut to FORMAT_MAX_LENGTH characters, a
    // formatting error gives "".
    static std::string Format(const char* format, ...) ZUB_PRINTF_FORMAT(1, 2);
    // As Format; false on a formatting error, output then unchanged.
    static bool VFormat(std::string& output, const char* format, va_list args) ZUB_PRINTF_FORMAT(2, 0);
    // Into buffer of size bytes (at most size - 1 characters and a NUL);
    // returns min(size - 1, formatter's count), negative on a formatting
    // error. A size of 0 writes nothing and returns 0.
    static int VFormat(char* buffer, size_t size, const char* format, va_list args) ZUB_PRINTF_FORMAT(3, 0);

    // Token from start up to the next separator, trimmed with WHITE_CHARS.
    // Returns the index after the separator, or NO_POSITION when there is
    // none (the token is then the rest of the text). A start at or beyond
    // the end gives an empty token and NO_POSITION.
    static size_t ReadNextToken(const std::string& text, std::string& token, size_t start, char separator);
    static size_t ReadNextToken(const std::string& text, std::string& token, size_t start,
                                const SimpleSeparatorFinder& finder);

    // Inserts every non-empty token through inserter, in text order. Always true.
    template <class InsertIterator>
    static bool Tokenize(const std::string& text, InsertIterator inserter,
                         const SimpleSeparatorFinder& finder);
    template <class InsertIterator>
    static bool Tokenize(const std::string& text, InsertIterator inserter, char separator) {
        return Tokenize(text, inserter, SimpleSeparatorFinder(separator));
    }

    // Tokenizes into a fresh container and swaps it into out.
    template <class Container>
    static bool ParseList(const std::string& text, Container& out, char separator);

    // ToString() of each element (an IPrintable, or a pointer to one),
    // separated by separator.
    template <class Container>
    static std::string Join(const Container& items, const std::string& separator);

    // Every non-overlapping occurrence, left to right; an empty pattern
    // gives the text unchanged.
    static std::string ReplaceAll(const std::string& text, const std::string& pattern,
                                  const std::string& replacement);

    // Log mask of a secret: "(" [first k chars "..., "] <length> " chars)",
    // k = min(length / 2, maxVisible).
    static std::string CoverSensitiveData(const std::string& text, size_t maxVisible);

    // Typed parsing: true and value set on success; false and value
    // untouched otherwise. The text is not trimmed. Never throws.
    // bool: "1" "true" "yes" "on" / "0" "false" "no" "off", any letter case.
    [[nodiscard]] static bool Parse(const std::string& text, bool& value);
    static bool Parse(const std::string& text, std::string& value);
    // Unsigned: decimal digits with an optional leading "+"; a "-" or a
    // value beyond the type's range fails. unsigned char is read as a
    // number (0 to 255), not as a character.
    [[nodiscard]] static bool Parse(const std::string& text, unsigned char& value);
    [[nodiscard]] static bool Parse(const std::string& text, unsigned short& value);
    [[nodiscard]] static bool Parse(const std::string& text, unsigned int& value);
    [[nodiscard]] static bool Parse(const std::string& text, unsigned long& value);
    [[nodiscard]] static bool Parse(const std::string& text, unsigned long long& value);
    // Floating point: the whole text as a number.
    [[nodiscard]] static bool Parse(const std::string& text, float& value);
    [[nodiscard]] static bool Parse(const std::string& text, double& value);
    // Path::Parse: false, value untouched, for text that is not UTF-8.
    // Defined with Path in the filesystem area.
    [[nodiscard]] static bool Parse(const std::string& text, Path& value);

private:
    // Pointer-like elements (raw or smart) first, values otherwise.
    template <class T>
    static auto PrintOne(const T& item, int preferred) -> decltype(std::string(item->ToString())) {
        (void)preferred;
        return item->ToString();
    }
    template <class T>
    static std::string PrintOne(const T& item, long fallback) {
        (void)fallback;
        return item.ToString();
    }
};

template <class InsertIterator>
bool String::Tokenize(const std::string& text, InsertIterator inserter, const SimpleSeparatorFinder& finder) {
    size_t position = 0;
    std::string token;
    do {
        position = ReadNextToken(text, token, position, finder);
        if (!token.empty()) {
            *inserter = token;
            ++inserter;
        }
    } while (position != NO_POSITION);
    return true;
}

template <class Container>
bool String::ParseList(const std::string& text, Container& out, char separator) {
    Container fresh;
    const bool ok = Tokenize(text, std::inserter(fresh, fresh.end()), separator);
    if (ok) {
        using std::swap;
        swap(fresh, out);
    }
    return ok;
}

template <class Container>
std::string String::Join(const Container& items, const std::string& separator) {
    std::string result;
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            result += separator;
        }
        first = false;
        result += PrintOne(item, 0);
    }
    return result;
}

}  // namespace zub
