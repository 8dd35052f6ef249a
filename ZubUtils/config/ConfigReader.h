#pragma once

#include <memory>
#include <string>

#include <boost/optional/optional.hpp>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/string/Parsable.h"
#include "ZubUtils/string/String.h"

namespace zub {

class ConfigParser;

// Typed reads of dotted keys from one section of a parsed INI file. The
// full key is the reader's prefix followed by the key; a sub-reader extends
// the prefix by a name and the separator.
//
// Every read: a missing key is false with "Failed to read key" when
// required, else true with the output untouched; a value that does not
// convert is false with "Failed to parse value" and the output untouched.
// Nothing is logged on success. A section that no file of the chain has
// makes the parser throw InvalidArgumentError, which is not caught here.
// Readers only read their parser, so they may be used on any thread.
class ConfigReader {
public:
    // prefix: empty, or the first part of every key (the separator is added).
    ConfigReader(const std::shared_ptr<ILoggerRoot>& loggerRoot, std::shared_ptr<const ConfigParser> parser,
                 std::string section, const std::string& prefix, std::string separator);
    // The parent's logger name and root, parser, section and separator; the
    // prefix extended by name.
    ConfigReader(const ConfigReader& parent, const std::string& name);

    // T: std::string, bool, unsigned 8-, 16-, 32- and 64-bit, float, double,
    // or a type with its own static Parse (TimeInterval, Path).
    template <class T>
    bool Get(const std::string& key, T& out, bool required) const;
    template <class T>
    bool Get(const std::string& key, T& out, typename Parsable<T>::Parse parse, bool required) const;
    // A converted value engages out; a missing optional key leaves it as it was.
    template <class T>
    bool Get(const std::string& key, boost::optional<T>& out, bool required) const;
    // The tokens between separators, trimmed, empty ones dropped, replace
    // the container's content.
    // Some key under the reader's prefix followed by prefix exists; logs
    // nothing.
    bool HasKeysWithPrefix(const std::string& prefix) const;
    template <class Container>
    bool GetList(const std::string& key, Container& out, bool required, char separator) const;

private:
    // The value text of prefix + key; false when the key is missing.
    bool Lookup(const std::string& key, std::string& text) const;
    // The result of a read whose key is missing.
    bool Missing(const std::string& key, bool required) const;
    bool ParseFailed(const std::string& text) const;

    template <class T>
    static auto Convert(const std::string& text, T& out, int) -> decltype(T::Parse(text, out)) {
        return T::Parse(text, out);
    }
    template <class T>
    static bool Convert(const std::string& text, T& out, long) {
        return String::Parse(text, out);
    }

    ContextLogger m_logger;
    std::shared_ptr<const ConfigParser> m_parser;
    std::string m_section;
    std::string m_separator;
    std::string m_prefix;
};

template <class T>
bool ConfigReader::Get(const std::string& key, T& out, bool required) const {
    std::string text;
    if (!Lookup(key, text)) {
        return Missing(key, required);
    }
    T value = out;
    if (!Convert(text, value, 0)) {
        return ParseFailed(text);
    }
    out = std::move(value);
    return true;
}

template <class T>
bool ConfigReader::Get(const std::string& key, T& out, typename Parsable<T>::Parse parse,
                       bool required) const {
    std::string text;
    if (!Lookup(key, text)) {
        return Missing(key, required);
    }
    T value = out;
    if (!parse(text, value)) {
        return ParseFailed(text);
    }
    out = std::move(value);
    return true;
}

template <class T>
bool ConfigReader::Get(const std::string& key, boost::optional<T>& out, bool required) const {
    std::string text;
    if (!Lookup(key, text)) {
        return Missing(key, required);
    }
    T value{};
    if (!Convert(text, value, 0)) {
        return ParseFailed(text);
    }
    out = std::move(value);
    return true;
}

template <class Container>
bool ConfigReader::GetList(const std::string& key, Container& out, bool required, char separator) const {
    std::string text;
    if (!Lookup(key, text)) {
        return Missing(key, required);
    }
    return String::ParseList(text, out, separator);
}

}  // namespace zub
