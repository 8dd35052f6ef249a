/*
 * Drives the logging core through real dispatch threads and checks what reaches its outputs.
 * Loggers made on a root put entries into the core's bounded queue, and a dispatch thread hands
 * them to the configured outputs, so the tests wait on an output or end the core before they read
 * results. The small output classes hold, delay, throw or drop references inside Log to bring the
 * dispatch thread to a known point. Checks cover order, level calculation, drops when the queue is
 * full, wake-ups and how a stop accounts for entries it could not hand out.
 */
#include "ZubUtils/logging/LoggingCore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/random/Random.h"
#include "ZubUtils/string/SystemInfo.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/FakeClock.h"
#include "tests/support/HeldShareClock.h"

namespace {

using testsupport::CaptureLoggerOutput;
using zub::ContextLogger;
using zub::LogLevel;
using OutputSet = std::set<std::shared_ptr<zub::ILoggerOutput>>;

class LoggingCoreTest : public ::testing::Test {
protected:
    // Leaves the queue bound at the constructor's default. Tests that need a small queue call the
    // constructor themselves and pass the bound as the last argument.
    std::shared_ptr<zub::LoggingCore> MakeCore(const std::string& host = "host",
                                               const std::string& id = "id") {
        return std::make_shared<zub::LoggingCore>(factory, "app", "1.0", std::make_shared<zub::Random>(),
                                                  host, id);
    }

