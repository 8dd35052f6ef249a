/*
 * Checks json_parse on fixed inputs: the tree it links, the inputs it tolerates, and the error
 * text, position and line it reports for the rest. Parsed runs one parse and keeps the buffer and
 * arena alive, because the nodes and their texts live there. Render turns a tree into a short
 * string, so that accepted cases can be compared as text. The last tests use very long exponents
 * and very deep nesting to show that neither breaks the parser.
 */
#include "common/json/json.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json/block_allocator.h"

namespace {

// Compact rendering of a tree: names before ":" ("_" for a nameless object
// member), strings quoted raw, floats with an "f" suffix.
std::string Render(const json_value* value) {
    std::string out;
    switch (value->type) {
        case JSON_NULL:
            return "null";
        case JSON_BOOL:
            // A bool has no field of its own: the parser keeps it as 0 or 1 in int_value.
            return value->int_value ? "true" : "false";
        case JSON_INT:
            return std::to_string(value->int_value);
        case JSON_FLOAT: {
            char text[64];
            // The %g format prints six significant digits and drops trailing zeros, so 1.5e2 gives
            // 150f and an infinite value gives inff.
            std::snprintf(text, sizeof(text), "%gf", static_cast<double>(value->float_value));
            return text;
        }
        case JSON_STRING:
            return std::string("\"") + value->string_value + "\"";
        case JSON_OBJECT:
        case JSON_ARRAY:
            out += value->type == JSON_OBJECT ? "{" : "[";
            for (const json_value* child = value->first_child; child; child = child->next_sibling) {
                if (child != value->first_child)
                    out += ",";
                if (child->name) {
                    out += std::string(child->name) + ":";
                } else if (value->type == JSON_OBJECT) {
                    out += "_:";
                }
                // Recurses once per nesting level, so it suits only shallow trees; the deep
                // nesting test walks the tree itself instead.
                out += Render(child);
            }
            out += value->type == JSON_OBJECT ? "}" : "]";
            return out;
    }
    // Reached only when the node's type is none of those listed above.
    return "?";
}

// One parse together with everything its result depends on. The nodes come from the arena and
// their texts point into the buffer, so root is valid only as long as this object lives. The
// output fields start as null or 0, which lets a test see when the parser left them alone.
struct Parsed {
    std::vector<char> buffer;
    block_allocator arena{1024};
    json_value* root = nullptr;
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;

    explicit Parsed(const std::string& text) : buffer(text.begin(), text.end()) {
        // The terminator has to be added before data() is taken, since push_back may move the
        // buffer. The parser relies on the NUL to find the end.
        buffer.push_back('\0');
        root = json_parse(buffer.data(), &errorPos, &errorDesc, &errorLine, &arena);
    }
    // Distance in bytes from the start of the text, or -1 when no error position was reported.
    long ErrorOffset() const { return errorPos ? errorPos - buffer.data() : -1; }
};

TEST(JsonParseTest, BuildsLinkedTreeWithTextsInTheBuffer) {
    Parsed p(R"({"a":1,"b":[true,null,"x"]})");
    ASSERT_NE(p.root, nullptr) << p.errorDesc;
    EXPECT_EQ(p.root->type, JSON_OBJECT);
    EXPECT_EQ(p.root->parent, nullptr);
    EXPECT_EQ(p.root->name, nullptr);

    const json_value* a = p.root->first_child;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "a");
    EXPECT_EQ(a->type, JSON_INT);
    EXPECT_EQ(a->int_value, 1);
    EXPECT_EQ(a->parent, p.root);

    const json_value* b = a->next_sibling;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(p.root->last_child, b);
    EXPECT_EQ(b->next_sibling, nullptr);
    EXPECT_STREQ(b->name, "b");
    ASSERT_EQ(b->type, JSON_ARRAY);

