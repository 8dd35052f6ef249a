// Random and mutated inputs: json_parse must stay inside its buffer (the
// sanitizer build checks every byte) and return either a well-formed tree or
// one of its error texts at a position inside the text.
#include "common/json/json.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/block_allocator.h"
#include "tests/common/json/json_tree_check.h"
#include "tests/support/ByteMutator.h"

namespace {

const char* const kDocuments[] = {
    R"({"a":1,"b":[true,null,"x"]})",
    R"({"type":"ShowView","args":{"name":"friends","id":-42,"zoom":1.25e0,)"
    R"("tags":["a\"b","c\\d","\u00e9\u20ac","line\nfeed"],"on":false}})",
    "[\n  {\"k\": [1, 2.5, -3e-2, 1E+2]},\n  [[[]]],\n  \"t\\t\\/\"\n]",
};

// Parses a copy in a buffer of exactly size + 1 bytes and checks the outcome.
void ParseAndCheck(const std::string& text) {
    const size_t size = text.size();
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    std::memcpy(buffer.get(), text.data(), size);
    buffer[size] = '\0';
    const char* begin = buffer.get();
    const char* end = begin + size + 1;

    block_allocator arena(1024);
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;
    json_value* root = json_parse(buffer.get(), &errorPos, &errorDesc, &errorLine, &arena);

    SCOPED_TRACE(::testing::PrintToString(text));
    if (root) {
        ASSERT_EQ(errorDesc, nullptr);
        ASSERT_EQ("", jsoncheck::CheckTree(root, begin, end));
        return;
    }
    if (!errorDesc) {
        return;  // nothing but white space before the first NUL
    }
    ASSERT_TRUE(jsoncheck::IsKnownError(errorDesc)) << errorDesc;
    ASSERT_TRUE(errorPos >= begin && errorPos < end);
    const size_t used = std::strlen(text.c_str());  // the parse stops at the first NUL
    const long lineFeeds = std::count(text.begin(), text.begin() + used, '\n');
    ASSERT_GE(errorLine, 1);
    ASSERT_LE(errorLine, 1 + lineFeeds);
}

TEST(JsonParseFuzzTest, RandomBytes) {
    std::mt19937 random(20240611u);
    const std::string jsonish = "{}[]\",:\\utfnrl0123456789-+.eE \n\t\"\"\\\\a";
    for (int i = 0; i < 20000; ++i) {
        const size_t length = random() % 48;
        const bool anyByte = i % 2 == 0;
        std::string text;
        // Start inside a container half of the time so the walk goes deep.
        if (i % 4 < 2)
            text += (i % 4 == 0) ? '{' : '[';
        for (size_t k = 0; k < length; ++k) {
            text += anyByte ? static_cast<char>(random() % 256) : jsonish[random() % jsonish.size()];
        }
        ParseAndCheck(text);
        if (HasFatalFailure())
            return;
    }
}

TEST(JsonParseFuzzTest, MutatedDocuments) {
    std::mt19937 random(7u);
    for (const char* document : kDocuments) {
        ParseAndCheck(document);
        for (int i = 0; i < 5000; ++i) {
            const std::string text = testsupport::MutateBytes(document, random);
            ParseAndCheck(text);
            if (HasFatalFailure())
                return;
        }
    }
}

// Every proper prefix of a document is incomplete and must be refused.
TEST(JsonParseFuzzTest, EveryTruncatedPrefixFails) {
    for (const char* document : kDocuments) {
        const std::string full = document;
        for (size_t length = 1; length < full.size(); ++length) {
            const std::string prefix = full.substr(0, length);
            std::vector<char> buffer(prefix.begin(), prefix.end());
            buffer.push_back('\0');
            block_allocator arena(1024);
            char* errorPos = nullptr;
            const char* errorDesc = nullptr;
            int errorLine = 0;
            EXPECT_EQ(json_parse(buffer.data(), &errorPos, &errorDesc, &errorLine, &arena), nullptr)
                << prefix;
            EXPECT_NE(errorDesc, nullptr) << prefix;
        }
    }
}

}  // namespace