    // As a fixture member it outlives the cores that the test bodies hold as locals.
    zub::threading::DefaultThreadFactory factory;
};

// The messages are read without waiting on the capture, so the test passes only if the core's end
// hands out the queue first. The comparison is exact, so a dropped or reordered entry among the
// 2000 would show.
TEST_F(LoggingCoreTest, OrderAndFlushOnDestruction) {
    auto capture = std::make_shared<CaptureLoggerOutput>(LogLevel::DEBUG);
    auto core = MakeCore();
    core->ConfigureOutputs({capture});
    EXPECT_EQ(OutputSet{capture}, core->GetOutputs());
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    std::vector<std::string> expected;
    for (int i = 0; i < 2000; ++i) {
        logger.Info("%d", i);
        expected.push_back(std::to_string(i));
    }
    // The capture's level is DEBUG, so this entry must be missing from the expected list.
    logger.Trace("below every output");
    core.reset();  // hands out everything queued before returning
    EXPECT_EQ(expected, capture->GetMessages());
}

// Entries of different threads may interleave freely; what is checked is that the numbers of one
// writer arrive as 0, 1, 2 and so on, without gaps or repeats.
TEST_F(LoggingCoreTest, EntriesOfFourThreadsAllArriveInTheirOrder) {
    auto capture = std::make_shared<CaptureLoggerOutput>();
    auto core = MakeCore();
    core->ConfigureOutputs({capture});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    const int perThread = 500;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            ContextLogger logger("Writer" + std::to_string(t), root);
            for (int i = 0; i < perThread; ++i) {
                logger.Info("%d", i);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Joining the writers shows that the entries were written, not that the dispatch thread has
    // handed them out, hence the wait for 4 * 500 = 2000.
    ASSERT_TRUE(capture->WaitFor(4 * perThread));
    int next[4] = {0, 0, 0, 0};
    for (const auto& entry : capture->GetEntries()) {
        // The writer's index is the last character of its class name: "Writer2" gives '2' - '0' =
        // 2. This works for at most ten writers.
        const int t = entry->GetClassName().back() - '0';
        // next[t] is the number due from writer t. The assertion ends the test at the first
        // mismatch, before a wrong count could confuse the checks that follow.
        ASSERT_EQ(std::to_string(next[t]), entry->GetMessage()) << entry->GetClassName();
        ++next[t];
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(perThread, next[t]);
    }
}

TEST_F(LoggingCoreTest, EntryFieldsAndDefinition) {
    // Declared before the core, which gets its address, so that it is destroyed after the core.
    testsupport::FakeClock clock;
    auto capture = std::make_shared<CaptureLoggerOutput>();
    auto core = MakeCore("", "");
    core->SetTimeProvider(&clock);
    core->ConfigureOutputs({capture});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);

    clock.now = 1570194309000000ull;
    logger.Info("whole second");
    // The clock moves on while the first entry may still be queued. That entry must keep the
    // earlier time, so the time has to be taken in the logging call and not at hand-out.
    clock.now = 1570194309000250ull;
    // \xC3 opens a two-byte UTF-8 sequence but a space follows, and \x80 is a continuation byte
    // with nothing before it. Either one is replaced by U+FFFD, the bytes EF BF BD, and the text
    // around them stays.
    logger.Warning("bad \xC3 text \x80");
    logger.Raw("raw");
    // Three calls make four entries: a raw text without a line end is followed by an entry of its
    // own holding "\n".
    ASSERT_TRUE(capture->WaitFor(4));
    const auto entries = capture->GetEntries();
    EXPECT_EQ("2019-10-04T13:05:09+00:00", entries[0]->GetTimeText());
    EXPECT_EQ(1570194309000000ull, entries[0]->GetTime().GetMicroseconds());
    // The fraction is written with six digits when it isn't zero, so 250 microseconds become
    // .000250; the whole second above has no fraction at all.
    EXPECT_EQ("2019-10-04T13:05:09.000250+00:00", entries[1]->GetTimeText());
    EXPECT_EQ("bad \xEF\xBF\xBD text \xEF\xBF\xBD", entries[1]->GetMessage());
    EXPECT_EQ(LogLevel::DEBUG, entries[2]->GetLevel());
    EXPECT_TRUE(entries[2]->IsRaw());
    EXPECT_EQ("\n", entries[3]->GetMessage());

    EXPECT_EQ(zub::SystemInfo::GetHostname(), capture->GetLastHostName());
    const std::string id = capture->GetLastInstanceId();
    EXPECT_EQ(8u, id.size());
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789abcdef")) << id;
    EXPECT_NE("ffffffff", capture->GetLastInstanceId());
    EXPECT_EQ("app", core->GetDefinition().GetAppName());
    EXPECT_EQ("1.0", core->GetDefinition().GetAppVersion());

    auto given = MakeCore("h", "inst");
    EXPECT_EQ("h", given->GetDefinition().GetHostName());
    EXPECT_EQ("inst", given->GetDefinition().GetInstanceId());
}

// Raw entries count as DEBUG, so the INFO output gets "i" alone while the TRACE output gets all
// three entries. "r\n" already ends its line and therefore stays one entry.
TEST_F(LoggingCoreTest, OutputLevelsAndReleasedOutputs) {
    auto info = std::make_shared<CaptureLoggerOutput>(LogLevel::INFO);
    auto trace = std::make_shared<CaptureLoggerOutput>(LogLevel::TRACE);
    auto core = MakeCore();
    core->ConfigureOutputs({info, trace});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    logger.Trace("t");
    logger.Raw("r\n");
    logger.Info("i");
    ASSERT_TRUE(trace->WaitFor(3));
    core->ReleaseAllOutputs();
    EXPECT_TRUE(core->GetOutputs().empty());
    // Without outputs the calculated level is FATAL, not off. The Fatal call below therefore
    // passes the logger's level check and finds no output to go to.
    EXPECT_EQ(LogLevel::FATAL, core->CalculateLogLevelForClassName("Comp"));
    logger.Fatal("nobody");
    core.reset();
    EXPECT_EQ(std::vector<std::string>{"i"}, info->GetMessages());
    EXPECT_EQ((std::vector<std::string>{"t", "r\n", "i"}), trace->GetMessages());
}

// An output with a filter of its own, like a filtering wrapper.
class FilteredCapture : public CaptureLoggerOutput {
public:
    FilteredCapture(LogLevel level, std::shared_ptr<zub::LoggingFilter> filter)
        : CaptureLoggerOutput(level), m_filter(std::move(filter)) {}
    // Hands out the same filter object that MakeOutput filled, which is where the level
    // calculation finds the criteria.
    std::shared_ptr<zub::LoggingFilter> GetLoggingFilter() const override { return m_filter; }

private:
    std::shared_ptr<zub::LoggingFilter> m_filter;
};

// One filter rule. Both texts are patterns that must match the whole class name or message, and an
// empty message pattern matches any message.
struct Criterion {
    std::string className;
    std::string message;
    bool positive;
};

struct OutputSpec {
    LogLevel level;
    std::vector<Criterion> criteria;  // none: no filter
};

// A spec without criteria gives a plain capture, so the table also covers outputs that have no
// filter of their own. The expectation on AddCriteria shows a mistyped pattern here rather than as
// a puzzling wrong level later.
std::shared_ptr<zub::ILoggerOutput> MakeOutput(const OutputSpec& spec) {
    if (spec.criteria.empty()) {
        return std::make_shared<CaptureLoggerOutput>(spec.level);
    }
    auto filter = std::make_shared<zub::LoggingFilter>();
    for (const Criterion& c : spec.criteria) {
        EXPECT_TRUE(filter->AddCriteria(c.className, c.message, c.positive));
    }
    return std::make_shared<FilteredCapture>(spec.level, filter);
}

// The rules behind the table: a class is off if a negative criterion for any message matches it in
// every output; otherwise the lowest level of the outputs counts, and a matching positive
// criterion lowers an output to TRACE. An output that excludes the class still adds its level:
// with INFO excluding "Net.*" beside a plain WARNING, NetSocket gets INFO. A negative criterion
// with a message pattern can't switch a class off, since other messages may pass.
TEST_F(LoggingCoreTest, LevelCalculationTable) {
    const LogLevel OFF = zub::LOG_LEVEL_OFF;
    struct Case {
        const char* name;
        std::vector<OutputSpec> outputs;
        LogLevel net;    // a logger named "NetSocket"
        LogLevel other;  // a logger named "Other"
    };
    const std::vector<Case> cases = {
        {"no outputs", {}, LogLevel::FATAL, LogLevel::FATAL},
        {"lowest output level",
         {{LogLevel::WARNING, {}}, {LogLevel::INFO, {}}},
         LogLevel::INFO,
         LogLevel::INFO},
        {"positive lowers to TRACE",
         {{LogLevel::ERROR, {{"Net.*", "", true}}}},
         LogLevel::TRACE,
         LogLevel::ERROR},
        {"positive patterns match whole names",
         {{LogLevel::ERROR, {{"Net", "", true}}}},
         LogLevel::ERROR,
         LogLevel::ERROR},
        {"negative in the only output", {{LogLevel::INFO, {{"Net.*", "", false}}}}, OFF, LogLevel::INFO},
        {"negative in one of two outputs",
         {{LogLevel::INFO, {{"Net.*", "", false}}}, {LogLevel::WARNING, {}}},
         LogLevel::INFO,
         LogLevel::INFO},
        {"negative in both outputs",
         {{LogLevel::INFO, {{"Net.*", "", false}}}, {LogLevel::DEBUG, {{"NetSocket", "", false}}}},
         OFF,
         LogLevel::DEBUG},
        {"negative with a message pattern",
         {{LogLevel::INFO, {{"Net.*", "x.*", false}}}},
         LogLevel::INFO,
         LogLevel::INFO},
        {"negative wins over positive",
         {{LogLevel::INFO, {{"Net.*", "", true}, {"Net.*", "", false}}}},
         OFF,
         LogLevel::INFO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto core = MakeCore();
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        // Made before the outputs are configured, to show below that an existing logger takes over
        // the new level just as a new one does.
        ContextLogger before("NetSocket", root);
        EXPECT_FALSE(before.ShouldLog(LogLevel::ERROR));  // FATAL until the first configuration
        EXPECT_TRUE(before.ShouldLog(LogLevel::FATAL));
        OutputSet outputs;
        for (const OutputSpec& spec : c.outputs) {
            outputs.insert(MakeOutput(spec));
        }
        core->ConfigureOutputs(outputs);
        ContextLogger after("NetSocket", root);
        ContextLogger other("Other", root);
        EXPECT_EQ(c.net, core->CalculateLogLevelForClassName("NetSocket"));
        EXPECT_EQ(c.other, core->CalculateLogLevelForClassName("Other"));
        for (const ContextLogger* logger : {&before, &after}) {
            // Runs through the levels from TRACE (0) to FATAL (5). A logger should accept exactly
            // those at or above the calculated level.
            for (int level = 0; level <= 5; ++level) {
                EXPECT_EQ(static_cast<int>(c.net) <= level, logger->ShouldLog(static_cast<LogLevel>(level)));
            }
        }
        // 3 is WARNING as a number. Where the expected level is ERROR, for example, the comparison
        // is false and the logger must refuse.
        EXPECT_EQ(static_cast<int>(c.other) <= 3, other.ShouldLog(LogLevel::WARNING));
    }
}

// Throws on each call, in turn a std::runtime_error and an int. The int isn't derived from
// std::exception, so a handler for that type alone would let it escape from the dispatch thread.
class ThrowingOutput : public zub::AbstractLoggerOutput {
public:
    ThrowingOutput() : AbstractLoggerOutput(LogLevel::TRACE) {}
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        (void)entry, (void)definition;
        ++calls;
        if (calls % 2 == 0) {
            throw 42;
        }
        throw std::runtime_error("output broke");
    }
    bool Initialize() override { return true; }
    // Atomic because the dispatch thread counts while the test thread reads.
    std::atomic<int> calls{0};
};

// The outputs sit in a set ordered by pointer, so the thrower may come before or after the
// capture; the result must be the same both ways.
TEST_F(LoggingCoreTest, ThrowingOutputDoesNotStopOthers) {
    auto thrower = std::make_shared<ThrowingOutput>();
    auto capture = std::make_shared<CaptureLoggerOutput>();
    auto core = MakeCore();
    core->ConfigureOutputs({thrower, capture});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    EXPECT_NO_THROW({
        logger.Info("a");
        logger.Info("b");
        logger.Info("c");
    });
    ASSERT_TRUE(capture->WaitFor(3));
    // The capture's third entry doesn't prove that the thrower has had its third call. Ending the
    // core first settles the count read below.
    core.reset();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), capture->GetMessages());
    // Three calls mean that an output which has thrown still gets the later entries.
    EXPECT_EQ(3, thrower->calls.load());
}