    const json_value* t = b->first_child;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->type, JSON_BOOL);
    EXPECT_EQ(t->int_value, 1);
    EXPECT_EQ(t->name, nullptr);
    EXPECT_EQ(t->next_sibling->type, JSON_NULL);
    const json_value* x = t->next_sibling->next_sibling;
    EXPECT_EQ(b->last_child, x);
    ASSERT_EQ(x->type, JSON_STRING);
    EXPECT_STREQ(x->string_value, "x");
    EXPECT_EQ(x->parent, b);

    // Names and strings point into the caller's buffer: no copies.
    const char* begin = p.buffer.data();
    // The end includes the terminating NUL. The lower bound is strict because the first byte of
    // this text is the opening brace, so neither a name nor a string can start there.
    const char* end = begin + p.buffer.size();
    EXPECT_TRUE(a->name > begin && a->name < end);
    EXPECT_TRUE(x->string_value > begin && x->string_value < end);
}

struct AcceptCase {
    const char* input;
    const char* tree;
};

TEST(JsonParseTest, AcceptedInputs) {
    const AcceptCase cases[] = {
        {R"({"a":1,"b":[true,null,"x"]})", R"({a:1,b:[true,null,"x"]})"},
        {"[]", "[]"},
        {" \t\r\n{ }\n ", "{}"},
        {R"({"o":{},"a":[[],{}],"s":"v"})", R"({o:{},a:[[],{}],s:"v"})"},
        // Separators are not checked.
        {R"({"a":1 "b":2})", "{a:1,b:2}"},
        {"[1,,2,]", "[1,2]"},
        // Members without a name are kept, with a null name.
        {R"({"a":1, 2, [3], "b":{}})", "{a:1,_:2,_:[3],b:{}}"},
        // Integers wrap in 32 bits.
        {"[0,-7,2147483647,2147483648,-2147483648,4294967297]",
         "[0,-7,2147483647,-2147483648,-2147483648,1]"},
        {"[1.5e2,1e,-.5,1.e1,-1.5E+1,25e-1,0.125]", "[150f,1f,-0.5f,10f,-15f,2.5f,0.125f]"},
        // Huge exponents: infinity or zero at once.
        {"[1e99999999999999999999,-1e400,1e-400,0e99999,3e38,1e-38]", "[inff,-inff,0f,0f,3e+38f,1e-38f]"},
        {R"(["\"\\\/\b\f\n\r\t"])", "[\"\"\\/\b\f\n\r\t\"]"},
        {R"(["\u00e9\u20AC\u0041\u007F"])",
         "[\"\xC3\xA9\xE2\x82\xAC"
         "A\x7F\"]"},
        {R"(["\ud83d"])", "[\"\xED\xA0\xBD\"]"},  // a lone surrogate is written as it is
        {"[\"\xC3\xA4 raw\"]", "[\"\xC3\xA4 raw\"]"},
        {R"({"k":"a\u0000b"})", R"({k:"a"})"},
        {"[true,false,null]", "[true,false,null]"},
        // A name that got no value ends with its container.
        {R"([{"a"}1])", "[{},1]"},
        {R"({"x":{"a"},"b":1})", "{x:{},b:1}"},
        {R"({"x":["a"],"b":1})", R"({x:["a"],b:1})"},
        {R"({"x":{"a"}"b":1})", "{x:{},b:1}"},
        {R"({"x":{"a":{"b"}},"c":2})", "{x:{a:{}},c:2}"},
    };
    for (const AcceptCase& c : cases) {
        Parsed p(c.input);
        // The error text is null when the input held no container, so it is replaced by an empty
        // string before printing.
        ASSERT_NE(p.root, nullptr) << c.input << ": " << (p.errorDesc ? p.errorDesc : "");
        EXPECT_EQ(Render(p.root), c.tree) << c.input;
    }
}

// The offset counts bytes from the start of the text, and lines count from 1.
struct RejectCase {
    const char* input;
    const char* error;
    long offset;
    int line;
};

