/*
 * Converts single jsoncpp values to C++ types and words the error text for those that do not fit.
 * A ReadItem overload tests type and range first and assigns the output only after that; a
 * mismatch goes to Fail, which stores the text in the shared JsonRootContext, where the Get
 * templates of JsonObject and JsonArray then add the key or index. Types with a text form take a
 * longer path: ReadParsableText fetches the string, the type's parser converts it, and
 * ReportParseFailure words a refusal.
 */
#include "ZubUtils/json/JsonValueReader.h"

#include <cfloat>
#include <cmath>

#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/time/TimeInterval.h"

namespace zub {

namespace {

const char* TypeName(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
            return "int";
        case Json::uintValue:
            return "uint";
        case Json::realValue:
            return "double";
        case Json::stringValue:
            return "string";
        case Json::booleanValue:
            return "bool";
        case Json::arrayValue:
            return "array";
        case Json::objectValue:
            return "object";
    }
    return "";
}

// Containers are summarised, so an array of three gives "(array of 3 elements)". A string comes
// back in full, and an empty one gives an empty text, which CreateErrorMessage takes as nothing to
// show.
std::string ValueText(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
            return "null";
        case Json::intValue:
            return std::to_string(value.asLargestInt());
        // Kept apart from the signed case because asLargestInt throws for values above the signed
        // 64-bit maximum.
        case Json::uintValue:
            return std::to_string(value.asLargestUInt());
        case Json::realValue:
            return std::to_string(value.asDouble());  // fixed, six decimals
        case Json::stringValue:
            return value.asString();
        case Json::booleanValue:
            return value.asBool() ? "1" : "0";
        case Json::arrayValue:
            return "(array of " + std::to_string(value.size()) + " elements)";
        case Json::objectValue:
            return "(object)";
    }
    return "";
}

}  // namespace

std::string JsonValueReader::CreateErrorMessage(const std::string& typeName, const Json::Value& value) {
    std::string text = typeName + "; itemType=" + TypeName(value);
    const std::string valueText = ValueText(value);
    // An int 300 read as uint8_t gives "uint8_t; itemType=int, itemValue=300"; an empty string
    // read as int gives just "int; itemType=string".
    if (!valueText.empty()) {
        text += ", itemValue=" + valueText;
    }
    return text;
}

// Replaces any earlier error text of the document. The constant false lets callers return the
// result directly.
bool JsonValueReader::Fail(const char* typeName, const Json::Value& value) const {
    m_context->SetErrorMessage(CreateErrorMessage(typeName, value));
    return false;
}

// The view keeps a pointer to value itself, so value must be a node of the document held by
// m_context; a view of a temporary would dangle.
bool JsonValueReader::ReadItem(const Json::Value& value, JsonObject& out) const {
    if (!value.isObject()) {
        return Fail("JsonObject", value);
    }
    // The node stays in the document the reader shares; only the view is const.
    out = JsonObject(m_context, const_cast<Json::Value*>(&value));
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, JsonArray& out) const {
    if (!value.isArray()) {
        return Fail("JsonArray", value);
    }
    out = JsonArray(m_context, const_cast<Json::Value*>(&value));
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, std::string& out) const {
    if (!value.isString()) {
        return Fail("string", value);
    }
    out = value.asString();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, bool& out) const {
    if (!value.isBool()) {
        return Fail("boolean", value);
    }
    out = value.asBool();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, int32_t& out) const {
    // jsoncpp judges by value, not by stored type: 5.0 passes, 5.5 and 3000000000 fail. Null fails
    // too, although asInt would turn it into 0.
    if (!value.isInt()) {
        return Fail("int", value);
    }
    out = value.asInt();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, int64_t& out) const {
    if (!value.isInt64()) {
        return Fail("int64_t", value);
    }
    out = value.asInt64();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, uint8_t& out) const {
    // isUInt must come first, since asUInt throws for negative or non-numeric values. 255 passes,
    // 256 fails.
    if (!value.isUInt() || value.asUInt() > UINT8_MAX) {
        return Fail("uint8_t", value);
    }
    out = static_cast<uint8_t>(value.asUInt());
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, uint16_t& out) const {
    if (!value.isUInt() || value.asUInt() > UINT16_MAX) {
        return Fail("uint16_t", value);
    }
    out = static_cast<uint16_t>(value.asUInt());
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, uint32_t& out) const {
    if (!value.isUInt()) {
        return Fail("unsigned int", value);
    }
    out = value.asUInt();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, uint64_t& out) const {
    if (!value.isUInt64()) {
        return Fail("uint64_t", value);
    }
    out = value.asUInt64();
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, float& out) const {
    if (!value.isNumeric()) {
        return Fail("float", value);
    }
    const double number = value.asDouble();
    // Converting a finite double beyond the float range is undefined, so 1e39 fails here.
    // Infinities and NaN have float counterparts and pass; tiny values such as 1e-50 become 0 and
    // succeed.
    if (std::isfinite(number) && std::fabs(number) > FLT_MAX) {
        return Fail("float", value);
    }
    out = static_cast<float>(number);
    return true;
}

bool JsonValueReader::ReadItem(const Json::Value& value, double& out) const {
    // Integers are accepted as well; those beyond 2^53 may be rounded.
    if (!value.isNumeric()) {
        return Fail("double", value);
    }
    out = value.asDouble();
    return true;
}

// Overload resolution prefers this to the Read template, so a Get without a parser argument still
// lands here.
bool JsonValueReader::Read(const Json::Value& value, TimeInterval& out) const {
    return Read(value, out, &TimeInterval::Parse);
}

bool JsonValueReader::Read(const Json::Value& value, Path& out) const {
    return Read(value, out, &Path::Parse);
}

bool JsonValueReader::ReadParsableText(const Json::Value& value, std::string& text) const {
    return ReadItem(value, text);
}

// Names no type, as the parser is the caller's; the refused string itself appears as itemValue.
void JsonValueReader::ReportParseFailure(const Json::Value& value) const {
    Fail("specified type", value);
}

}  // namespace zub
