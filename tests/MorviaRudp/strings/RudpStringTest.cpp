/*
 * Checks a string class whose copies share one representation until one of them is written to, so
 * the editing tests keep a second copy and check that it stays unchanged. Tables of inputs and
 * expected results cover editing, searching and address matching, and the last tests fix the exact
 * text of HTTP requests and the exact bits of the stream form. The plain constructor treats its
 * text as a format, so inputs that may contain '%' go through NonVariadic.
 */
#include "MorviaRudp/strings/RudpString.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "MorviaRudp/bitstream/BitStream.h"

namespace MorviaRudp {
namespace {

TEST(RudpStringTest, CopiesShareAndDetachOnWrite) {
    // EXPECT_EQ on two char pointers compares addresses, not text, so the check below proves that
    // the copy shares the original's characters.
    RudpString first("shared text that is longer than the inline buffer %d", 1);
    RudpString copy(first);
    EXPECT_EQ(first.C_String(), copy.C_String());  // one representation
    copy.ToUpper();
    EXPECT_STREQ("shared text that is longer than the inline buffer 1", first.C_String());
    EXPECT_STREQ("SHARED TEXT THAT IS LONGER THAN THE INLINE BUFFER 1", copy.C_String());
    EXPECT_NE(first.C_String(), copy.C_String());

    RudpString third = first;
    // first and third share their text here. third needs its own copy before it hands out a
    // writable pointer, or this write would also change first.
    char* unsafe = third.C_StringUnsafe();
    unsafe[0] = 'S';
    EXPECT_EQ('s', first[0]);

    // Giving up the old text before taking the new one would destroy the source in both
    // assignments: it is the string itself, then a pointer 7 bytes into its own text, past "Shared
    // ".
    const RudpString& same = third;
    third = same;  // self-assignment
    EXPECT_STREQ("Shared text that is longer than the inline buffer 1", third.C_String());
    third = third.C_String() + 7;  // its own characters
    EXPECT_STREQ("text that is longer than the inline buffer 1", third.C_String());

    RudpString a("x");
    RudpString b = a;
    b += "y";
    EXPECT_STREQ("x", a.C_String());
    EXPECT_STREQ("xy", b.C_String());
    b += b;
    EXPECT_STREQ("xyxy", b.C_String());
    EXPECT_STREQ("xxyxy", (a + b).C_String());
    EXPECT_EQ((RudpString() + a).C_String(), a.C_String());
}

TEST(RudpStringTest, EmptinessAndFormattingLimits) {
    // IsEmpty is not a test for length 0: a 0 character and "" give an empty string, but
    // Truncate(0) leaves a string of length 0 that does not count as empty.
    EXPECT_TRUE(RudpString('\0').IsEmpty());
    RudpString assigned;
    assigned = "";
    EXPECT_TRUE(assigned.IsEmpty());
    RudpString abc("abc");
    abc.Truncate(0);
    EXPECT_EQ(0u, abc.GetLength());
    EXPECT_FALSE(abc.IsEmpty());

    const std::string six(600, 'q');
    const RudpString cut("%s", six.c_str());
    EXPECT_EQ(511u, cut.GetLength());

    // A long format is formatted whole, sized by the formatter.
    const std::string longFormat = std::string(600, 'f') + "%d";
    RudpString whole;
    whole.Set(longFormat.c_str(), 42);
    EXPECT_EQ(std::string(600, 'f') + "42", whole.C_String());

    RudpString grown;
    for (int i = 0; i < 200; ++i) {
        grown += 'z';
    }
    EXPECT_EQ(std::string(200, 'z'), grown.C_String());
    // The text ends at the first 0 byte: of the 5 bytes only "ab" counts, and 200 + 2 = 202.
    grown.AppendBytes("ab\0cd", 5);
    EXPECT_EQ(202u, grown.GetLength());
}

TEST(RudpStringTest, EditingAndSearching) {
    struct Case {
        const char* input;
        std::function<void(RudpString&)> edit;
        const char* expected;
    };
    // A count past the end is clipped, and a start at the end gives an empty string. A '/' at
    // index 0 does not end the text in TerminateAtFirstCharacter, and a '/' in last place leaves
    // StartAfterLastCharacter without effect. URLDecode keeps escapes it cannot read, such as %zz
    // and the cut-off %4. TruncateUTF8(2) counts characters, not bytes, so it keeps 3 bytes: 'h'
    // and the two of the accented letter.
    const Case cases[] = {
        {"hello world", [](RudpString& s) { s = s.SubStr(6, 100); }, "world"},
        {"hello", [](RudpString& s) { s = s.SubStr(5, 1); }, ""},
        {"hello", [](RudpString& s) { s.Erase(1, 3); }, "ho"},
        {"hello", [](RudpString& s) { s.Replace(1, 2, '*'); }, "h**lo"},
        {"hello", [](RudpString& s) { s.SetChar(0, 'j'); }, "jello"},
        {"hello", [](RudpString& s) { s.SetChar(1, RudpString("EE")); }, "hEEllo"},
        {"a/b/c", [](RudpString& s) { s.TerminateAtLastCharacter('/'); }, "a/b"},
        {"/a/b", [](RudpString& s) { s.TerminateAtFirstCharacter('/'); }, "/a"},
        {"a/b/c", [](RudpString& s) { s.StartAfterLastCharacter('/'); }, "c"},
        {"a/b/c", [](RudpString& s) { s.StartAfterFirstCharacter('/'); }, "b/c"},
        {"abc/", [](RudpString& s) { s.StartAfterLastCharacter('/'); }, "abc/"},
        {"a-b-c", [](RudpString& s) { s.RemoveCharacter('-'); }, "abc"},
        {"MiXeD 9", [](RudpString& s) { s.ToLower(); }, "mixed 9"},
        {"a b&\n", [](RudpString& s) { s.URLEncode(); }, "a%20b%26%0a"},
        {"%41%4a%4A%zz%4", [](RudpString& s) { s.URLDecode(); }, "AJJ%zz%4"},
        {"it's \"x\"\\", [](RudpString& s) { s.SQLEscape(); }, "it\\'s \\\"x\\\"\\\\"},
        {"a\\b\\c", [](RudpString& s) { s.MakeFilePath(); }, "a/b/c/"},
        {"h\xC3\xA9llo\xE2\x82\xAC!", [](RudpString& s) { s.TruncateUTF8(2); }, "h\xC3\xA9"},
    };
    for (const Case& c : cases) {
        RudpString s = RudpString::NonVariadic(c.input);
        const RudpString original(s);
        c.edit(s);
        EXPECT_STREQ(c.expected, s.C_String()) << c.input;
        EXPECT_STREQ(c.input, original.C_String()) << "shared copy changed: " << c.input;
    }

    struct FindCase {
        const char* text;
        const char* sought;
        size_t pos, expected;
    };
    // In "aaab" the search for "aab" matches two characters at 0, then fails; the real match
    // starts at 1, inside the part already compared, so the search must step back. An empty sought
    // text counts as not found.
    const FindCase finds[] = {{"xab", "ab", 0, 1},
                              {"aab", "ab", 0, 1},
                              {"aaab", "aab", 0, 1},
                              {"abab", "ab", 1, 2},
                              {"abc", "", 0, RudpString::nPos},
                              {"abc", "c", 3, RudpString::nPos},
                              {"abc", "d", 0, RudpString::nPos}};
    for (const FindCase& f : finds) {
        EXPECT_EQ(f.expected, RudpString::NonVariadic(f.text).Find(f.sought, f.pos))
            << f.text << " " << f.sought;
    }
    EXPECT_EQ(3u, RudpString("h\xC3\xA9\xE2\x82\xAC").GetLengthUTF8());
    EXPECT_EQ(2u, RudpString("a.b.").GetCharacterCount('.'));
}

TEST(RudpStringTest, ChecksAndNumbers) {
    struct Match {
        const char* pattern;
        const char* ip;
        bool matches;
    };
    // The star stands for at least one character, so "192.168." does not match. The 16-character
    // address fails even against "*": a dotted IPv4 address has at most 15.
    const Match matches[] = {{"10.0.*", "10.0.3.4", true},     {"10.0.3.4", "10.0.3.4", true},
                             {"10.0.3.4", "10.0.3.5", false},  {"192.168.*", "192.168.", false},
                             {"*", "1234567890123456", false}, {"*", "", false}};
    for (const Match& m : matches) {
        EXPECT_EQ(m.matches, RudpString::NonVariadic(m.pattern).IPAddressMatch(m.ip))
            << m.pattern << " " << m.ip;
    }
    EXPECT_TRUE(RudpString("a@b.com").IsEmailAddress());
    EXPECT_FALSE(RudpString("a@b@c.com").IsEmailAddress());
    EXPECT_FALSE(RudpString("a b@c.com").IsEmailAddress());
    EXPECT_FALSE(RudpString("ab@cde").IsEmailAddress());
    EXPECT_TRUE(RudpString("tab\there").ContainsNonprintableExceptSpaces());
    EXPECT_TRUE(RudpString("caf\xC3\xA9").ContainsNonprintableExceptSpaces());
    EXPECT_FALSE(RudpString("plain text").ContainsNonprintableExceptSpaces());
    // Each step multiplies the value so far by 65599 and adds the next character: 97 * 65599 + 98
    // = 6363201.
    EXPECT_EQ(uint64_t{'a'} * 65599 + 'b', RudpString::ToInteger("ab"));
    EXPECT_EQ(123, RudpString::ReadIntFromSubstring("xx123yy", 2, 3));
    EXPECT_EQ(0, RudpString::ReadIntFromSubstring("1", 0, 32));

    // The results live in a ring of 64 buffers: after this call and 63 more, the next one returns
    // the first buffer again and overwrites it. A caller must copy a result it wants to keep
    // longer.
    const char* first = RudpString::ToString(int64_t{-5});
    EXPECT_STREQ("-5", first);
    for (int i = 0; i < 63; ++i) {
        RudpString::ToString(int64_t{i});
    }
    EXPECT_EQ(first, RudpString::ToString(int64_t{7}));
    EXPECT_STREQ("18446744073709551615", RudpString::ToString(UINT64_MAX));
}

TEST(RudpStringTest, HttpRequestsKeepTheirBodyAndRefuseLineBreaks) {
    // 700 characters exceed the 511 that a short format may expand to, so the body must not be cut
    // by that limit.
    const std::string body(700, 'b');
    const RudpString post = RudpString::FormatForPOST("http://example.org/api", "text/plain", body.c_str());
    EXPECT_EQ(
        "POST /api HTTP/1.1\r\nHost: example.org\r\nContent-Type: text/plain\r\nContent-Length: 700\r\n\r\n" +
            body,
        post.C_String());
    EXPECT_STREQ("GET /x HTTP/1.1\r\nA: 1\r\nB: 2\r\nHost: h.org\r\n\r\n",
                 RudpString::FormatForGET("https://h.org/x", "A: 1\r\nB: 2").C_String());
    EXPECT_STREQ("DELETE /x HTTP/1.1\r\nContent-Length: 0\r\nHost: h.org\r\nConnection: close\r\n\r\n",
                 RudpString::FormatForDELETE("www.h.org/x").C_String());
    // A line break in the address would start a header line of its own, and a blank line would end
    // the headers early. Extra headers may be joined by \r\n, as above, but a lone \n is refused.
    const char* refused[][2] = {
        {"http://h.org/x\r\nEvil: 1", ""},
        {"http://h.org/x", "A: 1\r\n\r\nGET /other"},
        {"http://h.org/x", "A: 1\nB: 2"},
        {"http://h.org", ""},  // no path
    };
    for (const auto& r : refused) {
        EXPECT_TRUE(RudpString::FormatForGET(r[0], r[1]).IsEmpty()) << r[0] << " / " << r[1];
    }
    EXPECT_TRUE(RudpString::FormatForPUT("http://h.org/x", "a\rb", "").IsEmpty());

    RudpString header, domain, path;
    RudpString("https://www.h.org/a/b").SplitURI(header, domain, path);
    EXPECT_STREQ("https://", header.C_String());
    EXPECT_STREQ("www.h.org", domain.C_String());
    EXPECT_STREQ("/a/b", path.C_String());
}

TEST(RudpStringTest, PlainStreamForm) {
    BitStream stream;
    stream.Write1();
    stream.Write0();
    stream.Write1();
    // After 3 bits the 16-bit length ends at bit 19; the text starts at the next byte border, bit
    // 24, and two characters end at 40.
    RudpString("hi").Serialize(&stream);
    EXPECT_EQ(40u, stream.GetNumberOfBitsUsed());
    EXPECT_EQ(0xA0, stream.GetData()[0]);  // 101, then the length 0x0002 from bit 3
    EXPECT_EQ(0x00, stream.GetData()[1]);
    EXPECT_EQ(0x40, stream.GetData()[2]);
    EXPECT_EQ('h', stream.GetData()[3]);

    stream.IgnoreBits(3);
    RudpString read;
    ASSERT_TRUE(read.Deserialize(&stream));
    EXPECT_STREQ("hi", read.C_String());

    BitStream empty;
    RudpString::Serialize("", &empty);
    empty.Write1();
    RudpString none("old");
    ASSERT_TRUE(none.Deserialize(&empty));
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(16u, empty.GetReadOffset());

    // The length says 10 but 3 bytes follow. The failed read also clears the old text.
    BitStream cut;
    cut.Write(uint16_t{10});
    cut.Write("abc", 3);
    RudpString failed("old");
    EXPECT_FALSE(failed.Deserialize(&cut));
    EXPECT_TRUE(failed.IsEmpty());

    // The buffer takes 4 characters and the terminator. The rest is skipped, so a following field
    // would be read from the right place.
    BitStream small;
    RudpString::Serialize("longer text", &small);
    char buffer[5];
    ASSERT_TRUE(RudpString::Deserialize(buffer, sizeof buffer, &small));
    EXPECT_STREQ("long", buffer);
    EXPECT_EQ(0u, small.GetNumberOfUnreadBits());
}

}  // namespace
}  // namespace MorviaRudp