TEST(JsonParseTest, RejectedInputs) {
    const char* unexpected = "Unexpected character";
    // An unterminated string gets this error too, because the parser meets the closing NUL while
    // still inside the string.
    const char* control = "Control characters not allowed in strings";
    // Where an error points depends on its kind. Bad numbers and identifiers are reported at their
    // first character, a bad codepoint at its backslash, and other string errors at the first
    // character after the opening quote. A second root is reported one past its bracket: in "{}
    // {}" the brace is at 3 and the offset is 4. Unclosed containers are reported at the
    // terminating NUL. Escaped line feeds must not count as lines, even though decoding puts real
    // ones into the buffer.
    const RejectCase cases[] = {
        {"x", unexpected, 0, 1},
        {"\"s\"", unexpected, 0, 1},
        {"42", unexpected, 0, 1},
        {"true", unexpected, 0, 1},
        {"[~]", unexpected, 1, 1},
        {"[\x80]", unexpected, 1, 1},
        {"[:1]", unexpected, 1, 1},
        {"{} ,", unexpected, 3, 1},
        {"{} {}", "Second root. Only one root allowed", 4, 1},
        {"[]\n[]", "Second root. Only one root allowed", 4, 2},
        {"[}", "Mismatch closing brace/bracket", 1, 1},
        {"]", "Mismatch closing brace/bracket", 0, 1},
        {"{]", "Mismatch closing brace/bracket", 1, 1},
        {R"(["ab\u12G4"])", "Bad unicode codepoint", 4, 1},
        {R"(["\u12)", "Bad unicode codepoint", 2, 1},
        {R"(["ab\q"])", "Unrecognized escape sequence", 2, 1},
        {"[\"ab\\", "Unrecognized escape sequence", 2, 1},
        {"[\"a\tb\"]", control, 2, 1},
        {"[\"a\nb\"]", control, 2, 1},
        {"[\"abc", control, 2, 1},
        {"[tru]", "Unknown identifier", 1, 1},
        {"[nul", "Unknown identifier", 1, 1},
        {"[true1]", "Unknown identifier", 1, 1},
        {"[1x]", "Bad integer number", 1, 1},
        {"[--1]", "Bad integer number", 1, 1},
        {"[1.x]", "Bad float number", 1, 1},
        {"[1e5e5]", "Bad float number", 1, 1},
        {"[1", "Not all objects/arrays have been properly closed", 2, 1},
        {"{\"a\":[{}", "Not all objects/arrays have been properly closed", 8, 1},
        // Lines count the line feeds of the original text before the error.
        {"{\"a\":[1,\n2,\n x]}", unexpected, 13, 3},
        {"\n\n[x]", unexpected, 3, 3},
        {"[\"a\\nb\\n\",\r\n\"\\u000a\",\n 1x]", "Bad integer number", 23, 3},
        {"[\"a\\nb\",\n\"c\\q\"]", "Unrecognized escape sequence", 10, 2},
    };
    for (const RejectCase& c : cases) {
        Parsed p(c.input);
        EXPECT_EQ(p.root, nullptr) << c.input;
        ASSERT_NE(p.errorDesc, nullptr) << c.input;
        EXPECT_STREQ(p.errorDesc, c.error) << c.input;
        EXPECT_EQ(p.ErrorOffset(), c.offset) << c.input;
        EXPECT_EQ(p.errorLine, c.line) << c.input;
    }
}

// Blank input is a third outcome besides a tree and an error: root and errorDesc are both null. A
// caller that takes every null root for an error would have no text to show.
TEST(JsonParseTest, NoContainerGivesNullWithoutError) {
    for (const char* text : {"", " \t\r\n "}) {
        Parsed p(text);
        EXPECT_EQ(p.root, nullptr);
        EXPECT_EQ(p.errorDesc, nullptr);
        EXPECT_EQ(p.errorPos, nullptr);
        EXPECT_EQ(p.errorLine, 0);
    }
}

TEST(JsonParseTest, HugeExponentDigitsCostNothing) {
    // The first exponent has 200000 nines, far beyond any integer type, and must end as infinity.
    // The second has as many zeros before its 5, so the length of the digits must not be mistaken
    // for their size: the value is 2e-5.
    std::string text = "[1e" + std::string(200000, '9') + ",2E-" + std::string(200000, '0') + "5]";
    Parsed p(text);
    ASSERT_NE(p.root, nullptr);
    EXPECT_EQ(Render(p.root), "[inff,2e-05f]");
}

TEST(JsonParseTest, DeepNestingNeedsNoRecursion) {
    const size_t depth = 200000;
    Parsed p(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_NE(p.root, nullptr);
    size_t levels = 0;
    // Each array holds only the next one and the innermost is empty, so following first_child
    // visits every level once, with the root as the first.
    for (const json_value* v = p.root; v; v = v->first_child)
        ++levels;
    EXPECT_EQ(levels, depth);
}

}  // namespace
