/*
 * Implements parsing, lookup and editing of JSON objects and arrays as views into a shared
 * document. Parse gives the view a new document and fills it only when the whole text is valid and
 * its root has the right type. Lookups go through FindMember or Element, which never insert, and
 * failures leave their text in the document for GetErrorMessage. Inserts return a view of the new
 * node that shares the same document.
 */
#include "ZubUtils/json/JsonObject.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include <json/reader.h>

#include "ZubUtils/string/String.h"

namespace zub {

namespace {

// Parses with the reader's default settings, whose depth limit keeps deep
// nesting from exhausting the stack (the reader throws past it).
bool ParseDocument(const std::string& text, Json::ValueType rootType, JsonRootContext& context) {
    // Parsed into a local value, so a failed parse leaves the context's root as it was.
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        const Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const std::exception& error) {
        parsed = false;
        errors = error.what();
    }
    if (!parsed) {
        context.SetErrorMessage("Invalid JSON: " + errors);
        return false;
    }
    if (root.type() != rootType) {
        context.SetErrorMessage(rootType == Json::objectValue ? "The root of parsed JSON is not an object"
                                                              : "The root of parsed JSON is not an array");
        return false;
    }
    // Swaps contents, not addresses, so a view's pointer to the root stays valid.
    context.GetRoot().swap(root);
    return true;
}

const Json::Value* FindMember(const Json::Value& node, const std::string& key) {
    // The type test comes first because jsoncpp's find does not accept arrays or scalars. Passing
    // begin and end keeps keys with embedded zero bytes whole.
    return node.isObject() ? node.find(key.data(), key.data() + key.size()) : nullptr;
}

}  // namespace

JsonObject::JsonObject() : BaseJsonObject(Json::objectValue) {}

JsonObject::JsonObject(std::shared_ptr<JsonRootContext> context, Json::Value* node)
    : BaseJsonObject(std::move(context), node) {}

bool JsonObject::Parse(const std::string& text, JsonObject& out) {
    // Replaced first, so after a failure out is an empty object that carries the error text, and
    // other views of its former document are untouched.
    out = JsonObject();
    return ParseDocument(text, Json::objectValue, *out.m_context);
}

// Works on the raw text without building anything, so JsonConfigReader can refuse a file with too
// many values before parsing it.
size_t JsonObject::CountValues(const std::string& text) {
    // Containers, strings and bare words (numbers, literals), less one
    // string per member name: each name is followed by the one colon of its
    // member. Comments and string bodies are skipped as the parser skips them.
    size_t tokens = 0;
    size_t colons = 0;
    bool inWord = false;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        const char c = *at;
        if (c == '"') {
            ++tokens;
            inWord = false;
            for (++at; at != end && *at != '"'; ++at) {
                // Skips the escaped character, so that \" does not end the string. An unterminated
                // string runs to the end of the text.
                if (*at == '\\' && at + 1 != end) {
                    ++at;
                }
            }
            at = at == end ? end : at + 1;
            continue;
        }
        if (c == '/' && end - at > 1 && (at[1] == '/' || at[1] == '*')) {
            inWord = false;
            if (at[1] == '/') {
                at = std::find_if(at + 2, end, [](char next) { return next == '\n' || next == '\r'; });
            } else {
                static const char close[] = "*/";
                at = std::search(at + 2, end, close, close + 2);
                at = at == end ? end : at + 2;
            }
            continue;
        }
        switch (c) {
            case '{':
            case '[':
                ++tokens;
                inWord = false;
                break;
            case ':':
                ++colons;
                inWord = false;
                break;
            case '}':
            case ']':
            case ',':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                inWord = false;
                break;
            default:
                // Only the first character of a word counts, so 12.5 or true adds one.
                tokens += inWord ? 0 : 1;
                inWord = true;
        }
        ++at;
    }
    // {"a":[1,true],"b":"x:y"} has 7 tokens and 2 colons, the one inside the string not counted,
    // which gives 5 values: the object, the array, 1, true and "x:y". Malformed text can hold more
    // colons than tokens; the test keeps the unsigned difference from wrapping.
    return tokens > colons ? tokens - colons : 0;
}

// True for a member that is null, while IsNull is also true for one that is missing.
bool JsonObject::Has(const std::string& key) const {
    return FindMember(*m_node, key) != nullptr;
}

bool JsonObject::IsNull(const std::string& key) const {
    const Json::Value* value = FindMember(*m_node, key);
    return value == nullptr || value->isNull();
}

