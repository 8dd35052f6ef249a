#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <boost/optional.hpp>
#include <json/value.h>

#include "ZubUtils/json/JsonRootContext.h"
#include "ZubUtils/string/Parsable.h"

namespace zub {

class JsonArray;
class JsonObject;
class Path;
class TimeInterval;

// Typed conversion of single values. A failed conversion leaves the output
// untouched, puts CreateErrorMessage's text into the document and returns
// false; nothing throws. Numbers outside the output type's range fail.
class JsonValueReader {
public:
    // Reads into a temporary and engages the optional only on success.
    template <class T>
    class FillOptional {
    public:
        FillOptional(const JsonValueReader& reader, boost::optional<T>& target)
            : m_reader(reader), m_target(target) {}
        bool Read(const Json::Value& value) const {
            T item;
            if (!m_reader.Read(value, item)) {
                return false;
            }
            m_target = std::move(item);
            return true;
        }
        bool Read(const Json::Value& value, typename Parsable<T>::Parse parse) const {
            T item;
            if (!m_reader.Read(value, item, parse)) {
                return false;
            }
            m_target = std::move(item);
            return true;
        }

    private:
        const JsonValueReader& m_reader;
        boost::optional<T>& m_target;
    };

    explicit JsonValueReader(std::shared_ptr<JsonRootContext> context) : m_context(std::move(context)) {}

    // Views share the reader's document.
    bool ReadItem(const Json::Value& value, JsonObject& out) const;
    bool ReadItem(const Json::Value& value, JsonArray& out) const;
    bool ReadItem(const Json::Value& value, std::string& out) const;
    bool ReadItem(const Json::Value& value, bool& out) const;
    bool ReadItem(const Json::Value& value, int32_t& out) const;
    bool ReadItem(const Json::Value& value, int64_t& out) const;
    bool ReadItem(const Json::Value& value, uint8_t& out) const;
    bool ReadItem(const Json::Value& value, uint16_t& out) const;
    bool ReadItem(const Json::Value& value, uint32_t& out) const;
    bool ReadItem(const Json::Value& value, uint64_t& out) const;
    bool ReadItem(const Json::Value& value, float& out) const;
    bool ReadItem(const Json::Value& value, double& out) const;

    template <class T>
    bool Read(const Json::Value& value, T& out) const {
        return ReadItem(value, out);
    }
    // A string in the type's own text form.
    bool Read(const Json::Value& value, TimeInterval& out) const;
    bool Read(const Json::Value& value, Path& out) const;

    // value must be a string that parse accepts.
    template <class T>
    bool Read(const Json::Value& value, T& out, typename Parsable<T>::Parse parse) const {
        std::string text;
        if (!ReadParsableText(value, text)) {
            return false;
        }
        if (!parse(text, out)) {
            ReportParseFailure(value);
            return false;
        }
        return true;
    }

    // "<typeName>; itemType=<type>[, itemValue=<text>]".
    static std::string CreateErrorMessage(const std::string& typeName, const Json::Value& value);

private:
    // The string value; false after storing the "string" error.
    bool ReadParsableText(const Json::Value& value, std::string& text) const;
    void ReportParseFailure(const Json::Value& value) const;
    bool Fail(const char* typeName, const Json::Value& value) const;

    std::shared_ptr<JsonRootContext> m_context;
};

}  // namespace zub
