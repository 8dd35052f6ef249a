/*
 * Checks how single script lines are turned into commands, without any pipe or running client.
 * Each line goes through ParseCommand, which either fills a Command or returns false with a
 * message. One table holds lines that must parse, with the values expected in the command, and a
 * second holds lines that must be refused, with a part of the expected message. A last test covers
 * values read from a file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tools/fake-desktop-client/ScriptRunner.h"

namespace {

using fakeclient::Command;

// Each case names the expected kind and, where there are values to look at, a function that
// inspects them. Defaults are pinned as well: 10000 ms for open and 5000 ms for expect when the
// line gives no time-out.
TEST(FakeClientScriptTest, GoodLines) {
    struct Case {
        const char* line;
        Command::Kind kind;
        std::function<void(const Command&)> check;
    };
    const std::vector<Case> cases = {
        {"", Command::None, nullptr},
        {"   # a comment", Command::None, nullptr},
        {"open", Command::Open, [](const Command& c) { EXPECT_EQ(10000, c.timeoutMs); }},
        {"open 250", Command::Open, [](const Command& c) { EXPECT_EQ(250, c.timeoutMs); }},
        {"expect 3,1", Command::Expect,
         [](const Command& c) {
             EXPECT_EQ(3u, c.sort);
             EXPECT_EQ(1u, c.type);
             EXPECT_EQ(5000, c.timeoutMs);
         }},
        {"expect 2,3 oseq=2 topic=chat size=- 700", Command::Expect,
         [](const Command& c) {
             // The "-" is kept as plain text at this stage, and the bare number at the end becomes
             // the time-out, not another check.
             EXPECT_EQ((fakeclient::Fields{{"oseq", "2"}, {"topic", "chat"}, {"size", "-"}}), c.checks);
             EXPECT_EQ(700, c.timeoutMs);
         }},
        {"expect 7,7 rseq=1 code=-", Command::Expect, nullptr},
        {"reply code=503 retry_after=0 desc=\"try later\"", Command::Reply,
         [](const Command& c) {
             EXPECT_EQ(503, c.reply.code);
             EXPECT_TRUE(c.reply.hasRetryAfter);
             EXPECT_EQ(0u, c.reply.retryAfter);
             EXPECT_EQ("try later", c.reply.description);
         }},
        {"reply access_token=tok delay=3500 dup sort=9 rseq=4", Command::Reply,
         [](const Command& c) {
             EXPECT_EQ(200, c.reply.code);
             EXPECT_EQ((fakeclient::Fields{{"access_token", "tok"}}), c.reply.content);
             EXPECT_EQ(3500, c.reply.delayMs);
             EXPECT_TRUE(c.reply.duplicate);
             EXPECT_TRUE(c.reply.overrideSort);
             EXPECT_EQ(9u, c.reply.sort);
             EXPECT_EQ(4u, c.reply.rseq);
         }},
        {"reply code=302 body=0A00", Command::Reply,
         [](const Command& c) {
             EXPECT_EQ(302, c.reply.code);
             EXPECT_TRUE(c.reply.rawBody);
             // The length is given because the second byte is zero; without it the string would
             // end after the first.
             EXPECT_EQ(std::string("\x0A\x00", 2), c.reply.body);
         }},
        {"policy 3,1 silent", Command::Policy, [](const Command& c) { EXPECT_TRUE(c.reply.silent); }},
        {"policy 2,3 off", Command::Policy, [](const Command& c) { EXPECT_TRUE(c.policyOff); }},
        {"policy 7,2 data=\"{\\\"a\\\":1}\\n\"", Command::Policy,
         [](const Command& c) {
             // Inside quotes, a backslash before a quote gives the quote itself and \n gives a
             // line break, so JSON can be written on one script line.
             EXPECT_EQ((fakeclient::Fields{{"data", "{\"a\":1}\n"}}), c.reply.content);
         }},
        {"send 6,4 url=http://x/?a=b", Command::Send,
         [](const Command& c) {
             // Only the first equals sign separates the name from the value; the one in the query
             // stays part of the url.
             EXPECT_EQ((fakeclient::Fields{{"url", "http://x/?a=b"}}), c.outgoing.content);
             EXPECT_FALSE(c.outgoing.hasOseq);
         }},
        {"send 6,6 groups=a groups=b", Command::Send,
         [](const Command& c) { EXPECT_EQ(2u, c.outgoing.content.size()); }},
        {"send 9,9 oseq=5 body=0102", Command::Send,
         [](const Command& c) {
             // (9,9) is no known message, so its content can only be given as hex through body.
             // The table of bad lines has the same message refused with a named field.
             EXPECT_TRUE(c.outgoing.hasOseq);
             EXPECT_EQ(5u, c.outgoing.oseq);
             EXPECT_EQ("\x01\x02", c.outgoing.body);
         }},
        {"send 6,4 url=abc size=20000000 cut=3", Command::Send,
         [](const Command& c) {
             EXPECT_TRUE(c.outgoing.overrideSize);
             EXPECT_EQ(20000000u, c.outgoing.size);
             EXPECT_TRUE(c.outgoing.cut);
             EXPECT_EQ(3u, c.outgoing.cutAt);
         }},
        {"send 3,3", Command::Send, nullptr},
        {"burst 2,5 count=20000 topic=chat content=x", Command::Burst,
         [](const Command& c) {
             EXPECT_EQ(20000, c.count);
             EXPECT_FALSE(c.ids);
             EXPECT_EQ((fakeclient::Fields{{"topic", "chat"}, {"content", "x"}}), c.outgoing.content);
         }},
        {"burst 9,9 ms=500 ids body=01", Command::Burst,
         [](const Command& c) {
             EXPECT_EQ(500, c.ms);
             // A burst is bounded by a count or by a time. With ms given, count stays 0.
             EXPECT_EQ(0, c.count);
             EXPECT_TRUE(c.ids);
         }},
        {"raw 0000 08 03", Command::Raw,
         [](const Command& c) { EXPECT_EQ(std::string("\0\0\x08\x03", 4), c.bytes); }},
        {"split 3 40", Command::Split,
         [](const Command& c) {
             EXPECT_EQ(3u, c.splitAt);
             EXPECT_EQ(40, c.ms);
         }},
        {"coalesce 2", Command::Coalesce, [](const Command& c) { EXPECT_EQ(2, c.count); }},
        {"pipe-size 1048576", Command::PipeSize, [](const Command& c) { EXPECT_EQ(1048576, c.count); }},
        {"sleep 5", Command::Sleep, [](const Command& c) { EXPECT_EQ(5, c.ms); }},
        {"close pull", Command::Close, [](const Command& c) { EXPECT_EQ("pull", c.text); }},
        {"wait-closed 900", Command::WaitClosed, [](const Command& c) { EXPECT_EQ(900, c.timeoutMs); }},
        {"echo  two  words ", Command::Echo, [](const Command& c) { EXPECT_EQ("two  words", c.text); }},
        {"lock held", Command::Lock, [](const Command& c) { EXPECT_EQ("held", c.text); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Made anew for each line, so no value from an earlier case can make a later check pass.
        Command command;
        std::string error;
        ASSERT_TRUE(fakeclient::ParseCommand(c.line, command, error)) << error;
        EXPECT_EQ(c.kind, command.kind);
        // A null function converts to false; for those lines only the kind is compared.
        if (c.check)
            c.check(command);
    }
}

// Each pair is a line and a piece of the message it must produce. Several lines sit just past a
// limit: 4294967296 is one more than a uint32_t can hold, "raw 123" has an odd number of hex
// digits, and "expect 3,1 100 oseq=1" puts a check after the time-out.
TEST(FakeClientScriptTest, BadLines) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"fly 1,2", "unknown command"},
        {"open soon", "usage: open"},
        {"open 1 2", "usage: open"},
        {"expect", "usage: expect"},
        {"expect 3", "usage: expect"},
        {"expect 3,x", "usage: expect"},
        {"expect 3,1 100 oseq=1", "usage: expect"},
        {"expect 6,4 colour=red", "no field colour"},
        {"reply code=abc", "code needs"},
        {"reply code=99999999999", "code needs"},
        {"reply retry_after=-1", "retry_after needs"},
        {"reply delay=soon", "delay needs"},
        {"reply body=XYZ", "body needs hex"},
        {"reply loudly", "unknown reply option"},
        {"policy 3,1 token=x", "no field token"},
        {"policy 9,9 data=x", "no response message"},
        {"send 6,4 colour=red", "no field colour"},
        {"send 9,9 data=x", "unknown message"},
        {"send 6,4 oseq=-1", "oseq=N"},
        {"send 6,4 oseq=4294967296", "oseq=N"},
        {"send 6,4 url", "FIELD=VALUE"},
        {"send 6,4 url=\"open", "unterminated quote"},
        {"send 6,4 url=\"a\"b", "after a closing quote"},
        {"send 6,4 url=@/nonexistent/file", "cannot read"},
        {"burst 2,5 topic=chat", "usage: burst"},
        {"burst 2,5 count=0", "usage: count=N"},
        {"burst 9,9 ms=10 oseq=3", "burst takes no oseq"},
        {"raw", "usage: raw"},
        {"raw 0G", "usage: raw"},
        {"raw 123", "usage: raw"},
        {"split 3", "usage: split"},
        {"coalesce 1", "usage: coalesce"},
        {"pipe-size 100", "usage: pipe-size"},
        {"sleep", "usage: sleep"},
        {"close both", "usage: close"},
        {"wait-closed never", "usage: wait-closed"},
        {"lock maybe", "usage: lock"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Command command;
        std::string error;
        // Not an ASSERT, so one line that is wrongly accepted does not hide the results of those
        // after it.
        EXPECT_FALSE(fakeclient::ParseCommand(c.first, command, error));
        EXPECT_NE(std::string::npos, error.find(c.second)) << error;
    }
}

TEST(FakeClientScriptTest, FileValuesAreRead) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.GetPath().empty());
    const std::string path = dir.GetPath() + "/init.json";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ParseCommand reads it.
    std::ofstream(path) << "{\"games\": []}";
    Command command;
    std::string error;
    ASSERT_TRUE(fakeclient::ParseCommand("policy 7,2 data=@" + path, command, error)) << error;
    EXPECT_EQ((fakeclient::Fields{{"data", "{\"games\": []}"}}), command.reply.content);
    // Quoted, the same text is literal.
    ASSERT_TRUE(fakeclient::ParseCommand("policy 7,2 data=\"@" + path + "\"", command, error)) << error;
    // The command object is the one used above, so this also shows that parsing replaces the
    // earlier content: had the new field been appended, the first entry would still be the JSON
    // text.
    EXPECT_EQ("@" + path, command.reply.content[0].second);
}

}  // namespace
