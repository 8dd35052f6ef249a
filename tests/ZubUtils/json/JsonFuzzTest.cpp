// Random and mutated inputs: parsing, reading and reading configuration
// files never throw or crash (the sanitizer build checks every access); a
// parse either fails with one of its error texts or gives an object that
// prints and parses back to itself, with no more values than counted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/json/JsonConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "tests/support/ByteMutator.h"
#include "tests/support/TempFolder.h"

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

size_t Nodes(const Json::Value& value) {
    size_t count = 1;
    for (const Json::Value& member : value) {
        count += Nodes(member);
    }
    return count;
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
    // The count that bounds a configuration read is never below what the
    // parse built, and exact for the text the writer gives back.
    ASSERT_LE(Nodes(object.GetRawValue()), JsonObject::CountValues(text));
    const std::string printed = object.ToString();
    JsonObject again;
    ASSERT_TRUE(JsonObject::Parse(printed, again)) << again.GetErrorMessage();
    ASSERT_EQ(printed, again.ToString());
    ASSERT_EQ(Nodes(again.GetRawValue()), JsonObject::CountValues(printed));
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

// Base files that name each other, now and then in a cycle, mutated at
// random: a read either fails or gives a document whose content is an object.
TEST(JsonConfigReaderFuzzTest, MutatedFileSets) {
    struct File {
        const char* name;
        const char* text;
        const char* cyclic;  // used a quarter of the time
    };
    const File files[] = {
        {"main.json", R"({"bases":["a.json","sub/b.json"],"content":{"x":1,"y":{"z":[1,2]},"n":null}})",
         nullptr},
        {"a.json", R"({"bases":["sub/b.json"],"content":{"x":2,"w":null,"v":"t"}})",
         R"({"bases":["sub/b.json","sub/cycle.json"],"content":{"x":2}})"},
        {"sub/b.json", R"({"bases":["c.json"],"content":{"q":"s"}})", nullptr},
        {"sub/c.json", R"({"content":{"c":true},"bases":[]})", nullptr},
        {"sub/cycle.json", R"({"bases":["c.json","../main.json"]})", nullptr},
    };
    std::mt19937 random(11u);
    const testsupport::TempFolder folder;
    ASSERT_TRUE(zub::Filesystem::CreateDirectory(zub::Path(folder.Join("sub")), false));
    const auto write = [&folder](const char* name, const std::string& text) {
        return zub::Filesystem::WriteFileBinaryContent(zub::Path(folder.Join(name)), text.data(),
                                                       static_cast<unsigned>(text.size()));
    };
    for (const File& file : files) {
        ASSERT_TRUE(write(file.name, file.text));
    }
    const zub::JsonConfigReader reader(std::make_shared<zub::FakeLoggerRoot>());
    const size_t count = sizeof(files) / sizeof(files[0]);
    size_t changed = 0;
    for (int i = 0; i < 600; ++i) {
        // One file changed per pass; the one changed before is restored.
        ASSERT_TRUE(write(files[changed].name, files[changed].text));
        changed = random() % count;
        const File& file = files[changed];
        const std::string base = file.cyclic != nullptr && random() % 4 == 0 ? file.cyclic : file.text;
        ASSERT_TRUE(write(file.name, random() % 4 ? testsupport::MutateBytes(base, random) : base));
        JsonObject document;
        if (reader.Read(zub::Path(folder.Join("main.json")), document)) {
            JsonObject content;
            ASSERT_TRUE(document.Get("content", content, true)) << document.ToString();
        }
    }
}

}  // namespace
