/*
 * Checks how JSON objects and arrays are parsed, read into typed outputs, patched, edited and
 * walked. Reads are driven by a table: small factories build closures that read one member or
 * array element, and the Print overloads turn whatever came out into text, so a single loop can
 * compare outputs of many types. That loop parses a document, runs the closure, then compares the
 * result, the printed output, the error text and the document itself. The later tests rely on
 * objects, arrays and children being views of one shared document, so an edit or an error made
 * through one view shows in another.
 */
#include "ZubUtils/json/JsonObject.h"

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/time/TimeInterval.h"

namespace {

using zub::JsonArray;
using zub::JsonObject;

enum class Colour { Red, Blue };

// Leaves out untouched for an unknown name, which lets the caller turn a false result into a
// failed read with nothing stored.
bool ParseColour(const std::string& text, Colour& out) {
    if (text == "red" || text == "blue") {
        out = text == "red" ? Colour::Red : Colour::Blue;
        return true;
    }
    return false;
}

// The plain overloads win over the templates below for an exact type match. They must also stand
// before the optional template: its inner Print call finds them by ordinary lookup at its
// definition, since argument-dependent lookup does not search this namespace for string, zub or
// built-in types.
std::string Print(const std::string& value) {
    return value;
}
// A stream would print 1 or 0 by default, which could not be told from a number in the table.
std::string Print(bool value) {
    return value ? "true" : "false";
}
// A stream treats uint8_t as a character, so 7 would come out as a control character instead of
// "7".
std::string Print(uint8_t value) {
    return std::to_string(value);
}
std::string Print(Colour value) {
    return value == Colour::Red ? "red" : "blue";
}
std::string Print(const zub::TimeInterval& value) {
    return value.ToString();
}
std::string Print(const JsonObject& value) {
    return value.ToString();
}
std::string Print(const JsonArray& value) {
    return value.ToString();
}
// Fallback for the remaining numbers; default stream formatting drops a needless fraction, so the
// double 3 prints as "3" and not "3.000000".
template <class T>
std::string Print(const T& value) {
    std::ostringstream stream;
    stream << value;
    return stream.str();
}
// More specialised than the template above, so optionals land here. The "(empty)" text keeps an
// optional that was never filled apart from one holding an empty string.
template <class T>
std::string Print(const boost::optional<T>& value) {
    return value ? Print(*value) : "(empty)";
}

// A read of one member; the output starts as initial, so an untouched output
// shows in the result.
using Read = std::function<bool(const JsonObject&, std::string&)>;

// The closure captures by value because it is stored in the table and runs long after this call
// has returned. Each run starts from a fresh copy of initial: with 7 as initial and "abc" in the
// document, a refused read must still print "7".
template <class T>
Read Member(const std::string& key, bool required, T initial = T()) {
    return [=](const JsonObject& object, std::string& result) {
        T out = initial;
        const bool ok = object.Get(key, out, required);
        result = Print(out);
        return ok;
    };
}

// The output starts without a value, so a null member that is not required shows as success with
// "(empty)".
template <class T>
Read OptionalMember(const std::string& key, bool required) {
    return [=](const JsonObject& object, std::string& result) {
        boost::optional<T> out;
        const bool ok = object.Get(key, out, required);
        result = Print(out);
        return ok;
    };
}

// Goes through the overload that takes a parser function: the member must be a string first, then
// ParseColour decides. A rejected name such as "green" is reported as "specified type", since the
// reader knows no name for Colour.
Read ColourMember(const std::string& key, bool required) {
    return [=](const JsonObject& object, std::string& result) {
        boost::optional<Colour> out;
        const bool ok = object.Get(key, out, &ParseColour, required);
        result = Print(out);
        return ok;
    };
}

// Reads the array first and then one element. The table later takes the error text from the
// object, although the element read failed on the array view, so both views must report through
// the same document. If the array itself cannot be read, result stays as the caller left it.
template <class T>
Read Item(const std::string& key, unsigned index, T initial = T()) {
    return [=](const JsonObject& object, std::string& result) {
        JsonArray array;
        if (!object.Get(key, array, true)) {
            return false;
        }
        T out = initial;
        const bool ok = array.Get(index, out);
        result = Print(out);
        return ok;
    };
}

// Success, output and error are checked together, so a read that fails but still writes is caught.
// The numeric rows sit at range edges: 4294967295 fits uint32_t while 4294967296 is refused, and
// 2.0 reads as an int32_t while 1.5 does not. A member that is not required may be missing or
// null, but a wrong type still fails.
TEST(JsonObjectTest, ReadsTable) {
    struct Case {
        const char* document;
        Read read;
        bool ok;
        // After a failed read this is the printed initial value, which proves that the output was
        // not touched.
        std::string value;
        std::string error;  // checked after a failed read
    };
    const Case cases[] = {
        // Present and convertible.
        {R"({"s":"text"})", Member<std::string>("s", true), true, "text", ""},
        {R"({"b":false})", Member<bool>("b", true, true), true, "false", ""},
        {R"({"n":2.0})", Member<int32_t>("n", true), true, "2", ""},
        {R"({"n":-5})", Member<int64_t>("n", true), true, "-5", ""},
        {R"({"n":4294967295})", Member<uint32_t>("n", true), true, "4294967295", ""},
        {R"({"n":18446744073709551615})", Member<uint64_t>("n", true), true, "18446744073709551615", ""},
        {R"({"port":65535})", Member<uint16_t>("port", true), true, "65535", ""},
        {R"({"f":0.5})", Member<float>("f", true), true, "0.5", ""},
        {R"({"d":3})", Member<double>("d", true), true, "3", ""},
        {R"({"t":"2 ms"})", Member<zub::TimeInterval>("t", true), true, "2 ms", ""},
        {R"({"c":"blue"})", ColourMember("c", true), true, "blue", ""},
        {R"({"o":{"x":1}})", Member<JsonObject>("o", true), true, "{\"x\":1}\n", ""},
        {R"({"o":{"x":1}})", OptionalMember<JsonObject>("o", true), true, "{\"x\":1}\n", ""},
        {R"({"a":[1,"b"]})", Member<JsonArray>("a", true), true, "[1,\"b\"]\n", ""},
        {R"({"a":[1,"b"]})", Item<std::string>("a", 1), true, "b", ""},
        // Missing or null.
        {R"({})", Member<std::string>("name", false, "kept"), true, "kept", ""},
        {R"({})", Member<std::string>("name", true, "kept"), false, "kept",
         "There is no field called \"name\" of any type"},
        {R"({"s":null})", OptionalMember<std::string>("s", false), true, "(empty)", ""},
        {R"({"s":null})", OptionalMember<std::string>("s", true), false, "(empty)",
         "Required field called \"s\" is null"},
        {R"({"c":null})", ColourMember("c", false), true, "(empty)", ""},
        // Wrong type or range: the output stays untouched.
        {R"({"port":"abc"})", Member<uint32_t>("port", true, 7), false, "7",
         "Failed to read field \"port\" as type=unsigned int; itemType=string, itemValue=abc"},
        {R"({"n":-1})", Member<uint32_t>("n", true, 7), false, "7",
         "Failed to read field \"n\" as type=unsigned int; itemType=int, itemValue=-1"},
        {R"({"n":4294967296})", Member<uint32_t>("n", true, 7), false, "7",
         "Failed to read field \"n\" as type=unsigned int; itemType=int, itemValue=4294967296"},
        {R"({"n":1.5})", Member<int32_t>("n", false, 7), false, "7",
         "Failed to read field \"n\" as type=int; itemType=double, itemValue=1.500000"},
        {R"({"n":3000000000})", Member<int32_t>("n", true, 7), false, "7",
         "Failed to read field \"n\" as type=int; itemType=int, itemValue=3000000000"},
        {R"({"n":18446744073709551615})", Member<int64_t>("n", true, 7), false, "7",
         "Failed to read field \"n\" as type=int64_t; itemType=uint, itemValue=18446744073709551615"},
        {R"({"n":-1})", Member<uint64_t>("n", true, 7), false, "7",
         "Failed to read field \"n\" as type=uint64_t; itemType=int, itemValue=-1"},
        {R"({"port":70000})", Member<uint16_t>("port", true, 7), false, "7",
         "Failed to read field \"port\" as type=uint16_t; itemType=int, itemValue=70000"},
        {R"({"count":256})", Member<uint8_t>("count", true, 7), false, "7",
         "Failed to read field \"count\" as type=uint8_t; itemType=int, itemValue=256"},
        {R"({"f":1e300})", Member<float>("f", true, 7), false, "7",
         "Failed to read field \"f\" as type=float; itemType=double, itemValue=" + std::to_string(1e300)},
        {R"({"d":true})", Member<double>("d", true, 7), false, "7",
         "Failed to read field \"d\" as type=double; itemType=bool, itemValue=1"},
        {R"({"b":1})", Member<bool>("b", true), false, "false",
         "Failed to read field \"b\" as type=boolean; itemType=int, itemValue=1"},
        {R"({"s":""})", Member<int32_t>("s", true, 7), false, "7",
         "Failed to read field \"s\" as type=int; itemType=string"},
        {R"({"s":[]})", Member<std::string>("s", true, "kept"), false, "kept",
         "Failed to read field \"s\" as type=string; itemType=array, itemValue=(array of 0 elements)"},
        {R"({"a":[1,2,3]})", Member<JsonObject>("a", true), false, "{}\n",
         "Failed to read field \"a\" as type=JsonObject; itemType=array, itemValue=(array of 3 elements)"},
        {R"({"o":{"x":1}})", OptionalMember<JsonArray>("o", false), false, "(empty)",
         "Failed to read field \"o\" as type=JsonArray; itemType=object, itemValue=(object)"},
        {R"({"t":"soon"})", Member<zub::TimeInterval>("t", true), false, "0",
         "Failed to read field \"t\" as type=specified type; itemType=string, itemValue=soon"},
        {R"({"t":5})", Member<zub::TimeInterval>("t", true), false, "0",
         "Failed to read field \"t\" as type=string; itemType=int, itemValue=5"},
        {R"({"c":"green"})", ColourMember("c", true), false, "(empty)",
         "Failed to read field \"c\" as type=specified type; itemType=string, itemValue=green"},
        // Array elements; reads past the end see null.
        {R"({"a":[1,"b"]})", Item<std::string>("a", 0, "kept"), false, "kept",
         "Failed to read item at index 0 as type=string; itemType=int, itemValue=1"},
        {R"({"a":[1,"b"]})", Item<uint32_t>("a", 2, 7), false, "7",
         "Failed to read item at index 2 as type=unsigned int; itemType=null, itemValue=null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.document);
        JsonObject object;
        ASSERT_TRUE(JsonObject::Parse(c.document, object)) << object.GetErrorMessage();
        // The printed text serves as a snapshot, since even a failed read that records an error
        // must not alter the members.
        const std::string before = object.ToString();
        std::string value;
        EXPECT_EQ(c.ok, c.read(object, value));
        EXPECT_EQ(c.value, value);
        if (!c.ok) {
            EXPECT_EQ(c.error, object.GetErrorMessage());
        }
        EXPECT_EQ(before, object.ToString()) << "a read changed the document";
    }
}

// Comments and text after the root value are accepted, while a root of the wrong kind is refused.
// The row of 5000 opening and 5000 closing brackets is balanced, so only its nesting depth can be
// the reason for refusal; the 100000 unclosed ones must fail without exhausting the stack.
TEST(JsonObjectTest, ParseTable) {
    struct Case {
        std::string text;
        // Selects the parser, and with it the root kind that is accepted: "{}" passes as an object
        // and fails as an array.
        bool asArray;
        bool ok;
        std::string error;  // a prefix of the error text
        // For a refused text this is the empty container, so a failed parse must also drop what
        // the view held before.
        std::string printed;
    };
    const Case cases[] = {
        {"{}", false, true, "", "{}\n"},
        {"[1,2]", true, true, "", "[1,2]\n"},
        {"// note\n{\"a\" : 1 /* one */} trailing", false, true, "", "{\"a\":1}\n"},
        {"[1]", false, false, "The root of parsed JSON is not an object", "{}\n"},
        {"\"text\"", false, false, "The root of parsed JSON is not an object", "{}\n"},
        {"{}", true, false, "The root of parsed JSON is not an array", "[]\n"},
        {"{\"a\":", false, false, "Invalid JSON: ", "{}\n"},
        {"", false, false, "Invalid JSON: ", "{}\n"},
        {"{\"a\" 1}", false, false, "Invalid JSON: ", "{}\n"},
        {std::string(100000, '['), true, false, "Invalid JSON: ", "[]\n"},
        {std::string(5000, '[') + std::string(5000, ']'), true, false, "Invalid JSON: ", "[]\n"},
    };
    for (const Case& c : cases) {
        // Cut short so that the row of 100000 brackets does not flood a failure message.
        SCOPED_TRACE(c.text.substr(0, 40));
        std::string error;
        std::string printed;
        bool ok = false;
        if (c.asArray) {
            JsonArray array;
            array.InsertObject();  // replaced by the parse
            ok = JsonArray::Parse(c.text, array);
            error = array.GetErrorMessage();
            printed = array.ToString();
        } else {
            JsonObject object;
            // Old content that must be gone after either outcome; a failed parse is expected to
            // print "{}" without this member.
            object.InsertObject("old");
            ok = JsonObject::Parse(c.text, object);
            error = object.GetErrorMessage();
            printed = object.ToString();
        }
        EXPECT_EQ(c.ok, ok);
        // For a successful row the expected prefix is empty, so this compares two empty strings
        // and places no demand on the error text.
        EXPECT_EQ(c.error, error.substr(0, c.error.size()));
        if (!c.ok && c.error == "Invalid JSON: ") {
            EXPECT_GT(error.size(), c.error.size()) << "no reason after the prefix";
        }
        EXPECT_EQ(c.printed, printed);
    }
}

// Lookups are const: neither a test for a member nor a read past an array's
// end adds anything, so a later patch from the object deletes nothing.
TEST(JsonObjectTest, ReadsLeaveDocumentUnchanged) {
    JsonObject source;
    ASSERT_TRUE(JsonObject::Parse(R"({"list":[1]})", source));
    // A missing member counts as null, yet Has tells it apart from one that is present.
    EXPECT_TRUE(source.IsNull("x"));
    EXPECT_FALSE(source.Has("x"));
    std::string text;
    EXPECT_TRUE(source.Get("x", text, false));
    JsonArray list;
    ASSERT_TRUE(source.Get("list", list, true));
    EXPECT_TRUE(list.IsNull(5));
    // Array reads take no required flag, so a position past the end is a failure, unlike the
    // optional member read above.
    EXPECT_FALSE(list.Get(3, text));
    EXPECT_EQ(1u, list.GetLength());
    EXPECT_EQ("{\"list\":[1]}\n", source.ToString());

    JsonObject target;
    ASSERT_TRUE(JsonObject::Parse(R"({"x":"kept","list":[]})", target));
    target.Patch(source);
    EXPECT_EQ("{\"list\":[1],\"x\":\"kept\"}\n", target.ToString());
}

// Traced by member: "a" is null in the patch and goes away, "b" is replaced whole so its "x" is
// lost, "c" is added, "d" stays, and the null "e" leaves nothing behind because the target never
// had it.
TEST(JsonObjectTest, PatchIsShallowAndNullRemoves) {
    JsonObject object;
    ASSERT_TRUE(JsonObject::Parse(R"({"a":1,"b":{"x":1},"d":4})", object));
    JsonObject patch;
    ASSERT_TRUE(JsonObject::Parse(R"({"b":{"y":2},"a":null,"c":3,"e":null})", patch));
    // Patch returns the object it was called on, not a copy, so calls can be chained.
    EXPECT_EQ(&object, &object.Patch(patch));
    EXPECT_EQ("{\"b\":{\"y\":2},\"c\":3,\"d\":4}\n", object.ToString());

    // The copy is deep: changing the patch afterwards leaves the target alone.
    JsonObject b;
    // This view points into the patch's document, so the insert below does change the patch.
    ASSERT_TRUE(patch.Get("b", b, true));
    b.InsertArray("z");
    EXPECT_EQ("{\"b\":{\"y\":2},\"c\":3,\"d\":4}\n", object.ToString());

    // A patch from a node inside the target itself.
    JsonObject inner = object.InsertObject("inner");
    inner.InsertObject("inner").InsertArray("k");
    object.Patch(inner);
    EXPECT_EQ("{\"b\":{\"y\":2},\"c\":3,\"d\":4,\"inner\":{\"k\":[]}}\n", object.ToString());
}

TEST(JsonObjectTest, ViewsShareOneDocument) {
    JsonObject child;
    {
        JsonObject root;
        ASSERT_TRUE(JsonObject::Parse(R"({"a":{"n":1}})", root));
        JsonObject copy = root;
        // Inserting at position 2 of an empty array fills positions 0 and 1 with null. The edit is
        // made through the copy and must show in root, because copying a view does not copy the
        // document.
        copy.InsertArray("list").InsertObject(2);
        EXPECT_EQ("{\"a\":{\"n\":1},\"list\":[null,null,{}]}\n", root.ToString());
        // Only child leaves this block; root and copy are destroyed at its end.
        ASSERT_TRUE(root.Get("a", child, true));
    }
    // The document outlives the views it was read through.
    uint32_t n = 0;
    EXPECT_TRUE(child.Get("n", n, true));
    EXPECT_EQ(1u, n);
    EXPECT_FALSE(child.Get("m", n, true));
    EXPECT_EQ("There is no field called \"m\" of any type", child.GetErrorMessage());
    EXPECT_EQ("{\"n\":1}\n", child.ToString());
}

TEST(JsonArrayTest, EditsAndBounds) {
    JsonArray array;
    EXPECT_EQ("[]\n", array.ToString());
    // Without an index the new element is appended, and the returned view refers to it, so the
    // chained call adds "k" inside the element and not to the array.
    array.InsertObject().InsertObject("k");
    // The array has one element here, so index 3 pads positions 1 and 2 with null and makes the
    // length 4.
    array.InsertArray(3).InsertArray();
    EXPECT_EQ("[{\"k\":{}},null,null,[[]]]\n", array.ToString());
    EXPECT_EQ(4u, array.GetLength());
    EXPECT_TRUE(array.Has(3));
    EXPECT_FALSE(array.Has(4));
    EXPECT_TRUE(array.IsNull(1));
    EXPECT_FALSE(array.IsNull(0));

    JsonObject first;
    ASSERT_TRUE(array.Get(0, first));
    EXPECT_EQ(1u, first.GetLength());

    // Shrinking drops the tail; growing again yields null, not the elements that were there
    // before.
    array.Resize(1);
    EXPECT_EQ("[{\"k\":{}}]\n", array.ToString());
    array.Resize(2);
    EXPECT_EQ("[{\"k\":{}},null]\n", array.ToString());
    EXPECT_EQ(0u, JsonObject().GetLength());
}

// Members come in key order, not in the order of the text, where "b" stands first.
TEST(JsonObjectTest, IteratorWalksMembers) {
    JsonObject object;
    ASSERT_TRUE(JsonObject::Parse(R"({"b":1,"a":{"x":null},"c":[]})", object));
    std::vector<std::string> keys;
    for (auto it = object.GetIterator(); it.HasNext(); ++it) {
        std::string key;
        ASSERT_TRUE(it.GetKey(key));
        keys.push_back(key);
    }
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), keys);

    // An array's positions are no string keys.
    JsonArray array;
    ASSERT_TRUE(JsonArray::Parse("[5]", array));
    // The iterator also walks arrays, but GetKey converts a position to a string key only by
    // failing: the unsigned position 0 is reported in the array's error text and the output keeps
    // its value.
    auto it = array.GetIterator();
    ASSERT_TRUE(it.HasNext());
    std::string key = "kept";
    EXPECT_FALSE(it.GetKey(key));
    EXPECT_EQ("kept", key);
    EXPECT_EQ("string; itemType=uint, itemValue=0", array.GetErrorMessage());

    // Once the document is gone the iterator reads nothing.
    auto orphan = JsonObject().GetIterator();
    EXPECT_FALSE(orphan.HasNext());
    JsonObject shortLived;
    ASSERT_TRUE(JsonObject::Parse(R"({"k":1})", shortLived));
    // An iterator does not keep the document alive, unlike a child view. Assigning a new object
    // drops the last view of the old document; HasNext still answers true, so callers must check
    // what GetKey returns.
    auto stale = shortLived.GetIterator();
    shortLived = JsonObject();
    ASSERT_TRUE(stale.HasNext());
    EXPECT_FALSE(stale.GetKey(key));
}

}  // namespace