// Passes entries on to a capture; the first entry (and, while slow, every
// entry) waits: until Open, or for the delay.
class GateOutput : public zub::AbstractLoggerOutput {
public:
    // A delay of zero selects the gate; any positive delay selects sleeping, and then WaitHeld and
    // Open have no part to play.
    explicit GateOutput(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : AbstractLoggerOutput(LogLevel::TRACE), m_delay(delay) {}
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        // Counted before any waiting, so WaitIdle also sees an entry that is still asleep or held
        // at the gate.
        ++m_inside;
        if (m_delay.count() > 0) {
            std::this_thread::sleep_for(m_delay);
        } else {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            // The wait gives up the mutex, which lets WaitHeld and Open take it. m_open is not set
            // back, so later entries pass without stopping.
            m_changed.wait(lock, [this] { return m_open; });
        }
        capture.Log(entry, definition);
        // Counted down after the capture has the entry, so once WaitIdle sees zero, an entry it
        // waited for can be read from the capture.
        --m_inside;
    }
    bool Initialize() override { return true; }
    // Waits until no entry is being handed to this output.
    bool WaitIdle() const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_inside.load() != 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until an entry is held at the gate.
    bool WaitHeld() {
        // m_held stays set after the first entry, so a call that comes later than the entry
        // returns at once.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    CaptureLoggerOutput capture;

private:
    const std::chrono::milliseconds m_delay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
    std::atomic<int> m_inside{0};
};

// While a thread holds DeferredWakeUps, its entries leave a sleeping
// dispatch thread asleep until the outermost holder ends; a queue at half
// its bound wakes it at once, and so does another thread's entry.
TEST_F(LoggingCoreTest, DeferredWakeUpsWakeTheSleepingThreadWhenTheOutermostHolderEnds) {
    auto capture = std::make_shared<CaptureLoggerOutput>(LogLevel::DEBUG);
    // The bound of 8 puts half the bound at 4 queued entries, the number the second part below
    // relies on.
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", 8);
    core->ConfigureOutputs({capture});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    // Polls for up to 30 seconds. The wake-up counts compared below mean something only if the
    // dispatch thread is asleep when the entries are written.
    const auto asleep = [&] {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!core->DispatchSleeps() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return core->DispatchSleeps();
    };

    ASSERT_TRUE(asleep());
    uint64_t wakes = core->GetWakeUpCount();
    {
        zub::LoggingCore::DeferredWakeUps outer;
        {
            zub::LoggingCore::DeferredWakeUps inner;
            logger.Info("first");
        }
        logger.Info("second");
        EXPECT_EQ(wakes, core->GetWakeUpCount());
    }
    // Two entries and two nested holders cost one wake-up, given when the outer holder ends; the
    // end of the inner one gave none.
    EXPECT_EQ(wakes + 1, core->GetWakeUpCount());
    ASSERT_TRUE(capture->WaitFor(2));

    ASSERT_TRUE(asleep());
    wakes = core->GetWakeUpCount();
    {
        zub::LoggingCore::DeferredWakeUps held;
        // Three queued entries stay below half of 8, and the fourth reaches it and wakes the
        // thread while the holder still lives.
        for (int i = 0; i < 3; ++i) {
            logger.Info("%d", i);
        }
        EXPECT_EQ(wakes, core->GetWakeUpCount());
        logger.Info("half the bound");
        EXPECT_EQ(wakes + 1, core->GetWakeUpCount());
    }
    EXPECT_EQ(wakes + 1, core->GetWakeUpCount());  // nothing left owed
    // The capture counts from the start of the test: 2 entries from the first part and 4 from this
    // one.
    ASSERT_TRUE(capture->WaitFor(6));

    ASSERT_TRUE(asleep());
    wakes = core->GetWakeUpCount();
    {
        zub::LoggingCore::DeferredWakeUps held;
        // Deferring applies to the holder's own thread. The new thread holds nothing, so its entry
        // wakes the dispatch thread at once; the join makes sure of that before the count is read.
        std::thread([&] { logger.Info("another thread"); }).join();
        EXPECT_EQ(wakes + 1, core->GetWakeUpCount());
    }
    ASSERT_TRUE(capture->WaitFor(7));
    EXPECT_EQ(0u, core->GetDroppedCount());
}

TEST_F(LoggingCoreTest, AFullQueueDropsTheOldestBelowWarningFirstAndSaysHowMany) {
    auto gate = std::make_shared<GateOutput>();
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", 5);
    core->ConfigureOutputs({gate});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    logger.Info("held");
    // The dispatch thread must have taken "held" out of the queue first. Otherwise it would fill
    // one of the 5 places and shift every drop that follows.
    ASSERT_TRUE(gate->WaitHeld());
    // Queued: I1 W1 I2 I3 W2; then each entry drops the oldest below
    // Warning, and W6, with none left, the oldest Warning.
    for (const char* text : {"I1", "W1", "I2", "I3", "W2", "I4", "I5", "I6", "W3", "W4", "W5", "W6"}) {
        if (text[0] == 'W') {
            logger.Warning("%s", text);
        } else {
            logger.Info("%s", text);
        }
    }
    // I4, I5 and I6 push out I1, I2 and I3; W3, W4 and W5 push out I4, I5 and I6. That leaves W1
    // to W5, so W6 pushes out W1: 6 + 1 = 7.
    EXPECT_EQ(7u, core->GetDroppedCount());
    gate->Open();
    ASSERT_TRUE(gate->capture.WaitFor(7));
    // The notice comes ahead of the entries that survived, at the place where the lost ones would
    // have been.
    EXPECT_EQ((std::vector<std::string>{"held", "7 log entries dropped", "W2", "W3", "W4", "W5", "W6"}),
              gate->capture.GetMessages());
    const auto notice = gate->capture.GetEntries()[1];
    EXPECT_EQ(LogLevel::WARNING, notice->GetLevel());
    EXPECT_EQ("LoggingCore", notice->GetClassName());

    // With room again, nothing more is dropped or reported.
    logger.Info("after");
    core.reset();
    EXPECT_EQ("after", gate->capture.GetMessages().back());
    // The 7 messages from before plus "after". A second notice would make it 9.
    EXPECT_EQ(8u, gate->capture.GetMessages().size());
}

// Fills a queue of 3 with errors and checks that a less important newcomer can't push one of them
// out.
TEST_F(LoggingCoreTest, AnEntryBelowWarningMeetingAFullQueueOfErrorsIsItselfDropped) {
    auto gate = std::make_shared<GateOutput>();
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", 3);
    core->ConfigureOutputs({gate});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    logger.Info("held");
    ASSERT_TRUE(gate->WaitHeld());
    logger.Error("E1");
    logger.Error("E2");
    logger.Error("E3");
    logger.Info("I1");  // nothing below Warning to drop: I1 goes
    EXPECT_EQ(1u, core->GetDroppedCount());
    gate->Open();
    // "held", the notice and the three errors make 5.
    ASSERT_TRUE(gate->capture.WaitFor(5));
    EXPECT_EQ((std::vector<std::string>{"held", "1 log entries dropped", "E1", "E2", "E3"}),
              gate->capture.GetMessages());
}

// Runs a function of the test's on the dispatch thread, inside the first Log.
class FirstEntryOutput : public zub::AbstractLoggerOutput {
public:
    explicit FirstEntryOutput(std::function<void()> onFirst)
        : AbstractLoggerOutput(LogLevel::TRACE), m_onFirst(std::move(onFirst)) {}
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        // The function is swapped out before it runs, so later entries find m_onFirst empty. The
        // entry that set it off reaches the capture after the function returns.
        if (m_onFirst) {
            std::function<void()> once;
            once.swap(m_onFirst);
            once();
        }
        capture.Log(entry, definition);
    }
    bool Initialize() override { return true; }
    CaptureLoggerOutput capture;

private:
    std::function<void()> m_onFirst;
};