// Writes result only when it returns nullptr, and the caller then returns it: true for an optional
// field that is missing or null, false with an error text for a required one.
const Json::Value* JsonObject::FindForRead(const std::string& key, bool required, bool& result) const {
    const Json::Value* value = FindMember(*m_node, key);
    if (value != nullptr && !value->isNull()) {
        return value;
    }
    result = !required;
    if (required) {
        SetErrorMessage(value == nullptr ? "There is no field called \"" + key + "\" of any type"
                                         : "Required field called \"" + key + "\" is null");
    }
    return nullptr;
}

// Wraps the current error text, so it must run right after the failed read; nested failures add up
// from the inside out.
bool JsonObject::FailField(const std::string& key) const {
    SetErrorMessage(
        String::Format("Failed to read field \"%s\" as type=%s", key.c_str(), GetErrorMessage().c_str()));
    return false;
}

JsonObject JsonObject::InsertObject(const std::string& key) {
    // Creates the member or replaces its old value; the reference is to the stored node, not to
    // the temporary.
    Json::Value& value = (*m_node)[key] = Json::Value(Json::objectValue);
    return JsonObject(m_context, &value);
}

JsonArray JsonObject::InsertArray(const std::string& key) {
    Json::Value& value = (*m_node)[key] = Json::Value(Json::arrayValue);
    return JsonArray(m_context, &value);
}

// A shallow merge: {"a":1,"b":2} patched with {"b":null,"c":3} becomes {"a":1,"c":3}. Nested
// objects are replaced whole.
JsonObject& JsonObject::Patch(const JsonObject& other) {
    if (!other.m_node->isObject()) {
        return *this;
    }
    // A copy first: other may view a node inside this one.
    const Json::Value source = *other.m_node;
    for (auto member = source.begin(); member != source.end(); ++member) {
        const std::string name = member.name();
        if (member->isNull()) {
            m_node->removeMember(name);
        } else {
            (*m_node)[name] = *member;
        }
    }
    return *this;
}

JsonArray::JsonArray() : BaseJsonObject(Json::arrayValue) {}

JsonArray::JsonArray(std::shared_ptr<JsonRootContext> context, Json::Value* node)
    : BaseJsonObject(std::move(context), node) {}

bool JsonArray::Parse(const std::string& text, JsonArray& out) {
    out = JsonArray();
    return ParseDocument(text, Json::arrayValue, *out.m_context);
}

bool JsonArray::Has(unsigned index) const {
    return m_node->isArray() && index < m_node->size();
}

bool JsonArray::IsNull(unsigned index) const {
    return Element(index).isNull();
}

// An index out of range, or a node that is no array, gives the shared null value, so IsNull is
// true there. The cast picks jsoncpp's const operator[], which cannot insert.
const Json::Value& JsonArray::Element(unsigned index) const {
    if (Has(index)) {
        return (*static_cast<const Json::Value*>(m_node))[static_cast<Json::ArrayIndex>(index)];
    }
    return Json::Value::nullSingleton();
}

bool JsonArray::FailItem(unsigned index) const {
    SetErrorMessage(
        String::Format("Failed to read item at index %u as type=%s", index, GetErrorMessage().c_str()));
    return false;
}

JsonObject JsonArray::InsertObject() {
    Json::Value& value = m_node->append(Json::Value(Json::objectValue));
    return JsonObject(m_context, &value);
}

JsonArray JsonArray::InsertArray() {
    Json::Value& value = m_node->append(Json::Value(Json::arrayValue));
    return JsonArray(m_context, &value);
}

JsonObject JsonArray::InsertObject(unsigned index) {
    // An index past the end grows the array: index 5 in an array of 2 makes the length 6, and
    // elements 2 to 4 read as null.
    Json::Value& value = (*m_node)[static_cast<Json::ArrayIndex>(index)] = Json::Value(Json::objectValue);
    return JsonObject(m_context, &value);
}

JsonArray JsonArray::InsertArray(unsigned index) {
    Json::Value& value = (*m_node)[static_cast<Json::ArrayIndex>(index)] = Json::Value(Json::arrayValue);
    return JsonArray(m_context, &value);
}

// Shrinking drops the elements from count on; growing adds elements that read as null.
void JsonArray::Resize(unsigned count) {
    m_node->resize(static_cast<Json::ArrayIndex>(count));
}

}  // namespace zub
