/*
 * Pins down the edge cases of the string helpers, mostly with tables whose rows run through one
 * loop: trimming, formatting, tokenizing, joining, replacing, masking and parsing. Two variadic
 * wrappers turn ordinary calls into the va_list calls that the VFormat overloads take. Many tests
 * put a value in the output beforehand, which shows whether a call replaces it, as ParseList does,
 * or leaves it alone, as a failed format or parse must.
 */
#include "ZubUtils/string/String.h"

#include <cstring>
#include <cwchar>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/string/IPrintable.h"

namespace {

using zub::String;

TEST(StringTrimTest, Table) {
    struct Case {
        std::string text;
        std::string chars;
        std::string left;
        std::string right;
        std::string both;
    };
    const std::string white = String::WHITE_CHARS;
    // Only the ends are stripped, so the blank inside "a b" stays. A text made up wholly of
    // strippable characters becomes empty from either side, and an empty strip set changes
    // nothing.
    const Case cases[] = {
        {"", white, "", "", ""},
        {" \t \t", white, "", "", ""},
        {" \t a b \r\n", white, "a b \r\n", " \t a b", "a b"},
        {"\v a \v", white, "\v a \v", "\v a \v", "\v a \v"},  // vertical tab is not white
        {"\f x\f", white, "x\f", "\f x", "x"},
        {"  x  ", "", "  x  ", "  x  ", "  x  "},
        {"xxaxx", "x", "axx", "xxa", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(c.left, String::TrimLeft(c.text, c.chars));
        EXPECT_EQ(c.right, String::TrimRight(c.text, c.chars));
        EXPECT_EQ(c.both, String::Trim(c.text, c.chars));
    }
}

TEST(StringTest, WhiteCharsAreExactlyFive) {
    EXPECT_STREQ(" \t\n\f\r", String::WHITE_CHARS);
}

TEST(StringTest, ToSingleLine) {
    // Each line feed becomes one space, carriage returns vanish, and blanks at the ends go:
    // "a\r\nb" gives one space, "a\n\nb" gives two, and "a\rb" closes up to "ab". Tabs and form
    // feeds inside the text stay.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb", "a b"},      {"a\n\nb", "a  b"}, {"\n\na b\n", "a b"},
        {"a\tb\fc", "a\tb\fc"}, {"a\rb", "ab"},     {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, String::ToSingleLine(c.first)) << c.first;
    }
}

TEST(StringTest, CaseChangesOnlyAsciiLetters) {
    // The last two bytes are one accented letter in UTF-8. Changing either of them would corrupt
    // it, so bytes outside ASCII must pass through as they are.
    EXPECT_EQ("ABC-1\xC3\xA9", String::ToUpper("aBc-1\xC3\xA9"));
    EXPECT_EQ("abc-1\xC3\xA9", String::ToLower("aBC-1\xC3\xA9"));
    EXPECT_EQ("", String::ToUpper(""));
}

TEST(StringFormatTest, CutsAt4095Characters) {
    EXPECT_EQ("x=5, y=ab", String::Format("x=%d, y=%s", 5, "ab"));

    const std::string big(5000, 'z');
    const std::string result = String::Format("%s", big.c_str());
    EXPECT_EQ(4095u, result.size());
    EXPECT_EQ(std::string(4095, 'z'), result);

    // A text of exactly 4095 characters comes through whole; the "!" added below would be number
    // 4096 and is dropped.
    const std::string exact(4095, 'e');
    EXPECT_EQ(exact, String::Format("%s", exact.c_str()));
    EXPECT_EQ(exact, String::Format("%s!", exact.c_str()));
}

// The numbers are the positions, counted from 1, of the format and of the first variable argument,
// so that the compiler can check calls against the format.
bool VFormatString(std::string& output, const char* format, ...) ZUB_PRINTF_FORMAT(2, 3);
bool VFormatString(std::string& output, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is held in a local because va_end has to run before the function returns.
    const bool result = String::VFormat(output, format, args);
    va_end(args);
    return result;
}

int VFormatBuffer(char* buffer, size_t size, const char* format, ...) ZUB_PRINTF_FORMAT(3, 4);
int VFormatBuffer(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = String::VFormat(buffer, size, format, args);
    va_end(args);
    return result;
}

TEST(StringFormatTest, FormattingErrorLeavesOutputAlone) {
    // A wide character that has no narrow form makes the formatter fail.
    const wchar_t bad[] = {static_cast<wchar_t>(0x110000), 0};
    std::string output = "old";
    EXPECT_FALSE(VFormatString(output, "%ls", bad));
    EXPECT_EQ("old", output);
    // Format returns only the text, so a failure shows up as an empty string.
    EXPECT_EQ("", String::Format("%ls", bad));

    EXPECT_TRUE(VFormatString(output, "n=%d", 4));
    EXPECT_EQ("n=4", output);
}

TEST(StringFormatTest, VFormatIntoBuffer) {
    char buffer[8];
    memset(buffer, '#', sizeof(buffer));
    // With size 0 there is no room even for a terminator, so nothing may be written and the '#'
    // survives.
    EXPECT_EQ(0, VFormatBuffer(buffer, 0, "%s", "abc"));
    EXPECT_EQ('#', buffer[0]);

    EXPECT_EQ(3, VFormatBuffer(buffer, sizeof(buffer), "%s", "abc"));
    EXPECT_STREQ("abc", buffer);

    memset(buffer, '#', sizeof(buffer));
    // Size 5 leaves room for four characters and the terminator at index 4, so index 5 keeps its
    // '#'. The result is the 4 characters stored, not the 8 that vsnprintf would report as needed.
    EXPECT_EQ(4, VFormatBuffer(buffer, 5, "%s", "abcdefgh"));
    EXPECT_STREQ("abcd", buffer);
    EXPECT_EQ('#', buffer[5]);
}

TEST(StringTokenTest, ReadNextToken) {
    std::string token;
    // The result is the position just after the separator, ready to be the next start: '=' is at
    // 1, so 2 comes back. NO_POSITION means no separator followed, yet the token still holds the
    // rest of the text. Starting at or past the end gives an empty token.
    EXPECT_EQ(2u, String::ReadNextToken("k=v", token, 0, '='));
    EXPECT_EQ("k", token);
    EXPECT_EQ(String::NO_POSITION, String::ReadNextToken("k=v", token, 2, '='));
    EXPECT_EQ("v", token);
    EXPECT_EQ(String::NO_POSITION, String::ReadNextToken("k=v", token, 3, '='));
    EXPECT_EQ("", token);
    EXPECT_EQ(String::NO_POSITION, String::ReadNextToken("k=v", token, 10, '='));
    EXPECT_EQ("", token);

    // The ';' is at index 5, hence 6; the token loses its outer blanks but keeps the inner one.
    EXPECT_EQ(6u, String::ReadNextToken(" a b ;c", token, 0, String::SimpleSeparatorFinder(",;")));
    EXPECT_EQ("a b", token);
}

TEST(StringTokenTest, TokenizeTable) {
    struct Case {
        std::string text;
        std::string separators;
        std::vector<std::string> tokens;
    };
    // Tokens are trimmed first and dropped if nothing remains, so " a , b ,, ," yields just two.
    // With no separators the whole text is one token.
    const Case cases[] = {
        {" a , b ,, ,", ",", {"a", "b"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {" \t ", ",", {}},
        {"single", ",", {"single"}},
        {",x", ",", {"x"}},
        {"a;b,c ; d", ",;", {"a", "b", "c", "d"}},
        {"a\nb", ",", {"a\nb"}},
        {"a b", "", {"a b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.separators + "'");
        std::vector<std::string> tokens;
        EXPECT_TRUE(String::Tokenize(c.text, std::back_inserter(tokens),
                                     String::SimpleSeparatorFinder(c.separators)));
        EXPECT_EQ(c.tokens, tokens);
        // A row with a single separator also goes through the overload taking a char, which must
        // give the same tokens.
        if (c.separators.size() == 1) {
            std::vector<std::string> byChar;
            EXPECT_TRUE(String::Tokenize(c.text, std::back_inserter(byChar), c.separators[0]));
            EXPECT_EQ(c.tokens, byChar);
        }
    }
}

TEST(StringTokenTest, ParseListReplacesContent) {
    std::vector<std::string> list = {"old"};
    EXPECT_TRUE(String::ParseList("b, a, b", list, ','));
    // "old" is gone because the content is replaced, not extended. The vector keeps order and the
    // repeated "b", while the set below merges the duplicates.
    EXPECT_EQ((std::vector<std::string>{"b", "a", "b"}), list);

    std::set<std::string> set = {"old"};
    EXPECT_TRUE(String::ParseList("b, a, b", set, ','));
    EXPECT_EQ((std::set<std::string>{"a", "b"}), set);

    EXPECT_TRUE(String::ParseList("", list, ','));
    EXPECT_TRUE(list.empty());
}

class Named : public zub::IPrintable {
public:
    explicit Named(std::string name) : m_name(std::move(name)) {}
    std::string ToString() const override { return m_name; }

private:
    std::string m_name;
};

TEST(StringTest, Join) {
    EXPECT_EQ("", String::Join(std::vector<Named>(), ", "));
    EXPECT_EQ("a", String::Join(std::vector<Named>{Named("a")}, ", "));
    EXPECT_EQ("a, b, c", String::Join(std::list<Named>{Named("a"), Named("b"), Named("c")}, ", "));

    // Elements may also be shared pointers to the interface; Join then has to reach ToString
    // through the pointer.
    const std::vector<std::shared_ptr<zub::IPrintable>> pointers = {std::make_shared<Named>("x"),
                                                                    std::make_shared<Named>("y")};
    EXPECT_EQ("x|y", String::Join(pointers, "|"));
}

TEST(StringTest, ReplaceAll) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* result;
    };
    // Matches are taken from the left without overlap: "aaa" with "aa" to "b" gives "ba". Inserted
    // text is not searched again, otherwise "a" to "aa" would never finish. An empty pattern
    // leaves the text as it was.
    const Case cases[] = {
        {"aaa", "aa", "b", "ba"},     {"aa", "a", "aa", "aaaa"},    {"abc", "", "x", "abc"},
        {"abc", "d", "x", "abc"},     {"a.b.c", ".", "", "abc"},    {"", "a", "b", ""},
        {"%s%s", "%s", "%d", "%d%d"}, {"aaa", "a", "aa", "aaaaaa"}, {"xyxy", "xy", "xyxy", "xyxyxyxy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, String::ReplaceAll(c.text, c.pattern, c.replacement)) << c.text;
    }
}

TEST(StringTest, CoverSensitiveData) {
    struct Case {
        std::string text;
        size_t maxVisible;
        std::string mask;
    };
    // The rows show at most maxVisible characters and never more than half the text, rounded down:
    // 5 characters with a limit of 10 show 2, and 10 with a limit of 3 show 3. When that comes to
    // 0, only the length is given.
    const Case cases[] = {
        {"", 3, "(0 chars)"},
        {"s", 3, "(1 chars)"},
        {"se", 3, "(s..., 2 chars)"},
        {"0123456789", 3, "(012..., 10 chars)"},
        {"abcde", 10, "(ab..., 5 chars)"},
        {"secret", 0, "(6 chars)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mask, String::CoverSensitiveData(c.text, c.maxVisible)) << c.text;
    }
}

TEST(StringParseTest, Bool) {
    const std::pair<std::string, bool> good[] = {{"1", true},      {"true", true}, {"TRUE", true},
                                                 {"Yes", true},    {"on", true},   {"0", false},
                                                 {"false", false}, {"No", false},  {"Off", false}};
    for (const auto& c : good) {
        // Starting from the opposite value exposes a parse that reports success without storing
        // anything.
        bool value = !c.second;
        EXPECT_TRUE(String::Parse(c.first, value)) << c.first;
        EXPECT_EQ(c.second, value) << c.first;
    }
    // The explicit length 3 keeps the zero byte in the last text, so a comparison that stopped at
    // the zero would wrongly accept it as "on".
    for (const std::string& text :
         std::vector<std::string>{"", " yes", "yes ", "2", "y", "onn", std::string("on\0", 3)}) {
        bool value = true;
        EXPECT_FALSE(String::Parse(text, value)) << text;
        EXPECT_TRUE(value);
    }
}

TEST(StringParseTest, UnsignedWidths) {
    struct Case {
        std::string text;
        bool ok;
        unsigned long long value;
    };
    // A minus sign is refused even for zero. The C conversion functions accept one and wrap, so
    // "-65535" cut to 16 bits would pass as 1. Likewise 70000 must fail and not shrink to 4464. A
    // plus sign and leading zeros are fine, but the whole text has to be digits after that.
    const Case cases16[] = {
        {"5", true, 5},
        {"+5", true, 5},
        {"65535", true, 65535},
        {"-1", false, 0},
        {"-0", false, 0},
        {"-65535", false, 0},
        {"0007", true, 7},
        {"70000", false, 0},
        {"65536", false, 0},
        {"-65536", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5x", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"+-5", false, 0},
        {"5.0", false, 0},
        {std::string("5\0", 2), false, 0},
        {"99999999999999999999999999999", false, 0},
    };
    for (const Case& c : cases16) {
        SCOPED_TRACE(c.text);
        // A rejected text must leave this 42 in place.
        unsigned short value = 42;
        EXPECT_EQ(c.ok, String::Parse(c.text, value));
        EXPECT_EQ(c.ok ? c.value : 42u, value);
    }

    unsigned char byte = 9;
    EXPECT_TRUE(String::Parse("255", byte));
    EXPECT_EQ(255, byte);
    EXPECT_FALSE(String::Parse("256", byte));
    EXPECT_TRUE(String::Parse("7", byte));
    EXPECT_EQ(7, byte);  // a number, not the character '7'

    unsigned int u32 = 0;
    EXPECT_TRUE(String::Parse("4294967295", u32));
    EXPECT_EQ(4294967295u, u32);
    EXPECT_FALSE(String::Parse("4294967296", u32));

    unsigned long long u64 = 0;
    EXPECT_TRUE(String::Parse("18446744073709551615", u64));
    EXPECT_EQ(18446744073709551615ull, u64);
    EXPECT_FALSE(String::Parse("18446744073709551616", u64));
    // Wrapped to 64 bits, -1 equals the maximum already stored, so here the false result is the
    // telling check.
    EXPECT_FALSE(String::Parse("-1", u64));
    EXPECT_EQ(18446744073709551615ull, u64);
    EXPECT_FALSE(String::Parse("-1", byte));
    // The 7 dates from the last successful parse of this byte.
    EXPECT_EQ(7, byte);

    unsigned long ul = 3;
    EXPECT_FALSE(String::Parse("x", ul));
    EXPECT_EQ(3ul, ul);
}

TEST(StringParseTest, Floating) {
    double d = 0;
    EXPECT_TRUE(String::Parse("1.5", d));
    EXPECT_DOUBLE_EQ(1.5, d);
    EXPECT_TRUE(String::Parse("-2e3", d));
    EXPECT_DOUBLE_EQ(-2000.0, d);

    float f = 0;
    EXPECT_TRUE(String::Parse("0.25", f));
    EXPECT_FLOAT_EQ(0.25f, f);

    // The number must span the whole text: blanks at either end, trailing letters and an exponent
    // without digits all fail.
    for (const std::string& text :
         std::vector<std::string>{"", " 1", "1 ", "1.5x", "1..5", "e", "--1", "1e"}) {
        double value = 7.0;
        EXPECT_FALSE(String::Parse(text, value)) << text;
        EXPECT_EQ(7.0, value);
    }
}

TEST(StringParseTest, StringCopiesUnchanged) {
    std::string value;
    EXPECT_TRUE(String::Parse(" a b ", value));
    EXPECT_EQ(" a b ", value);
}

// Arbitrary bytes fail cleanly for every type.
TEST(StringParseTest, ArbitraryInputNeverThrows) {
    std::vector<std::string> inputs;
    // The counter is an int because a char could not reach 256 to end the loop. Each byte value is
    // tried alone and between two digits.
    for (int c = 0; c < 256; ++c) {
        inputs.push_back(std::string(1, static_cast<char>(c)));
        inputs.push_back(std::string("1") + static_cast<char>(c) + "2");
    }
    // Very long inputs test overflow, endless signs and the "nan(...)" form that strtod
    // understands.
    inputs.push_back(std::string(100000, '9'));
    inputs.push_back(std::string(100000, '-'));
    inputs.push_back("nan(" + std::string(5000, 'n') + ")");
    for (const std::string& text : inputs) {
        // The variables stay unset because the results are ignored; only an escaping exception
        // fails the test.
        bool b;
        unsigned char u8;
        unsigned short u16;
        unsigned int u32;
        unsigned long long u64;
        float f;
        double d;
        EXPECT_NO_THROW({
            (void)String::Parse(text, b);
            (void)String::Parse(text, u8);
            (void)String::Parse(text, u16);
            (void)String::Parse(text, u32);
            (void)String::Parse(text, u64);
            (void)String::Parse(text, f);
            (void)String::Parse(text, d);
        });
    }
}

}  // namespace
