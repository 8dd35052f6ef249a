/*
 * Feeds command texts from the browser's page to the message classes and checks what follows from
 * each: the return value, the log lines in order, the state of the machine and the calls that
 * reach the recording session. A table describes the commands; one test runs each entry in a fresh
 * machine, with and without the link to the desktop client. Further tests cut texts short, make
 * them huge, and send messages through the handler, which chooses by the number in the first
 * argument. Since the checks compare whole log lines, a changed wording in the product shows up
 * here.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/ipc/MessageHandler.h"
#include "MorviaOverlay/ipc/messages/FrontendCommandMessage.h"
#include "MorviaOverlay/ipc/messages/FrontendLogMessage.h"
#include "MorviaOverlay/ipc/messages/OnDomLoadedMessage.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingOverlayServerListener.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"

namespace {

using morvia::common::UserID;
using morvia::ipc::MessageHandler;
using morvia::ipc::messages::FrontendCommandMessage;
using morvia::ipc::messages::FrontendLogMessage;
using morvia::ipc::messages::OnDomLoadedMessage;
using morvia::testing::RecordingOverlayServer;
using testsupport::LogCapture;
using testsupport::LogLine;

// What a command does to the state machine.
enum Effect {
    NO_EVENT,     // checked from hidden and from shown: nothing moves
    HIDE,         // event 1 or 3: interactive -> hidden
    SHOW,         // event 4: hidden -> shown without input
    INTERACTIVE,  // event 5: hidden -> interactive
};

// One join notification the session must receive. The user is the full value made by user(), not
// the bare number in the text.
struct Join {
    uint64_t user;
    std::string connection;
    std::string client;
};

struct Invite {
    std::vector<uint64_t> users;  // in the set's order
    std::string connection;
};

// One text with all that must follow from it. Result, lines and effect hold with and without the
// link; the three lists of session calls are expected only with it and must stay empty otherwise.
struct CommandCase {
    std::string text;
    bool result;
    // Compared as a whole, so a missing, additional or reordered line fails the case.
    std::vector<LogLine> lines;
    Effect effect;
    std::vector<Join> joins;
    std::vector<Invite> invites;
    std::vector<std::string> clientRequests;  // sent with number 0
};

LogLine info(const std::string& text) {
    return {"Info", text};
}
LogLine debug(const std::string& text) {
    return {"Debug", text};
}
LogLine warning(const std::string& text) {
    return {"Warning", text};
}
LogLine error(const std::string& text) {
    return {"Error", text};
}
// Written once a text has been parsed into a command. Some commands still return false after it,
// so this line tells a refusal while carrying out from a refusal while parsing.
LogLine got(const std::string& command) {
    return info("Got message from JS: type=" + command);
}
// Quotes the text in full and is the last line of a rejected command; a more exact reason, if
// there is one, comes before it.
LogLine parseFailed(const std::string& text) {
    return warning("Failed to parse message from JS: message='" + text + "'");
}

// Builds the expected value through the same id type the code under test uses, so the table can
// hold plain numbers.
uint64_t user(uint64_t id) {
    return morvia::common::EntityID(UserID::TYPE_USER, id).GetValue();
}

// One text serves for a property that is missing, empty or not a string; the log does not say
// which of the two it was.
const char* const LOG_MISSING =
    "Could not complete frontend log request: JSON did not contain property: 'message' or "
    "'logLevel'";

// Builds the table. Where a member appears twice the commands differ in which one counts, and
// these cases fix that choice: changing the parser to a plain "last one wins" would break some of
// them.
std::vector<CommandCase> commandCases() {
    std::vector<CommandCase> cases;
    auto add = [&cases](CommandCase c) { cases.push_back(std::move(c)); };
    // A case whose text is rejected by the parse with only the warning.
    auto rejected = [&add](const std::string& text, std::vector<LogLine> before = {}) {
        // The warning goes after the given lines because the reasons are logged during the parse
        // and the verdict at its end.
        before.push_back(parseFailed(text));
        add({text, false, before, NO_EVENT, {}, {}, {}});
    };

    // ViewReadyToHide and the command-name rules.
    add({R"({"Command":"ViewReadyToHide"})", true, {got("ViewReadyToHide")}, HIDE, {}, {}, {}});
    // This command takes no arguments, so even a list in place of the object does no harm.
    add({R"({"Command":"ViewReadyToHide","Arguments":[1]})",
         true,
         {got("ViewReadyToHide")},
         HIDE,
         {},
         {},
         {}});
    // Names are compared with regard to case, and the unknown name is quoted just as it came.
    rejected(R"({"Command":"viewreadytohide"})", {error("Unknown Command passed 'viewreadytohide'")});
    rejected(R"({"Command":""})", {error("Unknown Command passed ''")});
    // Percent signs must come out unchanged: the name may not be used as a format string.
    rejected(R"({"Command":"%s%n%s"})", {error("Unknown Command passed '%s%n%s'")});
    // A later name replaces an earlier one, and the unknown name draws no error, so names are
    // judged only after the whole object has been read.
    add({R"({"Command":"Nope","Command":"ViewReadyToHide"})",
         true,
         {got("ViewReadyToHide")},
         HIDE,
         {},
         {},
         {}});
    // A later value that is not a string does not replace the name found before.
    add({R"({"Command":"ViewReadyToHide","Command":5})", true, {got("ViewReadyToHide")}, HIDE, {}, {}, {}});
    rejected(R"({"Command":7})");
    rejected(R"({"command":"ViewReadyToHide"})");
    rejected(R"({"ViewReadyToHide"})");  // a member without a name
    rejected(R"(["Command","ViewReadyToHide"])");
    // A "Command" inside the arguments is not the command: only members of the outermost object
    // are looked at.
    rejected(R"({"Arguments":{"Command":"ViewReadyToHide"}})");
    // Only the root object's own members count, and a name without a value
    // never names what follows its container.
    rejected(R"([{"Command"}"ViewReadyToHide"])");
    rejected(R"([{"Command":"ViewReadyToHide"}])");
    // The nested "state" has no value, and the string after its object must not be taken for one.
    // Otherwise this text would switch the overlay to interactive.
    rejected(R"({"Command":"SetState","Arguments":{"x":{"state"}"interactive"}})",
             {warning("Could not find 'state' argument in SetState command!")});
    rejected(R"({"x":{"Command"}"ViewReadyToHide"})");

    // Texts that are no JSON object with members.
    rejected("");
    rejected("   ");
    rejected("not json");
    rejected("{");
    rejected("{}");
    rejected("[]");
    rejected("null");
    rejected("\"Command\"");
    // The command is complete but the object is not closed. Nothing may be carried out before the
    // whole text has proved to be well formed.
    rejected(R"({"Command":"ViewReadyToHide")");
    rejected(R"({"Command":"ViewReadyToHide"]})");
    // The escaped zero character ends the name, so it is looked up and logged as 'View'.
    rejected(R"({"Command":"View\u0000ReadyToHide"})", {error("Unknown Command passed 'View'")});
    // Correctly nested but without any object, while the next text opens objects and closes none.
    // Both must fail without exhausting the parser.
    rejected(std::string(1000, '[') + std::string(1000, ']'));
    rejected(std::string(1000, '{'));

    // SetState.
    add({R"({"Command":"SetState","Arguments":{"state":"interactive"}})",
         true,
         {got("SetState")},
         INTERACTIVE,
         {},
         {},
         {}});
    // The three state names lead to three effects: "interactive" takes input, "non_interactive"
    // only shows, and "transparent" hides.
    add({R"({"Command":"SetState","Arguments":{"state":"non_interactive"}})",
         true,
         {got("SetState")},
         SHOW,
         {},
         {},
         {}});
    add({R"({"Command":"SetState","Arguments":{"state":"transparent"}})",
         true,
         {got("SetState")},
         HIDE,
         {},
         {},
         {}});
    // Within one object the first "state" counts, unlike the command name, where the last one
    // does.
    add({R"({"Command":"SetState","Arguments":{"state":"interactive","state":"transparent"}})",
         true,
         {got("SetState")},
         INTERACTIVE,
         {},
         {},
         {}});
    // The number is passed over, so "first" means the first value that is a string.
    add({R"({"Command":"SetState","Arguments":{"state":1,"state":"interactive"}})",
         true,
         {got("SetState")},
         INTERACTIVE,
         {},
         {},
         {}});
    // With two "Arguments" objects the later one decides, and it may stand before or after the
    // command name.
    add({R"({"Arguments":{"state":"transparent"},"Command":"SetState","Arguments":{"state":"interactive"}})",
         true,
         {got("SetState")},
         INTERACTIVE,
         {},
         {},
         {}});
    // The text parses, so the command line is logged; only the carrying out refuses the state. The
    // result is false without the parse warning.
    add({R"({"Command":"SetState","Arguments":{"state":"Interactive"}})",
         false,
         {got("SetState"), warning("Unknown state passed in SetState command: Interactive!")},
         NO_EVENT,
         {},
         {},
         {}});
    // An empty string counts as a state that was given, so it is refused as unknown and not
    // reported as missing.
    add({R"({"Command":"SetState","Arguments":{"state":""}})",
         false,
         {got("SetState"), warning("Unknown state passed in SetState command: !")},
         NO_EVENT,
         {},
         {},
         {}});
    // Without an object under "Arguments" the parse warning stands alone; a string or a list there
    // is treated the same way.
    rejected(R"({"Command":"SetState"})");
    rejected(R"({"Command":"SetState","Arguments":"interactive"})");
    rejected(R"({"Command":"SetState","Arguments":["interactive"]})");
    const LogLine noState = warning("Could not find 'state' argument in SetState command!");
    // Once there is an object but no string named "state" in it, a second warning gives that
    // reason first.
    rejected(R"({"Command":"SetState","Arguments":{}})", {noState});
    rejected(R"({"Command":"SetState","Arguments":{"state":5}})", {noState});
    rejected(R"({"Command":"SetState","Arguments":{"interactive"}})", {noState});
    rejected(R"({"Command":"SetState","Arguments":{"State":"interactive"}})", {noState});
    // Numbers too large for any integer or floating-point type must be read over like the 5 above,
    // without stopping the parse in another way.
    rejected(R"({"Command":"SetState","Arguments":{"state":99999999999999999999999999999}})", {noState});
    rejected(R"({"Command":"SetState","Arguments":{"state":1e99999999999}})", {noState});

    // Log: its line is written while parsing; nothing else on success.
    add({R"({"Command":"Log","Arguments":{"message":"hi","logLevel":"FATAL"}})",
         true,
         {error("[JS] hi")},
         NO_EVENT,
         {},
         {},
         {}});
    // FATAL and ERROR both end up at the error level, the highest one used here.
    add({R"({"Command":"Log","Arguments":{"message":"hi","logLevel":"ERROR"}})",
         true,
         {error("[JS] hi")},
         NO_EVENT,
         {},
         {},
         {}});
    add({R"({"Command":"Log","Arguments":{"message":"hi","logLevel":"WARNING"}})",
         true,
         {warning("[JS] hi")},
         NO_EVENT,
         {},
         {},
         {}});
    add({R"({"Command":"Log","Arguments":{"message":"hi","logLevel":"INFO"}})",
         true,
         {info("[JS] hi")},
         NO_EVENT,
         {},
         {},
         {}});
    // The message is page text as well, so its percent signs have to survive too.
    add({R"({"Command":"Log","Arguments":{"message":"%s %n","logLevel":"DEBUG"}})",
         true,
         {debug("[JS] %s %n")},
         NO_EVENT,
         {},
         {},
         {}});
    // For this command the last value of each property counts. Only "b" at the Info level appears,
    // so the line is written after all the arguments have been read.
    add({R"({"Command":"Log","Arguments":{"message":"a","logLevel":"DEBUG","message":"b","logLevel":"INFO"}})",
         true,
         {info("[JS] b")},
         NO_EVENT,
         {},
         {},
         {}});
    // An unknown level does not lose the message: an error names the level, then the text is
    // logged at Info with the level appended, and the command still succeeds.
    add({R"({"Command":"Log","Arguments":{"message":"hi","logLevel":"info"}})",
         true,
         {error("Could not complete frontend log request: unrecognized log level: 'info'"),
          info("[JS] hi (logLevel=info)")},
         NO_EVENT,
         {},
         {},
         {}});
    rejected(R"({"Command":"Log"})");
    rejected(R"({"Command":"Log","Arguments":{"message":"hi"}})", {error(LOG_MISSING)});
    rejected(R"({"Command":"Log","Arguments":{"logLevel":"INFO"}})", {error(LOG_MISSING)});
    // Empty strings are treated as missing, for the message as well as for the level.
    rejected(R"({"Command":"Log","Arguments":{"message":"","logLevel":"INFO"}})", {error(LOG_MISSING)});
    rejected(R"({"Command":"Log","Arguments":{"message":"hi","logLevel":""}})", {error(LOG_MISSING)});
    rejected(R"({"Command":"Log","Arguments":{"message":1,"logLevel":"INFO"}})", {error(LOG_MISSING)});
    rejected(R"({"Command":"Log","Arguments":{"hi","INFO"}})", {error(LOG_MISSING)});

    // gameJoinRequest: a notification, then the overlay hides.
    const std::string join =
        R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"c1","invitingUserId":"123","clientId":"k"}})";
    add({join, true, {got("gameJoinRequest")}, HIDE, {{user(123), "c1", "k"}}, {}, {}});
    // The members may come in any order, a leading plus sign is accepted in the id, the last
    // clientId wins, and the unknown "other" is ignored.
    add({R"({"Command":"gameJoinRequest","Arguments":{"clientId":"k1","connectionString":"c","invitingUserId":"+5","clientId":"k2","other":1}})",
         true,
         {got("gameJoinRequest")},
         HIDE,
         {{user(5), "c", "k2"}},
         {},
         {}});
    // These ids are strings, so the parse accepts them and they fail only when the id is
    // converted. 72057594037927936 is 2^56, just past the range; 0 and a leading blank are refused
    // too. Without a valid inviter there is neither a notification nor a hide.
    for (const char* badId : {"abc", "-1", "0", "72057594037927936", "99999999999999999999999", " 1"}) {
        add({std::string(
                 R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"c","invitingUserId":")") +
                 badId + R"(","clientId":"k"}})",
             false,
             {got("gameJoinRequest")},
             NO_EVENT,
             {},
             {},
             {}});
    }
    rejected(R"({"Command":"gameJoinRequest"})");
    // Here the parse itself refuses: all three values must be present as strings that are not
    // empty, so an id written as a number fails as well.
    rejected(R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"c","invitingUserId":"1"}})");
    rejected(
        R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"","invitingUserId":"1","clientId":"k"}})");
    rejected(
        R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"c","invitingUserId":1,"clientId":"k"}})");
    rejected(R"({"Command":"gameJoinRequest","Arguments":{"c","1","k"}})");

    // GameInviteSent: ids parsed one by one, the set sorted without duplicates.
    add({R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":["12","+7","12"],"connectionString":"c"}})",
         true,
         {got("GameInviteSent")},
         NO_EVENT,
         {},
         {{{user(7), user(12)}, "c"}},
         {}});
    // Both lists are added together into {1, 3}, while the later connection string replaces the
    // first. The bad id is logged during the parse, hence before the command line, and does not
    // spoil the good ones.
    add({R"({"Command":"GameInviteSent","Arguments":{"connectionString":"a","invitedUserIds":["3"],"invitedUserIds":["1","x"],"connectionString":"b"}})",
         true,
         {error("Invalid user ID in invitation call: x"), got("GameInviteSent")},
         NO_EVENT,
         {},
         {{{user(1), user(3)}, "b"}},
         {}});
    // When no valid id remains the invitation is refused, after one error for each bad entry in
    // the order of the list.
    rejected(
        R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":["x",5],"connectionString":"c"}})",
        {error("Invalid user ID in invitation call: x"), error("Non string value in userIDarray, ignoring")});
    rejected(
        R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":["-1","72057594037927936","0",""],"connectionString":"c"}})",
        {error("Invalid user ID in invitation call: -1"),
         error("Invalid user ID in invitation call: 72057594037927936"),
         error("Invalid user ID in invitation call: 0"), error("Invalid user ID in invitation call: ")});
    // An invitation needs a connection string and a real list with at least one id in it; a single
    // string is not taken for a list of one.
    rejected(R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":["1"]}})");
    rejected(R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":[],"connectionString":"c"}})");
    rejected(R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":"1","connectionString":"c"}})");
    rejected(R"({"Command":"GameInviteSent","Arguments":{["1"],"connectionString":"c"}})");
    rejected(R"({"Command":"GameInviteSent"})");

    // Requests forwarded to the desktop client: the text exactly as written,
    // escapes and spacing included.
    const std::string fetch = R"({"Command":"FetchProductDetails"})";
    add({fetch, true, {got("FetchProductDetails")}, NO_EVENT, {}, {}, {fetch}});
    const std::string chat =
        "{ \"Command\" : \"ExternalChatMessageRequest\", \"Arguments\": {\"text\": \"a\\\"b\\u00e9\\n\"} }";
    add({chat, true, {got("ExternalChatMessageRequest")}, NO_EVENT, {}, {}, {chat}});
    return cases;
}

// One command carried out by a fresh state machine and session.
class CommandRun {
public:
    // A null prepare leaves the machine hidden. The machine has the recording server even without
    // the link; only the pointer given to the command differs.
    CommandRun(ProxyControllerEvents* prepare, bool withLink)
        : server(std::make_shared<RecordingOverlayServer>()), machine(nullptr) {
        machine.SetServer(server);
        if (prepare)
            machine.handleEvent(*prepare);
        // Drops the visibility changes caused by the preparation, leaving the record to the
        // command alone.
        server->visibilityChanges.clear();
        link = withLink ? server.get() : nullptr;
    }

    bool run(const std::string& text) {
        // The capture begins only here, so lines logged while the machine was being prepared never
        // get into the comparison.
        LogCapture recorder(LogCapture::NO_PIPE_LINES);
        // Built on the browser half as the handler rebuilds it.
        CefRefPtr<CefDictionaryValue> values = CefDictionaryValue::Create();
        values->SetString("json", text);
        FrontendCommandMessage message(values);
        const bool result = message.handleMessage(nullptr, &machine, link);
        // Copied out while the capture still exists; it ends with this method, and the test reads
        // the lines later.
        lines = recorder.Lines();
        return result;
    }

    // Owns the object that link points to, so link stays valid for as long as the run does.
    std::shared_ptr<RecordingOverlayServer> server;
    ProxyController machine;
    morvia::OverlayServer* link = nullptr;
    std::vector<LogLine> lines;
};

// Checks the two flags along with the state, because a machine could report the right state and
// still draw or take input wrongly.
void expectMachine(const ProxyController& machine, ProxyControllerState state, bool render, bool input) {
    EXPECT_EQ(machine.getState(), state);
    EXPECT_EQ(machine.getDataset().renderActive, render);
    EXPECT_EQ(machine.getDataset().inputActive, input);
}

// Runs each entry once for every combination of link and starting state, each time with a new
// machine, so no case depends on the one before it.
TEST(FrontendCommandTest, EveryCommandHasItsLogLinesEventsAndSessionCalls) {
    // Variables rather than constants, since the starting event is handed over by a pointer that
    // may be null and the machine takes it by a non-const reference.
    ProxyControllerEvents toShown = PROXY_EVENT_SET_NON_INTERACTIVE;
    ProxyControllerEvents toInteractive = PROXY_EVENT_SET_INTERACTIVE;

    for (const CommandCase& c : commandCases()) {
        // Shortens the texts of a thousand brackets, which would otherwise flood a failure report.
        SCOPED_TRACE(c.text.size() > 200 ? c.text.substr(0, 200) + "..." : c.text);
        for (bool withLink : {true, false}) {
            SCOPED_TRACE(withLink ? "with the desktop-client link" : "without the link");
            // Start where the expected event is visible; a command without one
            // is run from hidden and from shown, so that no event goes unseen.
            std::vector<ProxyControllerEvents*> starts;
            switch (c.effect) {
                case NO_EVENT:
                    // From hidden alone an unwanted hide would not be noticed, and from shown
                    // alone an unwanted show would not.
                    starts = {nullptr, &toShown};
                    break;
                case HIDE:
                    // Hiding can be seen only when something is shown, so these start from
                    // interactive.
                    starts = {&toInteractive};
                    break;
                case SHOW:
                case INTERACTIVE:
                    // From hidden the two remaining effects end in different states, so they
                    // cannot be mistaken for each other.
                    starts = {nullptr};
                    break;
            }
            for (ProxyControllerEvents* start : starts) {
                SCOPED_TRACE(!start ? "from hidden" : *start == toShown ? "from shown" : "from interactive");
                CommandRun run(start, withLink);
                EXPECT_EQ(run.run(c.text), c.result);
                // Holds for both link settings: losing the link may not change what is logged.
                EXPECT_EQ(run.lines, c.lines);

                switch (c.effect) {
                    case NO_EVENT:
                        if (start)
                            expectMachine(run.machine, PROXY_STATE_SHOWN, true, false);
                        else
                            expectMachine(run.machine, PROXY_STATE_HIDDEN, false, false);
                        break;
                    case HIDE:
                        expectMachine(run.machine, PROXY_STATE_HIDDEN, false, false);
                        break;
                    case SHOW:
                        expectMachine(run.machine, PROXY_STATE_SHOWN, true, false);
                        break;
                    case INTERACTIVE:
                        expectMachine(run.machine, PROXY_STATE_INTERACTIVE, true, true);
                        break;
                }

                const RecordingOverlayServer& s = *run.server;
                // The server is still there and would record a call, so empty lists prove that the
                // command went through the link alone.
                if (!withLink) {
                    EXPECT_TRUE(s.gameJoinRequests.empty());
                    EXPECT_TRUE(s.gameInvitesSent.empty());
                    EXPECT_TRUE(s.overlayToClientRequests.empty());
                    continue;
                }
                // The size has to agree before the loop, because the index runs over the expected
                // list and is used on the recorded one.
                ASSERT_EQ(s.gameJoinRequests.size(), c.joins.size());
                for (size_t i = 0; i < c.joins.size(); ++i) {
                    EXPECT_EQ(s.gameJoinRequests[i].invitingUser.GetValue(), c.joins[i].user);
                    EXPECT_EQ(s.gameJoinRequests[i].connectionString, c.joins[i].connection);
                    EXPECT_EQ(s.gameJoinRequests[i].clientId, c.joins[i].client);
                }
                ASSERT_EQ(s.gameInvitesSent.size(), c.invites.size());
                for (size_t i = 0; i < c.invites.size(); ++i) {
                    std::vector<uint64_t> users;
                    // Walks through the set in its own order, which is why the table lists the
                    // users sorted: "12", "+7", "12" gives 7, 12.
                    for (const UserID& id : s.gameInvitesSent[i].invitedUsers)
                        users.push_back(id.GetValue());
                    EXPECT_EQ(users, c.invites[i].users);
                    EXPECT_EQ(s.gameInvitesSent[i].connectionString, c.invites[i].connection);
                }
                ASSERT_EQ(s.overlayToClientRequests.size(), c.clientRequests.size());
                for (size_t i = 0; i < c.clientRequests.size(); ++i) {
                    EXPECT_EQ(s.overlayToClientRequests[i].data, c.clientRequests[i]);
                    EXPECT_EQ(s.overlayToClientRequests[i].number, 0u);
                }
            }
        }
    }
}

TEST(FrontendCommandTest, EveryPrefixOfACommandIsSurvivedAndAFailureHasNoEffect) {
    const std::vector<std::string> texts = {
        R"({"Command":"SetState","Arguments":{"state":"interactive"}})",
        R"({"Command":"GameInviteSent","Arguments":{"invitedUserIds":["12","7"],"connectionString":"c"}})",
        R"({"Command":"gameJoinRequest","Arguments":{"connectionString":"c","invitingUserId":"1","clientId":"k"}})",
        R"({"Command":"Log","Arguments":{"message":"m\"\\\u00e9","logLevel":"INFO"}})",
    };
    for (const std::string& text : texts) {
        for (size_t n = 0; n < text.size(); ++n) {
            const std::string prefix = text.substr(0, n);
            SCOPED_TRACE(prefix);
            CommandRun run(nullptr, true);
            // Only a refused prefix is examined further; for it the machine must still be hidden
            // and the session untouched.
            if (run.run(prefix))
                continue;
            expectMachine(run.machine, PROXY_STATE_HIDDEN, false, false);
            EXPECT_TRUE(run.server->gameJoinRequests.empty());
            EXPECT_TRUE(run.server->gameInvitesSent.empty());
            // Must hold before back() is used on the lines, as an empty list has no last element.
            ASSERT_FALSE(run.lines.empty());
            EXPECT_EQ(run.lines.back(), parseFailed(prefix));
        }
    }
}

TEST(FrontendCommandTest, HugeTextsAreRefusedWithoutACrash) {
    // 400 000 characters, well formed but nested so deeply that a parser calling itself for each
    // level could run out of stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string open = std::string(200000, '{');
    // The name alone is 1 << 20 = 1 048 576 characters long. The JSON is valid, so it is the
    // unknown name that has to be refused.
    const std::string longName =
        "{\"Command\":\"" + std::string(1 << 20, 'x') + "\",\"Arguments\":{\"state\":\"interactive\"}}";
    for (const std::string* text : {&deep, &open, &longName}) {
        CommandRun run(nullptr, true);
        EXPECT_FALSE(run.run(*text));
        expectMachine(run.machine, PROXY_STATE_HIDDEN, false, false);
        // Compares 34 characters, up to the "m" of "message=", and not the full text as
        // parseFailed would.
        ASSERT_FALSE(run.lines.empty());
        // The log keeps only the head of a long line.
        EXPECT_EQ(run.lines.back().text.compare(0, 34, "Failed to parse message from JS: m"), 0);
    }
}

TEST(FrontendCommandTest, CommandTravelsAsTypeOneWithItsTextUnderJson) {
    const std::string text = R"({"Command":"SetState","Arguments":{"state":"interactive"}})";
    CefRefPtr<CefProcessMessage> process = FrontendCommandMessage(text).toCefMessage();
    EXPECT_EQ(process->GetName().ToString(), "FrontendCommand");
    CefRefPtr<CefListValue> arguments = process->GetArgumentList();
    // The layout both sides rely on: the type number is in argument 0 and a dictionary with the
    // content in argument 1.
    EXPECT_EQ(arguments->GetInt(0), 1);
    EXPECT_EQ(arguments->GetDictionary(1)->GetString("json").ToString(), text);

    // Through the framework's copy, as the browser half receives it.
    auto server = std::make_shared<RecordingOverlayServer>();
    ProxyController machine(nullptr);
    // The machine starts hidden, so reaching interactive proves that the text survived the way
    // through the copied message.
    EXPECT_TRUE(MessageHandler(nullptr).HandleMessage(process->Copy(), &machine, server.get()));
    expectMachine(machine, PROXY_STATE_INTERACTIVE, true, true);
}

TEST(FrontendCommandTest, HandlerCarriesOutOnlyTheThreeTypeIds) {
    auto listener = std::make_shared<testsupport::RecordingOverlayServerListener>();
    RecordingOverlayServer server(listener);
    ProxyController machine(nullptr);
    MessageHandler handler(nullptr);
    LogCapture log(LogCapture::NO_PIPE_LINES);

    // The name "Any" fits no message, so the handler can go only by the number. The dictionary
    // carries a valid command and a log text at once, so a number taken for the wrong type would
    // leave a trace.
    auto processMessage = [](int typeId, bool withDictionary) {
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Any");
        m->GetArgumentList()->SetInt(0, typeId);
        if (withDictionary) {
            CefRefPtr<CefDictionaryValue> values = CefDictionaryValue::Create();
            values->SetString("json", R"({"Command":"SetState","Arguments":{"state":"interactive"}})");
            values->SetString("message", "hello");
            m->GetArgumentList()->SetDictionary(1, values);
        }
        return m;
    };

    // Numbers around and between the accepted 1, 8 and 10, and a negative one. A message without
    // arguments and a null message are refused in the same way.
    for (int typeId : {0, 2, 7, 9, 11, -1}) {
        SCOPED_TRACE(typeId);
        EXPECT_FALSE(handler.HandleMessage(processMessage(typeId, true), &machine, &server));
    }
    EXPECT_FALSE(handler.HandleMessage(CefProcessMessage::Create("Empty"), &machine, &server));
    EXPECT_FALSE(handler.HandleMessage(nullptr, &machine, &server));
    // Refusing means no effect at all: no state change, no log line and no signal to the listener.
    expectMachine(machine, PROXY_STATE_HIDDEN, false, false);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(listener->Named("OnDomReady").size(), 0u);

    // A document-ready signal needs no dictionary; without the link it does nothing.
    EXPECT_TRUE(handler.HandleMessage(processMessage(10, false), &machine, &server));
    EXPECT_EQ(listener->Named("OnDomReady").size(), 1u);
    // The message is still recognised, so the result is true although no one is told; the count
    // stays at one.
    EXPECT_TRUE(handler.HandleMessage(processMessage(10, true), &machine, nullptr));
    EXPECT_EQ(listener->Named("OnDomReady").size(), 1u);
    EXPECT_TRUE(handler.HandleMessage(OnDomLoadedMessage().toCefMessage(), &machine, &server));
    EXPECT_EQ(listener->Named("OnDomReady").size(), 2u);

    // Type 8: the front end's log line, written as given.
    EXPECT_TRUE(handler.HandleMessage(processMessage(8, true), &machine, nullptr));
    // The percent sign passes unchanged here too. Sent without a dictionary, as in the next call,
    // the message gives a line with an empty text and still counts as handled.
    EXPECT_TRUE(handler.HandleMessage(FrontendLogMessage("x %s").toCefMessage(), &machine, nullptr));
    EXPECT_TRUE(handler.HandleMessage(processMessage(8, false), &machine, nullptr));
    std::vector<LogLine> expected = {
        {"Info", "morvialog: hello"}, {"Info", "morvialog: x %s"}, {"Info", "morvialog: "}};
    // Three lines and no more, so the document-ready signals before them have logged nothing.
    EXPECT_EQ(log.Lines(), expected);

    // Type 1 without a dictionary: an empty command, refused.
    log.Clear();
    // Unlike types 8 and 10, a command cannot do without its dictionary: the missing text is read
    // as an empty one and fails in the parse.
    EXPECT_FALSE(handler.HandleMessage(processMessage(1, false), &machine, &server));
    expected = {parseFailed("")};
    EXPECT_EQ(log.Lines(), expected);
    expectMachine(machine, PROXY_STATE_HIDDEN, false, false);
}

// Ties the numbers that the handler test writes by hand to those the message classes really send.
TEST(FrontendCommandTest, LogAndDomLoadedTravelWithTheirTypeIds) {
    CefRefPtr<CefProcessMessage> logMessage = FrontendLogMessage("line").toCefMessage();
    EXPECT_EQ(logMessage->GetName().ToString(), "FrontendLog");
    EXPECT_EQ(logMessage->GetArgumentList()->GetInt(0), 8);
    EXPECT_EQ(logMessage->GetArgumentList()->GetDictionary(1)->GetString("message").ToString(), "line");

    CefRefPtr<CefProcessMessage> dom = OnDomLoadedMessage().toCefMessage();
    EXPECT_EQ(dom->GetName().ToString(), "OnDomLoadedMessage");
    // The signal has no content, so its number is the only argument and there is no dictionary
    // behind it.
    EXPECT_EQ(dom->GetArgumentList()->GetSize(), 1u);
    EXPECT_EQ(dom->GetArgumentList()->GetInt(0), 10);
}

}  // namespace
