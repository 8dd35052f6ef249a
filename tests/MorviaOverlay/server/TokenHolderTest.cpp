/*
 * Tests a token holder whose refresh timer hands its work to a scheduler, which the test thread
 * pumps in place of a main loop. The fixture joins a log recorder, a pump, a counting scheduler
 * and a recording session; tests arm the timer, pump until requests or log lines appear, and
 * compare the counts. Nothing queued runs until a test pumps, and several tests rely on that to
 * hold a task back. Timing checks use lower bounds, so a slow machine does not fail them.
 */
#include "MorviaOverlay/server/TokenHolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "tests/support/RecordingOverlayServerListener.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using morvia::TokenHolder;
using morvia::testing::RecordingOverlayServer;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Count compares whole lines, so these texts must match the logged ones character for character.
const char kElapsed[] = "Access token refresh timer interval elapsed: refreshing access token.";
const char kNoServer[] = "Unable to send access to request because the overlay server is null!";

// Counts the tasks handed to it, from any thread, and the ones among them
// that wake a pump waiting idle.
class CountingScheduler : public zub::Scheduler {
public:
    using Scheduler::Scheduler;

    // The waking count rises before the task is passed on and the scheduled count after it. Once
    // another thread sees scheduled reach 1, the task has been handed to the base scheduler and
    // its waking count is final.
    void Schedule(const std::shared_ptr<zub::IDeferredTask>& task) override {
        if (task && task->WakesUpThePump())
            ++waking;
        Scheduler::Schedule(task);
        ++scheduled;
    }

    std::atomic<int> scheduled{0};
    std::atomic<int> waking{0};
};

// The test thread plays the main loop: it pumps the scheduler.
class TokenHolderTest : public ::testing::Test {
protected:
    // The holder gets a plain pointer to the fixture's scheduler, so it must be destroyed before
    // the fixture; holders local to a test body are.
    std::unique_ptr<TokenHolder> MakeHolder(milliseconds period = TokenHolder::kRefreshPeriod) {
        return std::make_unique<TokenHolder>(root, &scheduler, period);
    }

    // Pumps until done() holds or a few seconds have passed.
    bool PumpUntil(const std::function<bool()>& done) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
        // The condition is tested before the deadline and before any pumping, so one that already
        // holds returns true without running queued tasks.
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            pump.ProcessData();
            std::this_thread::sleep_for(milliseconds(1));
        }
        return true;
    }

    // For checks that something does not happen.
    void PumpFor(milliseconds span) {
        const Clock::time_point end = Clock::now() + span;
        while (Clock::now() < end) {
            pump.ProcessData();
            std::this_thread::sleep_for(milliseconds(1));
        }
        // One last pump runs work that was queued during the final sleep and would otherwise go
        // unnoticed.
        pump.ProcessData();
    }

    int Count(zub::LogLevel level, const std::string& text) const {
        const std::vector<std::string> texts = root->GetTexts(level);
        return static_cast<int>(std::count(texts.begin(), texts.end(), text));
    }

    int Requests() const { return server->accessTokenRequests; }

    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    // Declared before the scheduler, which is built with its address and, as the later member, is
    // destroyed first.
    zub::DataProcessorManager pump;
    CountingScheduler scheduler{&pump, zub::TimeProvider::GetInstance()};
    std::shared_ptr<RecordingOverlayServer> server = std::make_shared<RecordingOverlayServer>();
};

TEST_F(TokenHolderTest, StoresTheTokenAndItsFlag) {
    const std::unique_ptr<TokenHolder> holder = MakeHolder();
    EXPECT_FALSE(holder->IsSet());
    EXPECT_EQ("", holder->Get());

    holder->Set("abc");
    EXPECT_TRUE(holder->IsSet());
    EXPECT_EQ("abc", holder->Get());
    EXPECT_EQ(1, Count(zub::LogLevel::INFO, "New access token successfully set"));

    holder->Set("");
    EXPECT_FALSE(holder->IsSet());
    EXPECT_EQ("", holder->Get());
    EXPECT_EQ(1, Count(zub::LogLevel::ERROR, "Failed to set new access token"));
}

