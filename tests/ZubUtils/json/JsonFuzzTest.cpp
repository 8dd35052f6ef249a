// Random and mutated inputs: parsing and reading never throw or crash (the
// sanitizer build checks every access); a parse either fails with one of its
// error texts or gives an object that prints and parses back to itself.
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ZubUtils/json/JsonObject.h"
#include "tests/support/ByteMutator.h"

namespace {

using zub::JsonArray;
using zub::JsonObject;

const char* const kDocuments[] = {
    R"({"bases":["a.json","../b.json"],"content":{"level":"INFO","port":514,"list":[1,2.5,-3e2,true,null]}})",
    R"({"a":{"b":{"c":[{"d":"\u00e9\u20ac\n"},[[]],{}]}},"n":18446744073709551615,"m":-9223372036854775808})",
    "// comment\n{\"x\" : /* inline */ \"y\", \"z\": [\"\\\"\", \"\\\\\"]}",
};

// Reads every member as each supported type; only the outcome's shape is checked.
void ReadEverything(const JsonObject& object, int depth) {
    for (auto it = object.GetIterator(); it.HasNext(); ++it) {
        std::string key;
        ASSERT_TRUE(it.GetKey(key));
        std::string text;
        bool flag = false;
        int32_t i32 = 0;
        int64_t i64 = 0;
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        float f = 0;
        double d = 0;
        object.Get(key, text, true);
        object.Get(key, flag, true);
        object.Get(key, i32, true);
        object.Get(key, i64, true);
        object.Get(key, u16, true);
        object.Get(key, u32, true);
        object.Get(key, u64, true);
        object.Get(key, f, true);
        object.Get(key, d, true);
        JsonArray array;
        if (object.Get(key, array, true)) {
            for (unsigned i = 0; i <= array.GetLength(); ++i) {
                array.Get(i, text);
                JsonObject element;
                if (depth < 8 && array.Get(i, element)) {
                    ReadEverything(element, depth + 1);
                }
            }
        }
        JsonObject child;
        if (depth < 8 && object.Get(key, child, true)) {
            ReadEverything(child, depth + 1);
        }
    }
}

void ParseAndCheck(const std::string& text) {
    SCOPED_TRACE(::testing::PrintToString(text));
    JsonObject object;
    if (!JsonObject::Parse(text, object)) {
        const std::string& error = object.GetErrorMessage();
        ASSERT_TRUE(error.rfind("Invalid JSON: ", 0) == 0 ||
                    error == "The root of parsed JSON is not an object")
            << error;
        ASSERT_EQ(0u, object.GetLength());
        return;
    }
    const std::string printed = object.ToString();
    JsonObject again;
    ASSERT_TRUE(JsonObject::Parse(printed, again)) << again.GetErrorMessage();
    ASSERT_EQ(printed, again.ToString());
    ReadEverything(object, 0);
    ASSERT_EQ(printed, object.ToString()) << "a read changed the document";
}

TEST(JsonObjectFuzzTest, RandomText) {
    std::mt19937 random(20261216u);
    const std::string jsonish = "{}[]\",:\\/*utfnrl0123456789-+.eE \n\t\"\"\\\\a";
    for (int i = 0; i < 20000; ++i) {
        const size_t length = random() % 64;
        const bool anyByte = i % 2 == 0;
        std::string text = (i % 4 < 2) ? "{" : "";
        for (size_t k = 0; k < length; ++k) {
            text += anyByte ? static_cast<char>(random() % 256) : jsonish[random() % jsonish.size()];
        }
        ParseAndCheck(text);
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(JsonObjectFuzzTest, MutatedDocuments) {
    std::mt19937 random(7u);
    for (const char* document : kDocuments) {
        ParseAndCheck(document);
        for (int i = 0; i < 5000; ++i) {
            ParseAndCheck(testsupport::MutateBytes(document, random));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace
