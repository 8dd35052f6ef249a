#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <set>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/HeldShareClock.h"
#include "tests/support/LossReports.h"

namespace {

using testsupport::CaptureLoggerOutput;
using zub::CachingLoggerOutput;
using zub::LogLevel;

// Polls until done() holds; false after a guard time-out (30 s), which only
// keeps a broken test from hanging.
template <class Done>
bool Eventually(Done done) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= guard) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds the first entry it is given until the test opens the gate, then
// takes the delay for every entry; records everything. Any wait gives up
// after a guard time-out so a broken test fails instead of hanging.
class GatedOutput : public CaptureLoggerOutput {
public:
    explicit GatedOutput(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : CaptureLoggerOutput(LogLevel::TRACE, "Gated"), m_delay(delay) {}

    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        {
            std::unique_lock<std::mutex> lock(m_gateMutex);
            if (!m_entered) {
                m_entered = true;
                m_changed.notify_all();
                m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
            }
        }
        std::this_thread::sleep_for(m_delay);
        CaptureLoggerOutput::Log(entry, definition);
    }

    bool WaitUntilHolding() {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_entered; });
    }

    void Open() {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    const std::chrono::milliseconds m_delay;
    std::mutex m_gateMutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// Ordinary threads, counted, with a hook run when the owner starts joining.
class HookedThreadFactory : public zub::threading::IThreadFactory {
public:
    std::unique_ptr<zub::threading::IThread> SpawnThread(std::function<void()> function) const override {
        ++spawned;
        return std::make_unique<HookedThread>(m_factory.SpawnThread(std::move(function)), onJoin);
    }

    mutable std::atomic<int> spawned{0};
    std::function<void()> onJoin = [] {};

private:
    class HookedThread : public zub::threading::IThread {
    public:
        HookedThread(std::unique_ptr<zub::threading::IThread> thread, std::function<void()> onJoin)
            : m_thread(std::move(thread)), m_onJoin(std::move(onJoin)) {}
        void Join() override {
            m_onJoin();
            m_thread->Join();
        }
        bool Joinable() const override { return m_thread->Joinable(); }
        void Detach() override { m_thread->Detach(); }

    private:
        std::unique_ptr<zub::threading::IThread> m_thread;
        std::function<void()> m_onJoin;
    };

    zub::threading::DefaultThreadFactory m_factory;
};

class CachingLoggerOutputTest : public ::testing::Test {
protected:
    void Send(zub::ILoggerOutput& output, const std::string& message, LogLevel level = LogLevel::INFO) {
        output.Log(std::make_shared<const zub::LogEntry>(level, zub::Time(1), "root", "Comp", message, false),
                   definition);
    }

    zub::LoggingCoreDefinition definition{"app", "1.0", "host", "id"};
    HookedThreadFactory factory;
};

TEST_F(CachingLoggerOutputTest, MaximumHoldsOneMoreWhileTheWorkerIsBusy) {
    auto inner = std::make_shared<GatedOutput>();
    auto output = std::make_unique<CachingLoggerOutput>(factory, inner, true, 2, 0);
    auto share = std::make_shared<zub::LoggerOutputCoreShare>();  // outlives the output
    auto losses = std::make_shared<zub::OutputLosses>("cache");
    output->ShareWith(share, losses);
    ASSERT_TRUE(output->Initialize());
    Send(*output, "a");
    ASSERT_TRUE(inner->WaitUntilHolding());  // the worker has taken "a" and is stuck in it
    for (const char* message : {"b", "c", "d", "e", "f"}) {
        Send(*output, message);  // "d" is cached at a count of 2; "e" and "f" drop "b" and "c"
    }
    EXPECT_EQ(2u, output->GetDroppedCount());
    testsupport::ReportNowhere(losses);  // the notice tells of them
    inner->Open();
    ASSERT_TRUE(inner->WaitFor(5));
    output.reset();
    EXPECT_EQ((std::vector<std::string>{"a", "2 log entries dropped", "d", "e", "f"}), inner->GetMessages());
    EXPECT_EQ(LogLevel::WARNING, inner->GetEntries()[1]->GetLevel());
}

// A full cache drops what the core would: the oldest entry below Warning,
// else a new one below Warning, else the oldest.
TEST_F(CachingLoggerOutputTest, AFullCacheKeepsErrorsOverInfos) {
    auto inner = std::make_shared<GatedOutput>();
    auto output = std::make_unique<CachingLoggerOutput>(factory, inner, true, 2, 0);
    auto share = std::make_shared<zub::LoggerOutputCoreShare>();  // outlives the output
    auto losses = std::make_shared<zub::OutputLosses>("cache");
    output->ShareWith(share, losses);
    ASSERT_TRUE(output->Initialize());
    Send(*output, "a");
    ASSERT_TRUE(inner->WaitUntilHolding());
    // Cached E1 I1 E2; then I2 drops I1, E3 drops I2, I3 is dropped, E4
    // drops E1.
    for (const char* message : {"E1", "I1", "E2", "I2", "E3", "I3", "E4"}) {
        Send(*output, message, message[0] == 'E' ? LogLevel::ERROR : LogLevel::INFO);
    }
    EXPECT_EQ(4u, output->GetDroppedCount());
    testsupport::ReportNowhere(losses);
    inner->Open();
    ASSERT_TRUE(inner->WaitFor(5));
    output.reset();
    EXPECT_EQ((std::vector<std::string>{"a", "4 log entries dropped", "E2", "E3", "E4"}),
              inner->GetMessages());
}

// A burst into a cache in front of a 2 ms output: the full cache keeps the
// Errors and the newest Infos, and the flush on stop, which would take 20 s
// for the 10 001 entries cached, ends by its deadline; every entry reached
// the output or is counted.
TEST_F(CachingLoggerOutputTest, ABurstIntoASlowOutputIsBoundedAndCounted) {
    const unsigned long kMax = CachingLoggerOutput::DEFAULT_MAX_CACHED;
    const int kBurst = 20000;
    auto inner = std::make_shared<GatedOutput>(std::chrono::milliseconds(2));
    HookedThreadFactory hooked;
    hooked.onJoin = [inner] { inner->Open(); };
    auto output = std::make_unique<CachingLoggerOutput>(hooked, inner, true, kMax, 0);
    auto share = std::make_shared<zub::LoggerOutputCoreShare>();  // outlives the output
    auto losses = std::make_shared<zub::OutputLosses>("cache");
    output->ShareWith(share, losses);
    ASSERT_TRUE(output->Initialize());
    Send(*output, "held");
    ASSERT_TRUE(inner->WaitUntilHolding());
    std::vector<std::string> errors;
    std::vector<std::string> infos;
    std::vector<bool> isError;
    for (int i = 0; i < kBurst; ++i) {
        const bool error = i % 10 == 0;
        const std::string message = std::to_string(i);
        (error ? errors : infos).push_back(message);
        isError.push_back(error);
        Send(*output, message, error ? LogLevel::ERROR : LogLevel::INFO);
    }
    ASSERT_EQ(kBurst - (kMax + 1), output->GetDroppedCount());
    testsupport::ReportNowhere(losses);
    // What the cache holds, in order: every Error and the newest Infos.
    const int firstKeptInfo = std::stoi(infos[infos.size() - (kMax + 1 - errors.size())]);
    std::vector<std::string> kept;
    for (int i = 0; i < kBurst; ++i) {
        if (isError[i] || i >= firstKeptInfo) {
            kept.push_back(std::to_string(i));
        }
    }
    ASSERT_EQ(kMax + 1, kept.size());

    const auto start = std::chrono::steady_clock::now();
    output.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5));

    const std::vector<std::string> received = inner->GetMessages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ("held", received[0]);
    EXPECT_EQ(std::to_string(kBurst - (kMax + 1)) + " log entries dropped", received[1]);
    const std::vector<std::string> forwarded(received.begin() + 2, received.end());
    ASSERT_LT(forwarded.size(), kept.size());
    EXPECT_TRUE(std::equal(forwarded.begin(), forwarded.end(), kept.begin()));
    // Handed on or counted, each entry once.
    EXPECT_EQ(static_cast<uint64_t>(kBurst + 1), 1 + forwarded.size() + losses->Lost());
}

// Among a core's outputs, a cache counts its drops in the core's count, and
// its flush on stop keeps the core's stop deadline: released after it has
// passed, the cache hands on nothing more.
TEST_F(CachingLoggerOutputTest, ACoresCacheSharesItsDropCountAndStopDeadline) {
    auto inner = std::make_shared<GatedOutput>();
    HookedThreadFactory hooked;
    hooked.onJoin = [inner] { inner->Open(); };
    auto cache = std::make_shared<CachingLoggerOutput>(hooked, inner, true, 5, 0);
    ASSERT_TRUE(cache->Initialize());
    zub::threading::DefaultThreadFactory threads;
    auto core = std::make_shared<zub::LoggingCore>(threads, "app", "1.0", nullptr, "host", "id");
    core->ConfigureOutputs({cache});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    {
        zub::ContextLogger logger("Comp", root);
        logger.Info("held");
        ASSERT_TRUE(inner->WaitUntilHolding());
        for (int i = 0; i < 10; ++i) {
            logger.Info("%d", i);  // 6 cached, 4 dropped
        }
    }
    core->Stop();  // the final pass hands all ten to the cache
    EXPECT_EQ(4u, core->GetDroppedCount());
    std::this_thread::sleep_for(zub::LoggingCore::STOP_HAND_OUT_TIME + std::chrono::milliseconds(200));
    core->ReleaseAllOutputs();
    cache.reset();
    EXPECT_EQ(std::vector<std::string>{"held"}, inner->GetMessages());
    EXPECT_EQ(10u, core->GetDroppedCount());  // the 6 cut off too
}

