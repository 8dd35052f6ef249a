#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <boost/optional.hpp>
#include <json/value.h>

#include "ZubUtils/json/BaseJsonObject.h"
#include "ZubUtils/json/JsonValueReader.h"
#include "ZubUtils/string/Parsable.h"

namespace zub {

class JsonArray;

// A view of an object node. Get reads a member: present and convertible
// gives true; present but of the wrong type or range fails; missing or null
// gives true with the output untouched unless required. Failures leave the
// output untouched and an error text in the document. Nothing throws for
// bad data, and no read adds a member.
class JsonObject : public BaseJsonObject {
public:
    // A new document with an empty object root.
    JsonObject();
    // requires: node is an object in context's document.
    JsonObject(std::shared_ptr<JsonRootContext> context, Json::Value* node);

    // out becomes a new document; false when the text is no JSON or its
    // root no object (out is then empty). Comments are accepted, text after
    // the root value is ignored, nesting is limited.
    [[nodiscard]] static bool Parse(const std::string& text, JsonObject& out);
    // The values a parse of text builds, counted in one pass without
    // building them: every object, array, string, number and literal that
    // stands as a value (member names are not values). Exact for a JSON text;
    // text after the root value, which the parse ignores, counts as well.
    static size_t CountValues(const std::string& text);

    // Present, whatever the value (null too).
    bool Has(const std::string& key) const;
    // Missing or null.
    bool IsNull(const std::string& key) const;

    template <class T>
    bool Get(const std::string& key, T& out, bool required) const;
    template <class T>
    bool Get(const std::string& key, boost::optional<T>& out, bool required) const;
    // For values written as strings in the type's own text form.
    template <class T>
    bool Get(const std::string& key, T& out, typename Parsable<T>::Parse parse, bool required) const;
    template <class T>
    bool Get(const std::string& key, boost::optional<T>& out, typename Parsable<T>::Parse parse,
             bool required) const;

    // Set the member to a new empty object (array), replacing any old value.
    JsonObject InsertObject(const std::string& key);
    JsonArray InsertArray(const std::string& key);

    // Shallow merge: each member of other replaces this object's member of
    // that name by a deep copy, or removes it when other's value is null.
    // Members that other does not name stay.
    JsonObject& Patch(const JsonObject& other);

private:
    // The value to convert, or null when there is none; result is then the
    // read's result (and the error text is set when it is false).
    const Json::Value* FindForRead(const std::string& key, bool required, bool& result) const;
    // Wraps the conversion's error text with the key; false.
    bool FailField(const std::string& key) const;
};

// A view of an array node. Reads past the end see a null element and never
// grow the array.
class JsonArray : public BaseJsonObject {
public:
    // A new document with an empty array root.
    JsonArray();
    // requires: node is an array in context's document.
    JsonArray(std::shared_ptr<JsonRootContext> context, Json::Value* node);

    // As JsonObject::Parse, for an array root.
    [[nodiscard]] static bool Parse(const std::string& text, JsonArray& out);

    // index is below the length.
    bool Has(unsigned index) const;
    // The element is null or beyond the end.
    bool IsNull(unsigned index) const;

    // A null element (also one beyond the end) fails.
    template <class T>
    bool Get(unsigned index, T& out) const;

    // Append a new empty object (array).
    JsonObject InsertObject();
    JsonArray InsertArray();
    // Set the element, padding with nulls up to it.
    JsonObject InsertObject(unsigned index);
    JsonArray InsertArray(unsigned index);
    // Truncates or pads with nulls.
    void Resize(unsigned count);

private:
    const Json::Value& Element(unsigned index) const;
    bool FailItem(unsigned index) const;
};

template <class T>
bool JsonObject::Get(const std::string& key, T& out, bool required) const {
    bool result = false;
    const Json::Value* value = FindForRead(key, required, result);
    if (value == nullptr) {
        return result;
    }
    return JsonValueReader(m_context).Read(*value, out) || FailField(key);
}

template <class T>
bool JsonObject::Get(const std::string& key, boost::optional<T>& out, bool required) const {
    bool result = false;
    const Json::Value* value = FindForRead(key, required, result);
    if (value == nullptr) {
        return result;
    }
    const JsonValueReader reader(m_context);
    return JsonValueReader::FillOptional<T>(reader, out).Read(*value) || FailField(key);
}

template <class T>
bool JsonObject::Get(const std::string& key, T& out, typename Parsable<T>::Parse parse, bool required) const {
    bool result = false;
    const Json::Value* value = FindForRead(key, required, result);
    if (value == nullptr) {
        return result;
    }
    return JsonValueReader(m_context).Read(*value, out, parse) || FailField(key);
}

template <class T>
bool JsonObject::Get(const std::string& key, boost::optional<T>& out, typename Parsable<T>::Parse parse,
                     bool required) const {
    bool result = false;
    const Json::Value* value = FindForRead(key, required, result);
    if (value == nullptr) {
        return result;
    }
    const JsonValueReader reader(m_context);
    return JsonValueReader::FillOptional<T>(reader, out).Read(*value, parse) || FailField(key);
}

template <class T>
bool JsonArray::Get(unsigned index, T& out) const {
    return JsonValueReader(m_context).Read(Element(index), out) || FailItem(index);
}

}  // namespace zub