// Entries dropped after the last batch was taken are still reported, by the
// stop's final pass.
TEST_F(LoggingCoreTest, DropsJustBeforeTheStopAreReported) {
    // The function captures both pointers by reference, because the output has to exist before the
    // core it is given to. They are filled in before the first entry can run it.
    std::shared_ptr<zub::LoggingCore> core;
    std::shared_ptr<zub::LoggerRoot> root;
    auto output = std::make_shared<FirstEntryOutput>([&] {
        ContextLogger logger("Comp", root);
        logger.Warning("W1");
        logger.Warning("W2");
        logger.Warning("W3");  // one too many
        core->Stop();          // on the dispatch thread: returns at once
    });
    core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", 2);
    core->ConfigureOutputs({output});
    root = std::make_shared<zub::LoggerRoot>(core, "root");
    ContextLogger logger("Comp", root);
    logger.Info("first");
    ASSERT_TRUE(output->capture.WaitFor(4));
    // With a bound of 2, W3 pushes out W1, the oldest Warning. "first" was already with the
    // output, so it arrives ahead of the notice.
    EXPECT_EQ((std::vector<std::string>{"first", "1 log entries dropped", "W2", "W3"}),
              output->capture.GetMessages());
    EXPECT_EQ(1u, core->GetDroppedCount());
}