TEST_F(TokenHolderTest, RequestsEveryPeriodOnThePumpingThread) {
    const milliseconds period(100);
    // Taken before the holder exists, so the measured span covers all the waits. Three periods of
    // 100 ms give the 300 ms minimum checked below.
    const Clock::time_point start = Clock::now();
    const std::unique_ptr<TokenHolder> holder = MakeHolder(period);
    holder->SetServer(server);
    holder->StartRefreshTimer();

    ASSERT_TRUE(PumpUntil([&] { return Requests() >= 3; }));
    EXPECT_GE(Clock::now() - start, 3 * period);
    // Proves that the timer's own thread does not call the session: each request has to come from
    // the thread that pumps.
    for (const std::thread::id& thread : server->AccessTokenRequestThreads()) {
        EXPECT_EQ(std::this_thread::get_id(), thread);
    }
    EXPECT_GE(Count(zub::LogLevel::INFO, kElapsed), 3);
}

// Delays of 0 or less expire at once; the cancelled first wait logs nothing.
TEST_F(TokenHolderTest, NonPositiveDelayRequestsAtTheNextPump) {
    const struct {
        int64_t delay;
        const char* line;
    } cases[] = {
        {0, "Resetting access token refresh timer with delay: 0s"},
        {-5, "Resetting access token refresh timer with delay: -5s"},
        {std::numeric_limits<int64_t>::min(),
         "Resetting access token refresh timer with delay: -9223372036854775808s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        root->Clear();
        // A new session for each case restarts Requests at 0, so waiting for exactly 1 does not
        // pick up the previous case's request.
        server = std::make_shared<RecordingOverlayServer>();
        const std::unique_ptr<TokenHolder> holder = MakeHolder();
        holder->SetServer(server);
        holder->StartRefreshTimer();

        holder->ResetRefreshTimer(c.delay);
        ASSERT_TRUE(PumpUntil([&] { return Requests() == 1; }));
        // Compares the entire log, at all levels. Starting the timer must therefore add no line,
        // and neither may the default wait that the reset replaces.
        EXPECT_EQ(std::vector<std::string>({c.line, kElapsed}), root->GetTexts());
        EXPECT_EQ(std::this_thread::get_id(), server->AccessTokenRequestThreads().at(0));
    }
}

// The core's listener answers each failed request with the delay it names.
TEST_F(TokenHolderTest, EachFailureIsRetriedAfterItsDelay) {
    const std::unique_ptr<TokenHolder> holder = MakeHolder();
    holder->SetServer(server);
    holder->StartRefreshTimer();

    for (int failure = 1; failure <= 10; ++failure) {
        SCOPED_TRACE(failure);
        // Read before the reset, so the elapsed time can only be overestimated and the one-second
        // minimum holds even if the thread is delayed in between.
        const Clock::time_point reset = Clock::now();
        holder->ResetRefreshTimer(1);
        // An immediate pump shows that the delay is respected: in round 4, for example, the count
        // must still be 3 here and reach 4 only after the wait.
        pump.ProcessData();
        EXPECT_EQ(failure - 1, Requests());
        ASSERT_TRUE(PumpUntil([&] { return Requests() == failure; }));
        EXPECT_GE(Clock::now() - reset, std::chrono::seconds(1));
    }
    EXPECT_EQ(10, Count(zub::LogLevel::INFO, kElapsed));
    EXPECT_EQ(10u, server->AccessTokenRequestThreads().size());
}

TEST_F(TokenHolderTest, RefreshTwiceLeavesOnePendingWait) {
    const milliseconds period(300);
    const std::unique_ptr<TokenHolder> holder = MakeHolder(period);
    holder->SetServer(server);
    holder->StartRefreshTimer();

    holder->Refresh();
    holder->Refresh();
    // Nothing has been pumped yet, so both requests must have been sent directly from within
    // Refresh.
    EXPECT_EQ(2, Requests());

    ASSERT_TRUE(PumpUntil([&] { return Count(zub::LogLevel::INFO, kElapsed) >= 1; }));
    // Park the timer: a second wait still pending would fire anyway.
    holder->ResetRefreshTimer(std::numeric_limits<int64_t>::max());
    PumpFor(3 * period);
    EXPECT_EQ(1, Count(zub::LogLevel::INFO, kElapsed));
    // Two requests come from the direct calls and one from the single wait that elapsed.
    EXPECT_EQ(3, Requests());
}

// No session, or one already gone: an error, and the pending wait stays.
TEST_F(TokenHolderTest, RefreshWithoutSessionLeavesTheTimerAlone) {
    for (const bool sessionGone : {false, true}) {
        SCOPED_TRACE(sessionGone);
        root->Clear();
        const std::unique_ptr<TokenHolder> holder = MakeHolder();
        if (sessionGone) {
            // The temporary pointer is the session's only strong owner, so the session is gone
            // when this statement ends and the holder is left with an expired reference.
            holder->SetServer(std::make_shared<RecordingOverlayServer>());
        }
        holder->StartRefreshTimer();
        holder->ResetRefreshTimer(1);

        // The one-second wait armed above must survive this failed call. It then adds the second
        // error, so the final counts are one elapsed line and two errors.
        holder->Refresh();
        EXPECT_EQ(1, Count(zub::LogLevel::ERROR, kNoServer));
        // The elapsed wait's task finds no session either.
        EXPECT_TRUE(PumpUntil([&] {
            return Count(zub::LogLevel::INFO, kElapsed) == 1 && Count(zub::LogLevel::ERROR, kNoServer) == 2;
        }));
    }
}

TEST_F(TokenHolderTest, NeverStartedSendsNothing) {
    const milliseconds period(50);
    const std::unique_ptr<TokenHolder> holder = MakeHolder(period);
    holder->SetServer(server);
    // A zero delay would expire at once on a running timer, but a reset alone must not start one.
    // The scheduler count shows that no task was even queued.
    holder->ResetRefreshTimer(0);

    PumpFor(3 * period);
    EXPECT_EQ(0, Requests());
    EXPECT_EQ(0, scheduler.scheduled);
    EXPECT_EQ(0, Count(zub::LogLevel::INFO, kElapsed));
}

TEST_F(TokenHolderTest, DestroyedWithAWaitPendingOrATaskQueued) {
    {
        std::unique_ptr<TokenHolder> holder = MakeHolder();
        holder->SetServer(server);
        holder->StartRefreshTimer();
        holder->ResetRefreshTimer(1000);
        // The destructor has to cut the 1000-second wait short; if it waited for the expiry, the
        // test would hang here.
        holder.reset();
    }

    std::unique_ptr<TokenHolder> holder = MakeHolder();
    holder->SetServer(server);
    holder->StartRefreshTimer();
    holder->ResetRefreshTimer(0);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    // Sleeps without pumping, so the expired timer's task is queued but cannot run before the
    // holder is destroyed.
    while (scheduler.scheduled == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    // The counter spans both holders, so a value of 1 also shows that the first one queued nothing
    // while being destroyed.
    ASSERT_EQ(1, scheduler.scheduled);
    // The hand-over to the main thread ends its idle wait.
    EXPECT_EQ(1, scheduler.waking);
    holder.reset();

    // The task outlives its holder and must do nothing when it runs. The fixture keeps the session
    // alive, so a request sent by mistake would be counted.
    pump.ProcessData();
    EXPECT_EQ(0, Requests());
    EXPECT_EQ(0, Count(zub::LogLevel::ERROR, kNoServer));
}

// The listener owns the holder and the session owns the listener: the
// holder's weak hold on the session leaves no cycle.
TEST_F(TokenHolderTest, SessionListenerHolderFormNoCycle) {
    struct HoldingListener : testsupport::RecordingOverlayServerListener {
        explicit HoldingListener(std::shared_ptr<TokenHolder> h) : holder(std::move(h)) {}
        std::shared_ptr<TokenHolder> holder;
    };

    auto holder = std::make_shared<TokenHolder>(root, &scheduler);
    auto session = std::make_shared<RecordingOverlayServer>(std::make_shared<HoldingListener>(holder));
    holder->SetServer(session);
    holder->StartRefreshTimer();
    const std::weak_ptr<TokenHolder> weakHolder = holder;
    const std::weak_ptr<RecordingOverlayServer> weakSession = session;

    holder.reset();
    // Dropping the last session pointer frees the listener and, through it, the last pointer to
    // the holder, whose timer is still running. A strong pointer from holder to session would keep
    // all three alive.
    session.reset();
    EXPECT_TRUE(weakSession.expired());
    EXPECT_TRUE(weakHolder.expired());
}

}  // namespace
