// The desktop-client session against the simulated desktop client over real
// FIFOs: what the overlay sends, what it makes of what the client sends, and
// the outcomes of its requests. The game pid is a sleeper child's, so each
// test has its own pipe names; the scheduler runs on a fake clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/container/flat_set.hpp>
#include <json/json.h>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaCommon/identifiers/UserID.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/RecordingOverlayServerListener.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"

// POSIX leaves this declaration to the program. Sleeper passes it to posix_spawnp so that the
// child gets this process's environment.
extern char** environ;

namespace {

using fakeclient::Fields;
using fakeclient::Frame;
using fakeclient::Outgoing;
using fakeclient::Reply;
using testsupport::RecordingOverlayServerListener;
using Event = RecordingOverlayServerListener::Event;

constexpr int kWaitMs = 10000;
// Microseconds in a second, the unit in which the tests move clock.now and compare unlock times.
constexpr uint64_t kSecond = 1000000;
// Taken from the logging core rather than written as a number, so the tests follow a change of the
// period.
constexpr auto kWarningPeriod = zub::LoggingCore::REPORT_PERIOD;

// A child that only sleeps: its pid names the pipe.
class Sleeper {
public:
    Sleeper() {
        // posix_spawnp takes pointers to non-const char, so the arguments are local arrays and not
        // string literals.
        char sleep[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        if (posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~Sleeper() {
        // A failed spawn leaves -1 here, and kill(-1, ...) would signal every process this user
        // may signal, so the check must stay.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the killed child. Until then it stays a zombie and the system keeps its pid in
            // use.
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// A frame's content fields (its header fields left out).
Fields ContentFields(const Frame& frame) {
    // The fake lists a frame's header fields first and its content after them. Decoding the header
    // alone gives the number to skip: with two header fields, the content starts at index 2.
    const size_t headerCount = fakeclient::HeaderFields(frame.header).size();
    return Fields(frame.fields.begin() + static_cast<std::ptrdiff_t>(headerCount), frame.fields.end());
}

// Joins a real session, the fake client and a recording listener around one child pid. The tests
// turn the session's main loop by hand, mostly through Pump, and move the scheduler's time by
// adding to clock.now, so a time-out falls due when a test says so and not when the machine is
// slow.
class OverlayServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(sleeper.Pid(), 0);
        // The FIFOs have to exist before Open, which fails without them, as the last test of the
        // file shows. Waiting for the overlay afterwards means that a test body starts with both
        // sides connected.
        ASSERT_TRUE(fake.CreateFifos()) << fake.LastError();
        server = morvia::OverlayServer::Create(root, &scheduler, &manager, Pid(), listener);
        ASSERT_TRUE(server->Open());
        ASSERT_TRUE(fake.WaitForOverlay(kWaitMs)) << fake.LastError();
    }

    void TearDown() override {
        // The recorded log and the fake's last error are printed for failed tests alone, before
        // the server goes and can add lines of its own.
        if (HasFailure()) {
            for (const auto& text : root->GetTexts())
                std::cerr << "log: " << text << "\n";
            std::cerr << "fake: " << fake.LastError() << "\n";
        }
        // The session goes before the fake closes its ends, so an ordinary test does not finish
        // with a closed pipe to report. Some tests have reset the server or closed the fake
        // already, so both steps must bear being repeated.
        server.reset();
        fake.Close();
    }

    uint32_t Pid() const { return static_cast<uint32_t>(sleeper.Pid()); }

    // Pumps the main loop until done (asked once per pass) or ten seconds
    // have passed.
    bool Pump(const std::function<bool()>& done) {
        // Real time, not the fake clock: the wait is for bytes to pass through real FIFOs, and a
        // fake clock that stands still would never end it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The condition is asked before the loop turns, so one that already holds costs no pass.
        // It is not asked again once true, which lets it have effects, such as taking a frame from
        // the fake.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            manager.ProcessData();
            // Gives the fake's side time to run instead of spinning on an idle pipe.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Pumps until the fake has the next frame of (sort, type).
    bool ExpectFrame(uint32_t sort, uint32_t type, Frame& frame) {
        return Pump([&] { return fake.Expect(sort, type, 0, frame); });
    }

    // Everything the fake sent before has been handled once this returns.
    void Barrier() {
        // A web page message with a url of its own serves as the marker. The pipe keeps order, so
        // when its event shows up, the messages sent earlier have been through their handlers.
        // This is what makes a check for "no event" conclusive. No test message may raise a last
        // event with the single argument "barrier", or the wait would end too soon.
        Outgoing page;
        page.sort = 6;
        page.type = 4;
        page.content = {{"url", "barrier"}};
        ASSERT_TRUE(fake.Send(page)) << fake.LastError();
        ASSERT_TRUE(Pump([&] {
            return !listener->events.empty() &&
                   listener->events.back().args == std::vector<std::string>{"barrier"};
        }));
        // Removes the marker, so that tests can compare the whole event list with what their own
        // messages raised.
        listener->events.pop_back();
    }

    // Every frame the overlay sent before has reached the fake once this
    // returns (the pipe keeps their order).
    void OutgoingBarrier() {
        // The visibility notification is the marker here. Once the fake has it, a frame that
        // Expect does not find was not sent before it, rather than being still on its way. Taking
        // the marker also keeps it from being mistaken for a later one.
        server->SendOverlayVisibilityChangeNotification(true);
        Frame frame;
        ASSERT_TRUE(ExpectFrame(6, 1, frame));
    }

    void AdvanceSeconds(uint64_t seconds) {
        // The single pass after the step lets timers that have become due run. AdvanceSeconds(9)
        // adds 9,000,000 to the clock.
        clock.now += seconds * kSecond;
        manager.ProcessData();
    }

    // Past the period of the malformed-content warnings: the next one of
    // each handler is written at once.
    void NextWarningPeriod() {
        // The period is a chrono duration of its own unit, so it is converted to the clock's
        // microseconds before it is added.
        clock.now += std::chrono::duration_cast<std::chrono::microseconds>(kWarningPeriod).count();
        manager.ProcessData();
    }

    // The order of these members matters. The initialiser of fake calls Pid(), which reads
    // sleeper, and scheduler takes the addresses of manager and clock. Destruction runs the other
    // way, so the child outlives the objects whose pipes carry its pid.
    Sleeper sleeper;
    fakeclient::FakeDesktopClient fake{Pid()};
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>(zub::LogLevel::TRACE);
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler{&manager, &clock};
    std::shared_ptr<RecordingOverlayServerListener> listener =
        std::make_shared<RecordingOverlayServerListener>();
    // Declared last and so destroyed first, while the scheduler and the manager it was given
    // pointers to still exist.
    std::shared_ptr<morvia::OverlayServer> server;
};

TEST_F(OverlayServerSessionTest, SendsEveryRequestAndNotificationWithItsContentAndLine) {
    const morvia::common::UserID alice(0x0100000000000007ULL);
    const morvia::common::UserID bob(0x0100000000000003ULL);
    struct Case {
        const char* name;
        std::function<void(morvia::OverlayServer&)> send;
        uint32_t sort;
        uint32_t type;
        // Requests carry a sequence number in oseq and wait for an answer; notifications must have
        // no such field.
        bool request;
        Fields content;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"subscribe",
         [](morvia::OverlayServer& s) { s.SendSubscribeTopicRequest("news/1"); },
         2,
         3,
         true,
         {{"topic", "news/1"}},
         "Performing a subscribe topic request"},
        {"access token",
         [](morvia::OverlayServer& s) { s.SendAccessTokenRequest(); },
         3,
         1,
         true,
         {},
         "Performing a get access token request"},
        {"init data",
         [](morvia::OverlayServer& s) { s.SendFrontendInitDataRequest(4242); },
         7,
         2,
         true,
         {{"game_pid", "4242"}},
         "Performing a frontend init data request"},
        {"overlay to client",
         [](morvia::OverlayServer& s) { s.SendOverlayToClientRequest("{\"a\":1}", 0); },
         7,
         4,
         true,
         {{"id", "0"}, {"data", "{\"a\":1}"}},
         "Performing a overlay to client request"},
        {"initialized",
         [](morvia::OverlayServer& s) { s.SendOverlayInitializedNotification(); },
         3,
         5,
         false,
         {{"initialized", "true"}},
         "Sending overlay initialized notification"},
        {"visibility off",
         [](morvia::OverlayServer& s) { s.SendOverlayVisibilityChangeNotification(false); },
         6,
         1,
         false,
         {{"active", "false"}},
         "Sending overlay visibility change notification with parameter active=false"},
        {"game join, empty client id",
         [&](morvia::OverlayServer& s) { s.SendGameJoinRequestNotification(alice, "join:1", ""); },
         6,
         3,
         false,
         {{"inviting_user_id", std::to_string(alice.GetValue())},
          {"connection_string", "join:1"},
          {"client_id", ""}},
         "Performing a game join request notification"},
        {"invites, ascending",
         [&](morvia::OverlayServer& s) {
             // The call names alice first, yet bob's field is expected first, because the ids go
             // out in ascending order: 0x0100000000000003 comes before 0x0100000000000007.
             s.SendGameInviteSentNotification({alice, bob}, "c");
         },
         6,
         5,
         false,
         {{"invited_user_ids", std::to_string(bob.GetValue())},
          {"invited_user_ids", std::to_string(alice.GetValue())},
          {"connection_string", "c"}},
         "Performing a game invite sent notification"},
        {"invites, none",
         [](morvia::OverlayServer& s) { s.SendGameInviteSentNotification({}, ""); },
         6,
         5,
         false,
         {{"connection_string", ""}},
         "Performing a game invite sent notification"},
    };
    // The fixture makes a new server for each test, so the numbering starts at 1. The four
    // requests of the table must get 1 to 4, and the notifications after them use up no number.
    uint32_t nextId = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases expect the same invite line, so the log is emptied to make sure the line found
        // comes from this case.
        root->Clear();
        c.send(*server);
        Frame frame;
        ASSERT_TRUE(ExpectFrame(c.sort, c.type, frame));
        std::string oseq;
        // Works in both directions: a request without oseq fails, and so does a notification that
        // has one.
        EXPECT_EQ(c.request, frame.Field("oseq", oseq));
        if (c.request) {
            EXPECT_EQ(std::to_string(nextId++), oseq);
        }
        // The comparison covers order, repeated fields and empty values. An empty client_id must
        // still be on the wire as a field, while an empty invite list leaves no invited_user_ids
        // field at all.
        EXPECT_EQ(c.content, ContentFields(frame));
        EXPECT_TRUE(root->Contains(c.line));
    }
    EXPECT_EQ(std::vector<std::string>(), fake.TakeNewProblems());
}

TEST_F(OverlayServerSessionTest, RequestsWaitTheirTimeOutsAndResendAsTheirModeSays) {
    struct Case {
        const char* name;
        std::function<void(morvia::OverlayServer&)> send;
        uint32_t sort;
        uint32_t type;
        // For the access token, 3, 6, 12 and 24 mean resends at 3, 9 and 21 seconds after the
        // first frame and the error at 45. The single 10 of the subscription means no resend, just
        // the error at 10 seconds.
        std::vector<uint64_t> waits;  // seconds before each resend, then before the end
        const char* errorLine;
    };
    const std::vector<Case> cases = {
        {"subscribe",
         [](morvia::OverlayServer& s) { s.SendSubscribeTopicRequest("t"); },
         2,
         3,
         {10},
         "Got an error on subscription request for t topic"},
        {"access token",
         [](morvia::OverlayServer& s) { s.SendAccessTokenRequest(); },
         3,
         1,
         {3, 6, 12, 24},
         "Got an error on get access token request"},
        {"init data",
         [](morvia::OverlayServer& s) { s.SendFrontendInitDataRequest(1); },
         7,
         2,
         {10, 20, 40, 80},
         "Got an error on retrieving frontend init data"},
        {"overlay to client",
         [](morvia::OverlayServer& s) { s.SendOverlayToClientRequest("x", 0); },
         7,
         4,
         {10, 20, 40, 80},
         "Got an error on retrieving OverlayToClient response data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);

        // Nothing in this test answers the requests, so time-outs alone drive them to their end.
        c.send(*server);
        Frame first;
        ASSERT_TRUE(ExpectFrame(c.sort, c.type, first));
        for (size_t i = 0; i < c.waits.size(); ++i) {
            SCOPED_TRACE(i);
            // Stops one second short of the time-out. For a wait of 3 the clock moves by 2, the
            // checks below find nothing, and the last second then sets off the resend or the
            // error.
            AdvanceSeconds(c.waits[i] - 1);
            // Without the barrier, a frame sent too early could still be in the pipe and the check
            // below would pass by luck.
            OutgoingBarrier();
            Frame none;
            EXPECT_FALSE(fake.Expect(c.sort, c.type, 0, none)) << "sent early";
            EXPECT_FALSE(root->Contains(c.errorLine));
            AdvanceSeconds(1);
            // The last wait has no resend after it; it ends in the error line that is awaited
            // after the loop.
            if (i + 1 < c.waits.size()) {
                Frame resend;
                ASSERT_TRUE(ExpectFrame(c.sort, c.type, resend));
                // A resend must be marked as one and repeat the content of the first frame
                // unchanged.
                EXPECT_TRUE(resend.resend);
                EXPECT_EQ(first.content, resend.content);
            }
        }
        // The log is not cleared between cases. That works because the four error lines differ, so
        // an earlier case cannot satisfy this one or trip its check for an early error.
        ASSERT_TRUE(Pump([&] { return root->Contains(c.errorLine); }));
    }
    // Only the token request reports its failure, with a second's delay.
    EXPECT_EQ((std::vector<Event>{{"OnAccessTokenUpdateFailure", {"1"}}}),
              listener->Named("OnAccessTokenUpdateFailure"));
}

TEST_F(OverlayServerSessionTest, AccessTokenRepliesBecomeSuccessOrFailureWithTheRightDelay) {
    struct Case {
        const char* name;
        Reply reply;
        Event event;
        const char* line;
    };
    // Builds a reply with a code and content; the variants below set the rarer fields by hand.
    auto reply = [](int32_t code, Fields content) {
        Reply r;
        r.code = code;
        r.content = std::move(content);
        return r;
    };
    Reply garbage = reply(200, {});
    // With rawBody set, the body is given as bytes instead of being built from fields, which lets
    // a reply with code 200 carry content that does not parse.
    garbage.rawBody = true;
    garbage.body = "\xff\xff\xff";
    // The code is a success, but the token is empty. The session must report a failure and still
    // take the delay of 30 seconds from the reply.
    Reply emptyWithRetry = reply(200, {{"access_token", ""}});
    emptyWithRetry.hasRetryAfter = true;
    emptyWithRetry.retryAfter = 30;
    Reply described = reply(401, {});
    described.description = "expired";
    Reply busy = reply(503, {});
    // The flag tells a given delay of 0 from no delay given. Replies without it are expected to
    // yield the default of 1 second, this one 0.
    busy.hasRetryAfter = true;
    busy.retryAfter = 0;
    const std::vector<Case> cases = {
        {"token",
         reply(200, {{"access_token", "tok-1"}}),
         {"OnAccessTokenUpdateSuccess", {"tok-1"}},
         "Succeeded to get access token"},
        {"empty",
         reply(200, {{"access_token", ""}}),
         {"OnAccessTokenUpdateFailure", {"1"}},
         "Failed to get access token: received empty token"},
        {"empty, retry after",
         emptyWithRetry,
         {"OnAccessTokenUpdateFailure", {"30"}},
         "Failed to get access token: received empty token"},
        {"garbage",
         garbage,
         {"OnAccessTokenUpdateFailure", {"1"}},
         "Failed to get access token: invalid data"},
        {"401",
         reply(401, {}),
         {"OnAccessTokenUpdateFailure", {"1"}},
         "Failed to get access token: invalid response code of 401"},
        {"401 described",
         described,
         {"OnAccessTokenUpdateFailure", {"1"}},
         "Failed to get access token: invalid response code of 401 (expired)"},
        {"503, retry after 0",
         busy,
         {"OnAccessTokenUpdateFailure", {"0"}},
         "Failed to get access token: invalid response code of 503"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener->events.clear();
        root->Clear();
        // Every resend gets the same answer; server errors are resent.
        fake.SetPolicy(3, 1, c.reply);
        server->SendAccessTokenRequest();
        // The clock moves only past the resend each handled server error
        // defers (100 ms), so no time-out fires while a reply is on its way.
        size_t deferred = 0;
        ASSERT_TRUE(Pump([&] {
            // The errors are counted afresh from the log on each pass, and the clock moves when
            // the count has grown. With one error the count of 1 exceeds 0, so time moves by 0.2
            // seconds once; later passes see 1 against 1 and leave it alone. That step is longer
            // than the deferral of 100 ms and far below the 3 seconds of the first time-out.
            size_t serverErrors = 0;
            for (const auto& text : root->GetTexts())
                serverErrors += text.rfind("Request finished with a server error response", 0) == 0 ? 1 : 0;
            if (serverErrors > deferred) {
                deferred = serverErrors;
                clock.now += kSecond / 5;
            }
            return !listener->events.empty();
        }));
        // Taken back as soon as the outcome is there, so that the policy does not reach beyond its
        // own case.
        fake.ClearPolicy(3, 1);
        // Comparing the whole list also rules out a second event, for example one for each resend.
        EXPECT_EQ(std::vector<Event>{c.event}, listener->events);
        // Whole lines are compared, because the line for a plain 401 is also the beginning of the
        // one that adds "(expired)".
        bool exact = false;
        for (const auto& text : root->GetTexts())
            exact = exact || text == c.line;
        EXPECT_TRUE(exact) << c.line;
    }
}

TEST_F(OverlayServerSessionTest, ResponsesOfTheOtherRequestsAreLoggedOrRaised) {
    auto reply = [](int32_t code, Fields content) {
        Reply r;
        r.code = code;
        r.content = std::move(content);
        return r;
    };
    Reply garbage = reply(200, {});
    garbage.rawBody = true;
    // The literal is split because a hex escape takes in as many hex digits as follow: written in
    // one piece, the a and b would become part of the escape before them.
    garbage.body =
        "\x0a\x05"
        "ab";  // a field cut short

    // A subscription refused or accepted: only logged.
    server->SendSubscribeTopicRequest("scores");
    Frame request;
    ASSERT_TRUE(ExpectFrame(2, 3, request));
    ASSERT_TRUE(fake.ReplyTo(request, reply(404, {})));
    ASSERT_TRUE(Pump(
        [&] { return root->Contains("Failed to subscribe to scores topic: invalid response code of 404"); }));
    server->SendSubscribeTopicRequest("news");
    // The same frame variable is filled again for each exchange. It must hold the latest request
    // when ReplyTo is called, since the reply is made from it.
    ASSERT_TRUE(ExpectFrame(2, 3, request));
    ASSERT_TRUE(fake.ReplyTo(request, reply(200, {{"result", "ok"}})));
    ASSERT_TRUE(Pump([&] { return root->Contains("Successfully subscribed to news topic"); }));

    // Init data that does not parse: no event, no initialised notification.
    server->SendFrontendInitDataRequest(Pid());
    ASSERT_TRUE(ExpectFrame(7, 2, request));
    ASSERT_TRUE(fake.ReplyTo(request, garbage));
    ASSERT_TRUE(Pump([&] { return root->Contains("Failed to get frontend init data: invalid data"); }));
    server->SendFrontendInitDataRequest(Pid());
    ASSERT_TRUE(ExpectFrame(7, 2, request));
    ASSERT_TRUE(fake.ReplyTo(request, reply(403, {})));
    ASSERT_TRUE(Pump(
        [&] { return root->Contains("Failed to get frontend init data: invalid response code of 403"); }));
    // Two init data requests have failed by now. The barrier makes sure that a notification caused
    // by either would have arrived before the fake is asked for it.
    OutgoingBarrier();
    Frame none;
    EXPECT_FALSE(fake.Expect(3, 5, 0, none));
    // Covers the two subscription replies as well: neither the refused nor the accepted one may
    // raise an event.
    EXPECT_TRUE(listener->events.empty());

    // Init data that parses: the event, then the notification.
    server->SendFrontendInitDataRequest(Pid());
    ASSERT_TRUE(ExpectFrame(7, 2, request));
    ASSERT_TRUE(fake.ReplyTo(request, reply(200, {{"data", "{\"lang\":\"en\"}"}})));
    Frame initialized;
    // The event comes before the notification, so once this frame has arrived the event list can
    // be checked without more pumping.
    ASSERT_TRUE(ExpectFrame(3, 5, initialized));
    EXPECT_EQ((Fields{{"initialized", "true"}}), ContentFields(initialized));
    EXPECT_EQ((std::vector<Event>{{"OnFrontendInitDataReceived", {"{\"lang\":\"en\"}"}}}), listener->events);

    // Overlay to client: a parsed answer is raised, the others logged.
    listener->events.clear();
    server->SendOverlayToClientRequest("q", 0);
    ASSERT_TRUE(ExpectFrame(7, 4, request));
    ASSERT_TRUE(fake.ReplyTo(request, garbage));
    ASSERT_TRUE(
        Pump([&] { return root->Contains("Failed to get OverlayToClient response data: invalid data"); }));
    Reply conflict = reply(409, {});
    conflict.description = "busy";
    server->SendOverlayToClientRequest("q", 0);
    ASSERT_TRUE(ExpectFrame(7, 4, request));
    ASSERT_TRUE(fake.ReplyTo(request, conflict));
    ASSERT_TRUE(Pump([&] {
        return root->Contains(
            "Failed to get OverlayToClient response data: invalid response code of 409 (busy)");
    }));
    server->SendOverlayToClientRequest("q", 0);
    ASSERT_TRUE(ExpectFrame(7, 4, request));
    ASSERT_TRUE(fake.ReplyTo(request, reply(200, {{"data", "answer"}})));
    ASSERT_TRUE(Pump([&] { return !listener->events.empty(); }));
    // The list was last cleared before the unparsable and the 409 replies, so finding just this
    // event also shows that those two raised none.
    EXPECT_EQ((std::vector<Event>{{"OnPassDataClientToOverlay", {"answer"}}}), listener->events);
    EXPECT_EQ(std::vector<std::string>(), fake.TakeNewProblems());
}

TEST_F(OverlayServerSessionTest, IncomingMessagesRaiseTheirEventsAndBadOnesOnlyAWarning) {
    auto message = [](uint32_t sort, uint32_t type, Fields content) {
        Outgoing m;
        m.sort = sort;
        m.type = type;
        m.content = std::move(content);
        return m;
    };
    // Sends bytes as the message body in place of fields, for contents that a handler cannot
    // parse.
    auto raw = [](uint32_t sort, uint32_t type, std::string body) {
        Outgoing m;
        m.sort = sort;
        m.type = type;
        m.rawBody = true;
        m.body = std::move(body);
        return m;
    };
    const std::string garbage = "\xff\x01\x02";
    struct Case {
        const char* name;
        Outgoing message;
        std::vector<Event> events;
        // Null where the case looks for no log line.
        const char* line;
    };
    const std::vector<Case> cases = {
        {"topic, no id",
         message(2, 5, {{"topic", "t"}, {"content", "c"}}),
         {{"OnPusherMessageReceived", {"t", "c", "<none>"}}},
         "Received pusher message from topic: t"},
        {"topic, id 0",
         message(2, 5, {{"topic", "t"}, {"content", "c"}, {"id", "0"}}),
         {{"OnPusherMessageReceived", {"t", "c", "0"}}},
         "Received pusher message from topic: t"},
        {"topic, id max",
         message(2, 5, {{"topic", "t"}, {"content", "c"}, {"id", "18446744073709551615"}}),
         {{"OnPusherMessageReceived", {"t", "c", "18446744073709551615"}}},
         nullptr},
        {"topic, no content",
         message(2, 5, {{"topic", "t"}}),
         {},
         "Failed to deserialize MessageFromTopic message"},
        {"shutdown", message(3, 3, {}), {{"OnShutdown", {}}}, "Received Shutdown message"},
        {"shutdown, garbage", raw(3, 3, garbage), {{"OnShutdown", {}}}, "Received Shutdown message"},
        {"invitation",
         message(6, 2, {{"connection_string", "join:9"}}),
         {{"OnShowInvitationDialog", {"join:9"}}},
         "Received ShowInviteDialog message"},
        {"invitation, garbage", raw(6, 2, garbage), {}, "Failed to deserialize ShowInvitationDialog message"},
        {"web page",
         message(6, 4, {{"url", "https://x.test/a"}}),
         {{"OnShowWebPage", {"https://x.test/a"}}},
         "Received ShowWebPage message"},
        {"web page, empty", raw(6, 4, ""), {}, "Failed to deserialize ShowWebPage message"},
        {"popups, none", message(6, 6, {}), {{"OnDisablePopupsReceived", {"{\"groups\": []}"}}}, nullptr},
        {"popups, quoted",
         message(6, 6, {{"groups", "a"}, {"groups", "say \"hi\"\\\n"}}),
         {{"OnDisablePopupsReceived", {"{\"groups\": [\"a\", \"say \\\"hi\\\"\\\\\\n\"]}"}}},
         nullptr},
        {"popups, garbage", raw(6, 6, garbage), {}, "Failed to deserialize DisablePopups message"},
        {"init data",
         message(7, 1, {{"id", "1"}, {"data", "d"}}),
         {},
         "Received OverlayFrontendInitData message"},
        {"init data, garbage",
         raw(7, 1, garbage),
         {},
         "Failed to deserialize OverlayFrontendInitData message"},
        {"client to overlay, garbage",
         raw(7, 6, garbage),
         {},
         "Failed to deserialize ClientToOverlayRequest message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener->events.clear();
        // The fake clock is not moved here, and a repeated warning of one handler would be held
        // back. It works because the table has one malformed message for each handler; a second
        // one would need NextWarningPeriod first.
        root->Clear();
        ASSERT_TRUE(fake.Send(c.message)) << fake.LastError();
        Barrier();
        EXPECT_EQ(c.events, listener->events);
        if (c.line) {
            EXPECT_TRUE(root->Contains(c.line));
        }
        // The comparison above fixes the exact text; parsing it shows that the escaping yields
        // valid JSON. In the quoted case the quotes, the backslash and the line break inside the
        // group name each come out as a two-character escape. For other messages the loop has
        // nothing to visit.
        for (const auto& event : listener->Named("OnDisablePopupsReceived")) {
            Json::Value parsed;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            const std::string& text = event.args[0];
            EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) << errors;
        }
    }
    // The bad (7, 6) got no answer; nothing else was answered either.
    OutgoingBarrier();
    Frame none;
    EXPECT_FALSE(fake.Expect(7, 7, 0, none));
}

TEST_F(OverlayServerSessionTest, AchievementsKeepAllSixtyFourBitsOfTheirUnlockTime) {
    // Seven of the eight fields. Both loops append unlock_time as the eighth.
    const Fields base = {{"achievement_id", "77"},        {"key", "first_win"},
                         {"name", "First win"},           {"description", "Win once"},
                         {"image_url_locked", "l.png"},   {"image_url_unlocked", "u.png"},
                         {"visible_while_locked", "true"}};
    struct Case {
        const char* name;
        std::string unlockTime;
        bool accepted;
        uint64_t micros;
        bool unlocked;
    };
    // Unlock times arrive in seconds and are kept in microseconds, so the limit is (2^64 - 1) /
    // 1000000 = 18446744073709. One second more no longer fits in 64 bits once multiplied, and the
    // message must be refused rather than wrap to a small time.
    const uint64_t largest = std::numeric_limits<uint64_t>::max() / kSecond;
    // Zero is a valid time that means not unlocked. 2^32 is the first value that 32 bits would cut
    // down to 0, which would then read as not unlocked.
    const std::vector<Case> cases = {
        {"zero", "0", true, 0, false},
        {"2^32", "4294967296", true, 4294967296ULL * kSecond, true},
        {"1.6e9", "1600000000", true, 1600000000ULL * kSecond, true},
        {"largest", std::to_string(largest), true, largest * kSecond, true},
        {"overflowing", std::to_string(largest + 1), false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener->events.clear();
        listener->achievements.clear();
        // Has to come before the log is cleared: the end of a period may write a count held back
        // from earlier, and that line must not pass for this case's warning.
        NextWarningPeriod();
        root->Clear();
        Outgoing m;
        m.sort = 3;
        m.type = 4;
        m.content = base;
        m.content.emplace_back("unlock_time", c.unlockTime);
        ASSERT_TRUE(fake.Send(m)) << fake.LastError();
        Barrier();
        if (!c.accepted) {
            EXPECT_TRUE(listener->events.empty());
            EXPECT_TRUE(root->Contains("Failed to deserialize NotifyAchievementUnlocked message"));
            // A refused message leaves no achievement to look at, so the checks below do not
            // apply.
            continue;
        }
        // An ASSERT, because the next line reads the first element.
        ASSERT_EQ(1u, listener->achievements.size());
        const auto& a = listener->achievements[0];
        EXPECT_EQ(77u, a.GetAchievementID().GetValue());
        EXPECT_EQ("first_win", a.GetKey());
        EXPECT_EQ("First win", a.GetName());
        EXPECT_EQ("Win once", a.GetDescription());
        EXPECT_EQ("l.png", a.GetImageUrlLocked());
        EXPECT_EQ("u.png", a.GetImageUrlUnlocked());
        EXPECT_TRUE(a.IsVisibleWhileLocked());
        EXPECT_EQ(c.micros, a.GetUnlockTime().GetMicroseconds());
        EXPECT_EQ(c.unlocked, a.IsUnlocked());
        EXPECT_TRUE(root->Contains("Received NotifyAchievementUnlocked message"));
    }
    // Each of the eight fields is required.
    for (size_t missing = 0; missing <= base.size(); ++missing) {
        SCOPED_TRACE(missing);
        listener->events.clear();
        // Each pass provokes the same warning. Without a new period, those after the first would
        // be held back and the check for the line would fail.
        NextWarningPeriod();
        root->Clear();
        Outgoing m;
        m.sort = 3;
        m.type = 4;
        m.content = base;
        m.content.emplace_back("unlock_time", "1");
        m.content.erase(m.content.begin() + static_cast<std::ptrdiff_t>(missing));
        ASSERT_TRUE(fake.Send(m)) << fake.LastError();
        Barrier();
        EXPECT_TRUE(listener->events.empty());
        EXPECT_TRUE(root->Contains("Failed to deserialize NotifyAchievementUnlocked message"));
    }
}

TEST_F(OverlayServerSessionTest, ClientToOverlayIsAnsweredAfterTheEventAndUnknownRequestsGet501) {
    // The answer is sent after the event: the listener sees no answer yet.
    bool answeredBefore = true;
    listener->onEvent = [&](const Event& event) {
        Frame frame;
        if (event.name == "OnPassDataClientToOverlay")
            answeredBefore = fake.Expect(7, 7, 0, frame);
    };
    Outgoing request;
    request.sort = 7;
    request.type = 6;
    request.hasOseq = true;
    // The number has to come back as rseq in the answer, which is how the client matches the two.
    request.oseq = 41;
    request.content = {{"id", "5"}, {"data", "payload"}};
    ASSERT_TRUE(fake.Send(request));
    Frame answer;
    // A (7, 6) request is answered with the next type, (7, 7).
    ASSERT_TRUE(ExpectFrame(7, 7, answer));
    EXPECT_FALSE(answeredBefore);
    EXPECT_EQ((std::vector<Event>{{"OnPassDataClientToOverlay", {"payload"}}}), listener->events);
    std::string value;
    EXPECT_TRUE(answer.Field("rseq", value));
    EXPECT_EQ("41", value);
    EXPECT_FALSE(answer.Field("code", value)) << value;  // 200 is the default
    // The answer has no content, and its header is expected to leave the size out instead of
    // giving 0.
    EXPECT_FALSE(answer.Field("size", value));
    EXPECT_TRUE(answer.content.empty());

    // A (sort, type) no handler takes: the base answers 501.
    Outgoing unknown;
    unknown.sort = 9;
    unknown.type = 9;
    unknown.hasOseq = true;
    unknown.oseq = 42;
    ASSERT_TRUE(fake.Send(unknown));
    // Unlike the handled request, the unknown one is answered under its own sort and type.
    ASSERT_TRUE(ExpectFrame(9, 9, answer));
    EXPECT_TRUE(answer.Field("code", value));
    EXPECT_EQ("501", value);
    EXPECT_EQ(std::vector<std::string>(), fake.TakeNewProblems());
}

// A client that writes 100 requests and a shutdown in one go and closes both
// ends at once: answering the first turn's requests fails, yet every request
// and the shutdown are still handed out before the close is reported.
TEST_F(OverlayServerSessionTest, AClientThatLeavesAtOnceHasItsLastMessagesHandled) {
    OutgoingBarrier();  // the write side is open
    constexpr int kRequests = 100;
    // Counts the 100 requests and the shutdown, so that the 101 messages go out in one write.
    fake.CoalesceNext(kRequests + 1);
    for (int i = 0; i < kRequests; ++i) {
        Outgoing request;
        request.sort = 7;
        request.type = 6;
        request.hasOseq = true;
        request.oseq = static_cast<uint32_t>(100 + i);
        request.content = {{"id", std::to_string(i)}, {"data", "request " + std::to_string(i)}};
        ASSERT_TRUE(fake.Send(request)) << fake.LastError();
    }
    Outgoing shutdown;
    shutdown.sort = 3;
    shutdown.type = 3;
    ASSERT_TRUE(fake.Send(shutdown)) << fake.LastError();
    fake.Close();

    ASSERT_TRUE(Pump([&] {
        // The close must come last, so the wait is for it to be the newest event and not just to
        // be somewhere in the list.
        return !listener->events.empty() && listener->events.back().name == "OnCommunicationServiceConnectionClose";
    }));
    // 100 requests, the shutdown and the close make 102 events. This is an ASSERT because the
    // lines below index into the list.
    ASSERT_EQ(static_cast<size_t>(kRequests + 2), listener->events.size());
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ((Event{"OnPassDataClientToOverlay", {"request " + std::to_string(i)}}), listener->events[i]);
    // The requests fill indexes 0 to 99, so the shutdown is at 100 and the close at 101.
    EXPECT_EQ("OnShutdown", listener->events[kRequests].name);
}

TEST_F(OverlayServerSessionTest, AClosedPipeEndsPendingRequestsAndIsReported) {
    server->SendAccessTokenRequest();
    Frame request;
    // Waiting for the frame makes sure the request is out and unanswered when the pipe closes.
    ASSERT_TRUE(ExpectFrame(3, 1, request));
    fake.Close();
    ASSERT_TRUE(Pump([&] { return !listener->Named("OnCommunicationServiceConnectionClose").empty(); }));
    // The comparison fixes the order too: the pending token request fails first, with the default
    // delay of 1 second, and then the close is reported.
    EXPECT_EQ((std::vector<Event>{{"OnAccessTokenUpdateFailure", {"1"}},
                                  {"OnCommunicationServiceConnectionClose", {}}}),
              listener->events);
}

// A burst of malformed messages of one (sort, type), then none: each is
// handled as one alone (no event, no answer), but the warnings are written
// at most once a period, the first at once and the rest as a count when the
// period ends, the peer closes or the session goes.
enum class PeriodEnd { Clock, PeerCloses, SessionGoes };

struct JunkRun {
    const char* name;
    uint32_t sort;
    uint32_t type;
    Fields content;
    // Handed to Burst as its last argument. It is set for the (7, 6) run, the message here that
    // would be answered if it were well formed.
    bool ids;
    const char* warning;
    PeriodEnd end;
};

// GoogleTest finds this by the type of the parameter and prints the run's name instead of the
// bytes of the struct.
void PrintTo(const JunkRun& run, std::ostream* out) {
    *out << run.name;
}

class JunkMessagesTest : public OverlayServerSessionTest, public ::testing::WithParamInterface<JunkRun> {
protected:
    // The malformed contents the warning lines stand for; false when a line
    // of the warning reads otherwise.
    bool CountWarnings(const char* warning, uint64_t& total, size_t& lines) const {
        // Adds up what the warning lines stand for. A plain line counts as 1, and one ending in
        // "(99999 times since the last such warning)" as 99999, so these two give a total of
        // 100000 in 2 lines. Both results start from 0 on each call and cover the whole log.
        total = 0;
        lines = 0;
        const std::string plain = warning;
        const std::string counted = plain + " (";
        for (const std::string& text : root->GetTexts()) {
            if (text.compare(0, plain.size(), plain) != 0)
                continue;
            ++lines;
            if (text == plain) {
                ++total;
            } else if (text.compare(0, counted.size(), counted) == 0 &&
                       text.size() > counted.size() + 35 &&
                       text.compare(text.size() - 35, 35, " times since the last such warning)") == 0) {
                // The fixed ending is 35 characters long, and the size check asks for at least one
                // more between the bracket and it. stoull then reads the digits and stops at the
                // space after them.
                total += std::stoull(text.substr(counted.size()));
            } else {
                // The results hold a partial count at this point, so callers have to check the
                // return value before using them.
                return false;
            }
        }
        return true;
    }
};

constexpr int kJunk = 100000;

TEST_P(JunkMessagesTest, AreWarnedAboutOnceAPeriodWithTheirCount) {
    const JunkRun& run = GetParam();
    OutgoingBarrier();  // the write side is open
    // Dropped before the burst, so that the counts below start with the junk messages.
    root->Clear();
    Outgoing junk;
    junk.sort = run.sort;
    junk.type = run.type;
    junk.content = run.content;
    // Captures standard error while it lives. The destructor ends the capture even when an ASSERT
    // leaves the test early. GoogleTest lets a capture be fetched once, so Take keeps the text and
    // the flag guards against a second fetch.
    struct StandardError {
        StandardError() { ::testing::internal::CaptureStderr(); }
        ~StandardError() { Take(); }
        const std::string& Take() {
            if (!taken)
                text = ::testing::internal::GetCapturedStderr();
            taken = true;
            return text;
        }
        std::string text;
        bool taken = false;
    } standardError;
    std::atomic<bool> sent{false};
    bool burstOk = false;
    // A FIFO holds a limited amount, so a burst of this size blocks until the session reads. The
    // writer therefore needs a thread of its own while this one pumps. burstOk can be a plain bool
    // because it is read after the join; sent is polled while the thread runs and has to be
    // atomic.
    std::thread writer([&] {
        burstOk = fake.Burst(junk, kJunk, 0, run.ids);
        sent = true;
    });
    const bool allSent = Pump([&] { return sent.load(); });
    // After a time-out the writer may still be blocked on a full pipe, and the join below would
    // then wait for ever.
    if (!allSent)
        fake.ClosePush();  // the writer ends
    // The join comes before the ASSERT, because that may return, and destroying a thread that has
    // not been joined ends the whole program.
    writer.join();
    ASSERT_TRUE(allSent && burstOk) << fake.LastError();
    // The writer being done means the bytes are in the pipe, not that they have been handled; the
    // barrier waits for the rest.
    Barrier();
    EXPECT_EQ(kJunk, fake.LastBurstCount());

    // One period, held: the first warning alone.
    uint64_t total = 0;
    size_t lines = 0;
    ASSERT_TRUE(CountWarnings(run.warning, total, lines));
    // The clock has not moved since the burst began, so the 100000 messages fall into one period:
    // the first is written at once and 99999 are held back.
    EXPECT_EQ(1u, lines);
    EXPECT_EQ(1u, total);
    EXPECT_TRUE(listener->events.empty());
    OutgoingBarrier();
    Frame answer;
    EXPECT_FALSE(fake.Expect(7, 7, 0, answer));

    // The three ways a period can end. Each must bring out the held count as one more line.
    switch (run.end) {
        case PeriodEnd::Clock:
            NextWarningPeriod();
            break;
        case PeriodEnd::PeerCloses:
            fake.Close();
            ASSERT_TRUE(Pump([&] { return !listener->Named("OnCommunicationServiceConnectionClose").empty(); }));
            break;
        case PeriodEnd::SessionGoes:
            // The fixture holds the log root separately, so the line written as the session goes
            // can still be read.
            server.reset();
            break;
    }
    ASSERT_TRUE(CountWarnings(run.warning, total, lines));
    EXPECT_EQ(2u, lines);
    // The count starts over, so this takes in both lines: 1 + 99999. A message lost or counted
    // twice at the end of the period would show here.
    EXPECT_EQ(static_cast<uint64_t>(kJunk), total);
    // In the other two runs the connection or the session is gone, so there is nothing left to
    // stay quiet.
    if (run.end == PeriodEnd::Clock) {
        // A quiet period writes nothing.
        NextWarningPeriod();
        NextWarningPeriod();
        ASSERT_TRUE(CountWarnings(run.warning, total, lines));
        EXPECT_EQ(2u, lines);
    }

    // libprotobuf wrote nothing of its own.
    EXPECT_EQ(std::string::npos, standardError.Take().find("libprotobuf")) << standardError.text.substr(0, 2000);
    EXPECT_FALSE(root->Contains("missing required fields"));
}

// Pairs each way of ending a period with a different message, so three handlers and three endings
// are covered by three runs rather than nine.
INSTANTIATE_TEST_SUITE_P(
    Table, JunkMessagesTest,
    ::testing::Values(JunkRun{"client to overlay, empty, the period ends", 7, 6, {}, true,
                              "Failed to deserialize ClientToOverlayRequest message", PeriodEnd::Clock},
                      JunkRun{"topic without content, the peer closes", 2, 5, {{"topic", "t"}}, false,
                              "Failed to deserialize MessageFromTopic message", PeriodEnd::PeerCloses},
                      JunkRun{"achievement, empty, the session goes", 3, 4, {}, false,
                              "Failed to deserialize NotifyAchievementUnlocked message", PeriodEnd::SessionGoes}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest accepts letters, digits and underscores in a test name, so "topic without
        // content, the peer closes" becomes "topic_without_content__the_peer_closes". Names must
        // stay distinct after this. The cast is needed because isalnum is undefined for negative
        // char values.
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Does without the fixture, whose SetUp would create the FIFOs. The sleeper's pid names a pipe
// that nobody has made.
TEST(OverlayServerSessionOpenTest, WithoutTheClientsPipeOpenFails) {
    Sleeper sleeper;
    ASSERT_GT(sleeper.Pid(), 0);
    auto root = std::make_shared<testsupport::RecordingLoggerRoot>(zub::LogLevel::TRACE);
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler(&manager, &clock);
    auto listener = std::make_shared<RecordingOverlayServerListener>();
    auto server = morvia::OverlayServer::Create(root, &scheduler, &manager,
                                                static_cast<uint32_t>(sleeper.Pid()), listener);
    EXPECT_FALSE(server->Open());
    // One pass of the loop gives anything the failed Open might have queued the chance to reach
    // the listener.
    manager.ProcessData();
    EXPECT_TRUE(listener->events.empty());
    // A failed Open must leave the server with the listener it was created with.
    EXPECT_EQ(listener, server->GetListener());
}

}  // namespace