// Writes ten times what the queue holds to an output that is stuck or takes 50 ms per entry. Stop
// must come back near its time limit, and each entry must be accounted for.
TEST_F(LoggingCoreTest, TheStopHandsOutForABoundedTimeAndCountsTheRest) {
    const size_t kBound = 100;
    const size_t kWritten = 1000;
    struct Case {
        const char* name;
        std::chrono::milliseconds delay;  // 0: held at the gate until the end
    };
    for (const Case& c : {Case{"blocked", std::chrono::milliseconds(0)}, Case{"slow", std::chrono::milliseconds(50)}}) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<GateOutput>(c.delay);
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", kBound);
        core->ConfigureOutputs({gate});
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        {
            ContextLogger logger("Comp", root);
            logger.Info("first");
            if (c.delay.count() == 0) {
                // Makes sure that "first" is at the gate and out of the queue, since the sum below
                // counts it as handed out.
                ASSERT_TRUE(gate->WaitHeld());
            }
            for (size_t i = 1; i < kWritten; ++i) {
                logger.Info("%zu", i);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        core->Stop();
        const auto took = std::chrono::steady_clock::now() - start;
        // The extra 500 ms leave room for thread scheduling; the limit itself is the core's
        // constant.
        EXPECT_LT(took, zub::LoggingCore::STOP_HAND_OUT_TIME + std::chrono::milliseconds(500));
        // An entry the slow output still had when the stop gave up is handed
        // out all the same.
        if (c.delay.count() > 0) {
            ASSERT_TRUE(gate->WaitIdle());
        }
        // Every entry is either handed out or counted, none twice (the
        // core's own notice of the drops aside).
        size_t handedOut = c.delay.count() == 0 ? 1 : 0;
        // In the blocked case the count starts at 1 for "first", which the output has but the
        // capture doesn't, as the gate is still closed.
        for (const auto& entry : gate->capture.GetEntries()) {
            handedOut += entry->GetClassName() == "Comp" ? 1 : 0;
        }
        EXPECT_EQ(kWritten, handedOut + core->GetDroppedCount());
        // At most the 100 queued entries and the one at the output can escape being dropped: 1000
        // - 100 - 1 = 899.
        EXPECT_GE(core->GetDroppedCount(), kWritten - kBound - 1);
        gate->Open();  // a held thread ends on its own
        root.reset();
        core.reset();
    }
}

// Drops the last reference to the core from inside Log, on the dispatch
// thread; signals when it is itself destroyed.
class CoreDroppingOutput : public zub::AbstractLoggerOutput {
public:
    // The mutex, condition and flag belong to the test, because the signal given in the destructor
    // has to outlast this object.
    CoreDroppingOutput(std::mutex& mutex, std::condition_variable& changed, bool& destroyed)
        : AbstractLoggerOutput(LogLevel::TRACE), m_mutex(mutex), m_changed(changed), m_destroyed(destroyed) {}
    ~CoreDroppingOutput() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_destroyed = true;
        // Notifying with the mutex held keeps the waiting test from going on and destroying the
        // condition while this call still uses it.
        m_changed.notify_all();
    }
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        (void)entry, (void)definition;
        std::shared_ptr<zub::LoggingCore> last;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            last.swap(core);
        }
        // Done with the mutex free: the destructor above takes the same mutex, which is not
        // recursive, so ending an output under the lock would block forever.
        last.reset();
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped = true;
        m_changed.notify_all();
    }
    bool Initialize() override { return true; }
    std::shared_ptr<zub::LoggingCore> core;
    bool dropped = false;