// With the worker idle, nine entries wait in the cache; the tenth wakes the
// worker, which forwards all ten in order. (A worker that has not yet come
// to its wait takes what it finds, and the rest below the threshold waits.)
TEST_F(CachingLoggerOutputTest, WakeThresholdBringsTheWholeBatch) {
    auto inner = std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE, "Capture");
    CachingLoggerOutput output(factory, inner, false, 0, 10);
    ASSERT_TRUE(output.Initialize());
    ASSERT_TRUE(Eventually([&] { return output.WorkerWaits(); }));
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) {
        Send(output, std::to_string(i));
        expected.push_back(std::to_string(i));
    }
    ASSERT_TRUE(inner->WaitFor(10));
    EXPECT_EQ(expected, inner->GetMessages());
}

TEST_F(CachingLoggerOutputTest, DestructionFlushesOnlyWhenAsked) {
    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "flush on stop" : "no flush on stop");
        auto inner = std::make_shared<GatedOutput>();
        HookedThreadFactory hooked;
        // The stop flag is set before the join, so the worker is let go only
        // once the stop has been asked for.
        hooked.onJoin = [inner] { inner->Open(); };
        auto output = std::make_unique<CachingLoggerOutput>(hooked, inner, flush, 0, 0);
        ASSERT_TRUE(output->Initialize());
        Send(*output, "a");
        ASSERT_TRUE(inner->WaitUntilHolding());
        Send(*output, "b");
        Send(*output, "c");
        output.reset();
        const std::vector<std::string> expected =
            flush ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"a"};
        EXPECT_EQ(expected, inner->GetMessages());
    }
}

TEST_F(CachingLoggerOutputTest, UninitialisedOrFailedOutputStartsNoThread) {
    auto inner = std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE, "Capture");
    auto output = std::make_unique<CachingLoggerOutput>(factory, inner, true, 0, 0);
    Send(*output, "cached, never forwarded");
    output.reset();
    EXPECT_EQ(0, factory.spawned.load());
    EXPECT_TRUE(inner->GetEntries().empty());
    EXPECT_EQ(1, inner.use_count());  // released by the destructor

    class FailingOutput : public CaptureLoggerOutput {
    public:
        bool Initialize() override { return false; }
    };
    auto failing = std::make_shared<FailingOutput>();
    output = std::make_unique<CachingLoggerOutput>(factory, failing, true, 0, 0);
    EXPECT_FALSE(output->Initialize());
    Send(*output, "x");
    output.reset();
    EXPECT_EQ(0, factory.spawned.load());
    EXPECT_TRUE(failing->GetEntries().empty());
}

TEST_F(CachingLoggerOutputTest, WorkerSurvivesInnerExceptions) {
    class ThrowingOutput : public CaptureLoggerOutput {
    public:
        ThrowingOutput() : CaptureLoggerOutput(LogLevel::WARNING, "Throwing") {}
        void Log(const std::shared_ptr<const zub::LogEntry>& entry,
                 const zub::LoggingCoreDefinition& definition) override {
            if (entry->GetMessage() == "boom") {
                throw std::runtime_error("boom");
            }
            CaptureLoggerOutput::Log(entry, definition);
        }
    };
    auto inner = std::make_shared<ThrowingOutput>();
    CachingLoggerOutput output(factory, inner, false, 0, 0);
    // Cached before the worker exists, forwarded once it runs.
    Send(output, "before");
    Send(output, "boom");
    ASSERT_TRUE(output.Initialize());
    ASSERT_TRUE(output.Initialize());
    EXPECT_EQ(1, factory.spawned.load());
    Send(output, "boom");
    Send(output, "after");
    ASSERT_TRUE(inner->WaitFor(2));
    EXPECT_EQ((std::vector<std::string>{"before", "after"}), inner->GetMessages());

    EXPECT_EQ(LogLevel::WARNING, output.GetLevel());
    EXPECT_EQ(nullptr, output.GetLoggingFilter());
    EXPECT_EQ(inner, output.GetInnerOutput());
}

