/*
 * Parses argument lists into switches and plain arguments and checks that they can be written out
 * and read back unchanged. The table test looks a switch up, rebuilds an argv from the object,
 * parses that again and repeats the lookup. The second test pins the text form and the place of
 * appended switches. Neither test initialises the framework, so the class has to work without it.
 */
#include <gtest/gtest.h>

#include "platform/browser/browser_framework.h"

namespace {

// One row: an argv, the switch to look up and the expected answer. An absent switch and one
// without a value both read as "", so the has field is what tells them apart.
struct Case {
    std::vector<const char*> argv;
    const char* name;
    bool has;
    const char* value;
};

TEST(CommandLineTest, SwitchTable) {
    // The rows fix the rules: a value starts after the first equals sign ("--a=1=2" gives "1=2"),
    // the last duplicate wins, names are case-sensitive, one dash makes no switch, and whatever
    // follows "--" is plain.
    const Case cases[] = {
        {{"prog", "--no-server"}, "no-server", true, ""},
        {{"prog", "--log-dir=/var/log/x"}, "log-dir", true, "/var/log/x"},
        {{"prog", "--startup-url="}, "startup-url", true, ""},
        {{"prog", "--a=1=2"}, "a", true, "1=2"},
        {{"prog", "--x=1", "--x=2"}, "x", true, "2"},
        {{"prog", "--Type=renderer"}, "type", false, ""},
        {{"prog", "-type=renderer"}, "type", false, ""},
        {{"prog", "--", "--type=renderer"}, "type", false, ""},
        {{"prog", "--", "--type=renderer", "--"}, "type", false, ""},
        {{"prog", "plain", "--attached-pid=12ab"}, "attached-pid", true, "12ab"},
        {{"prog"}, "anything", false, ""},
    };
    for (const Case& c : cases) {
        CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
        cl->InitFromArgv(static_cast<int>(c.argv.size()), c.argv.data());
        SCOPED_TRACE(cl->GetCommandLineString().ToString());
        EXPECT_EQ(c.has, cl->HasSwitch(c.name));
        EXPECT_EQ(c.value, cl->GetSwitchValue(c.name).ToString());

        // GetArgv reads back the same switches and arguments.
        std::vector<CefString> argv;
        cl->GetArgv(argv);
        std::vector<std::string> texts(argv.begin(), argv.end());
        // These pointers lead into the strings of texts, which must stay alive and unchanged until
        // InitFromArgv returns.
        std::vector<const char*> again;
        for (const std::string& t : texts)
            again.push_back(t.c_str());
        CefRefPtr<CefCommandLine> reread = CefCommandLine::CreateCommandLine();
        reread->InitFromArgv(static_cast<int>(again.size()), again.data());
        EXPECT_EQ(c.has, reread->HasSwitch(c.name));
        EXPECT_EQ(c.value, reread->GetSwitchValue(c.name).ToString());
        CefCommandLine::ArgumentList before, after;
        // Comparing the plain arguments catches a lost "--", after which "--type=renderer" would
        // come back as a switch.
        cl->GetArguments(before);
        reread->GetArguments(after);
        EXPECT_EQ(before, after);
    }
}

TEST(CommandLineTest, OrderIsKeptAndAppendsFollow) {
    const char* argv[] = {"/bin/overlay", "--b=2", "file", "--a", "--access-token=secret"};
    CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
    cl->InitFromArgv(5, argv);
    cl->AppendSwitch("single-process");
    cl->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
    // The plain argument moves from the middle to the end, behind "--", while the switches keep
    // their order and the appended ones follow them.
    EXPECT_EQ(
        "/bin/overlay --b=2 --a --access-token=secret --single-process "
        "--autoplay-policy=no-user-gesture-required -- file",
        cl->GetCommandLineString().ToString());
    CefCommandLine::ArgumentList args;
    cl->GetArguments(args);
    ASSERT_EQ(1u, args.size());
    EXPECT_EQ("file", args[0].ToString());
    EXPECT_EQ("/bin/overlay", cl->GetProgram().ToString());

    CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
    again->InitFromString(cl->GetCommandLineString());
    EXPECT_EQ(cl->GetCommandLineString().ToString(), again->GetCommandLineString().ToString());

    // An empty name adds nothing: the text still equals that of the untouched second object.
    cl->AppendSwitch("");
    EXPECT_EQ(cl->GetCommandLineString().ToString(), again->GetCommandLineString().ToString());
}

}  // namespace