private:
    std::mutex& m_mutex;
    std::condition_variable& m_changed;
    bool& m_destroyed;
};

TEST_F(LoggingCoreTest, LastReferenceDroppedOnDispatchThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    {
        auto output = std::make_shared<CoreDroppingOutput>(mutex, changed, destroyed);
        auto core = MakeCore();
        core->ConfigureOutputs({output});
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        {
            std::lock_guard<std::mutex> lock(mutex);
            output->core = core;
        }
        core.reset();  // the output holds the only reference now
        ContextLogger logger("Comp", root);
        logger.Info("go");
        // Declared last in the block so that it is released first. If the block's end destroys the
        // output, the output's destructor can then take the mutex.
        std::unique_lock<std::mutex> lock(mutex);
        // The test keeps its own reference to the output until dropped is set, so the output is
        // still alive when Log writes its members after letting go of the core.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return output->dropped; }));
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The output may end here or on the dispatch thread, whichever lets go last; the wait covers
    // both.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return destroyed; }));
}

using SharedGateOutput = testsupport::ShareKeeping<GateOutput>;

// Losses no report showed before the stop's deadline, the core's own or an
// output's, are in the stop's one line on standard error: what arrived plus
// the counts shown is the whole burst.
TEST_F(LoggingCoreTest, LossesTheStopCutsOffAreInTheStopsLine) {
    // With a burst of 10 and a bound of 4, 6 entries are dropped on arrival and the 4 queued ones
    // miss the deadline, so the line says 10. The second case writes no burst and has the output
    // lose 7 instead.
    struct Case {
        const char* name;
        int burst;        // entries written while the output holds the first
        uint64_t posted;  // entries an output loses then
        const char* line;
    };
    for (const Case& c : {Case{"the core's drops", 10, 0, "LoggingCore: 10 log entries dropped at stop\n"},
                          Case{"an output's notice", 0, 7, "LoggingCore: 7 log entries dropped at stop\n"}}) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<SharedGateOutput>();
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id", 4);
        core->ConfigureOutputs({gate});
        const std::shared_ptr<zub::LoggerOutputCoreShare> share = gate->GetShare();
        // Puts the time the stop's deadline is measured by under the test's control, so nothing
        // here depends on how long the real hand-out time is.
        share->now = &testsupport::HeldShareClock::Now;
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        {
            ContextLogger logger("Comp", root);
            logger.Info("held");
            ASSERT_TRUE(gate->WaitHeld());
            for (int i = 0; i < c.burst; ++i) {
                logger.Info("%d", i);  // 4 queued, the rest dropped
            }
        }
        share->Lose(*gate->GetLosses(), c.posted);
        // Once the stop has its deadline, the clock passes it and the output
        // lets the dispatch thread go on to its final pass.
        std::thread releaser([&] {
            const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Runs on a second thread because Stop keeps the test's thread busy until it is done.
            // The guard ends the polling if the stop never begins.
            while (!share->StopBegun() && std::chrono::steady_clock::now() < guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The clock has to pass the deadline before the gate opens. In the other order the
            // dispatch thread could still hand out the queue in time, and nothing would be left
            // for the stop's line.
            testsupport::HeldShareClock::Advance(zub::LoggingCore::STOP_HAND_OUT_TIME);
            gate->Open();
        });
        ::testing::internal::CaptureStderr();
        core->Stop();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        releaser.join();
        EXPECT_EQ(c.line, errors);
        uint64_t arrived = 0;
        // Reads the number after ": ", so "LoggingCore: 10 log entries..." gives 10; std::stoull
        // stops at the space.
        uint64_t shown = std::stoull(errors.substr(errors.find(": ") + 2));
        for (const auto& entry : gate->capture.GetEntries()) {
            arrived += entry->GetClassName() == "Comp" ? 1 : 0;
            // Reports that did reach the output start with their count too, and adding them covers
            // losses shown there instead of in the stop's line.
            shown += entry->IsReport() ? std::stoull(entry->GetMessage()) : 0;
        }
        // The 1 is "held". The first case adds up as 1 arrived + 10 shown = 1 + 10 + 0, the second
        // as 1 + 7 = 1 + 0 + 7.
        EXPECT_EQ(1 + c.burst + c.posted, arrived + shown);
    }
}

}  // namespace