TEST_F(CachingLoggerOutputTest, SignatureFollowsEverySetting) {
    auto inner = std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE, "Inner");
    auto other = std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE, "Other");
    const std::string base = CachingLoggerOutput(factory, inner, true, 5, 3).GetSignature();
    EXPECT_EQ("CachingLoggerOutput:(1,5,3,(Inner))", base);
    EXPECT_EQ(base, CachingLoggerOutput(factory, inner, true, 5, 3).GetSignature());
    for (const std::string& changed : {CachingLoggerOutput(factory, inner, false, 5, 3).GetSignature(),
                                       CachingLoggerOutput(factory, inner, true, 6, 3).GetSignature(),
                                       CachingLoggerOutput(factory, inner, true, 5, 4).GetSignature(),
                                       CachingLoggerOutput(factory, other, true, 5, 3).GetSignature()}) {
        EXPECT_NE(base, changed);
    }
    EXPECT_EQ(10000u, CachingLoggerOutput::DEFAULT_MAX_CACHED);
}

// Blocks in its first Log until the core's stop deadline has passed on the
// share's clock, as a TLS output's wait does; notes then whether every
// cache had been told of the stop.
class StopBoundOutput : public testsupport::ShareKeeping<CaptureLoggerOutput> {
public:
    explicit StopBoundOutput(const std::vector<std::shared_ptr<CachingLoggerOutput>>& caches)
        : m_caches(caches) {}

    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        if (!holding.exchange(true)) {
            const std::shared_ptr<zub::LoggerOutputCoreShare> share = GetShare();
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!share->StopDue() && std::chrono::steady_clock::now() < guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            releasedByDeadline = share->StopDue();
            everyCacheStopped = std::all_of(m_caches.begin(), m_caches.end(), [](const auto& cache) {
                return cache->StopRequested();
            });
            released = true;
        }
        CaptureLoggerOutput::Log(entry, definition);
    }

    std::atomic<bool> holding{false};
    std::atomic<bool> releasedByDeadline{false};
    std::atomic<bool> everyCacheStopped{false};
    std::atomic<bool> released{false};

private:
    const std::vector<std::shared_ptr<CachingLoggerOutput>>& m_caches;
};

// Three caches whose workers are held inside their inner outputs: the
// core's stop reaches every cache before any inner wait ends, and each wait
// ends at the shared deadline; what the deadline cut off is counted.
TEST_F(CachingLoggerOutputTest, TheCoresStopReachesEveryCacheBeforeAnyWaitEnds) {
    std::vector<std::shared_ptr<CachingLoggerOutput>> caches;
    std::vector<std::shared_ptr<StopBoundOutput>> inners;
    std::set<std::shared_ptr<zub::ILoggerOutput>> outputs;
    for (int i = 0; i < 3; ++i) {
        inners.push_back(std::make_shared<StopBoundOutput>(caches));
        caches.push_back(std::make_shared<CachingLoggerOutput>(factory, inners.back(), true, 0, 0));
        ASSERT_TRUE(caches.back()->Initialize());
        outputs.insert(caches.back());
    }
    zub::threading::DefaultThreadFactory threads;
    auto core = std::make_shared<zub::LoggingCore>(threads, "app", "1.0", nullptr, "host", "id");
    core->ConfigureOutputs(outputs);
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    {
        zub::ContextLogger logger("Comp", root);
        logger.Info("held");
        for (const auto& inner : inners) {
            ASSERT_TRUE(Eventually([&] { return inner->holding.load(); }));
        }
        // The share is the core's: its clock is held from now on.
        inners[0]->GetShare()->now = &testsupport::HeldShareClock::Now;
        logger.Info("cut 1");
        logger.Info("cut 2");
    }
    core->Stop();
    for (const auto& inner : inners) {
        EXPECT_TRUE(inner->GetMessages().empty());  // the clock has not reached the deadline
    }
    testsupport::HeldShareClock::Advance(zub::LoggingCore::STOP_HAND_OUT_TIME);
    for (const auto& inner : inners) {
        ASSERT_TRUE(Eventually([&] { return inner->released.load(); }));
    }
    core->ReleaseAllOutputs();
    outputs.clear();
    caches.clear();
    for (const auto& inner : inners) {
        EXPECT_TRUE(inner->releasedByDeadline);
        EXPECT_TRUE(inner->everyCacheStopped);
        EXPECT_EQ(std::vector<std::string>{"held"}, inner->GetMessages());
    }
    EXPECT_EQ(6u, core->GetDroppedCount());
}

}  // namespace
