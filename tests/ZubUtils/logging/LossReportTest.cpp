// The core's reports of lost entries, on a share clock the test holds, with
// outputs a test can stall.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"
#include "ZubUtils/net/TcpSocket.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "ZubUtils/time/TimeInterval.h"
#include "tests/support/GatedLoggerOutput.h"
#include "tests/support/HeldShareClock.h"
#include "tests/support/ScriptedCollectorSocket.h"
#include "tests/support/StallableLoggerOutput.h"
#include "tests/support/TlsTestPeer.h"

namespace {

using testsupport::HeldShareClock;
using testsupport::StallableLoggerOutput;
using zub::LogLevel;
using OutputSet = std::set<std::shared_ptr<zub::ILoggerOutput>>;

constexpr auto PERIOD = zub::LoggingCore::REPORT_PERIOD;

// Passes everything on and counts it, so a test knows what a cache behind
// it has yet to forward, and how many reports the core made.
class CountingOutput : public zub::WrappingLoggerOutput {
public:
    explicit CountingOutput(const std::shared_ptr<zub::ILoggerOutput>& inner) : WrappingLoggerOutput(inner) {}
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        ++passed;
        reports += entry->IsReport() ? 1 : 0;
        m_inner->Log(entry, definition);
    }
    std::atomic<uint64_t> passed{0};
    std::atomic<uint64_t> reports{0};
};

// A stalled output counts what it is given too (it keeps nothing).
class SeeingStallable : public StallableLoggerOutput {
public:
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        StallableLoggerOutput::Log(entry, definition);
        ++seen;
    }
    std::atomic<uint64_t> seen{0};
};

// "N log entries dropped (a: x, b: y)": N and the parts by name.
struct Report {
    uint64_t total = 0;
    std::map<std::string, uint64_t> parts;
};

Report Parse(const std::string& text) {
    Report report;
    report.total = std::stoull(text);
    const size_t open = text.find(" (");
    if (open == std::string::npos) {
        return report;
    }
    const std::string list = text.substr(open + 2, text.size() - open - 3);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(", ", start);
        end = end == std::string::npos ? list.size() : end;
        const std::string part = list.substr(start, end - start);
        const size_t colon = part.rfind(": ");
        report.parts[part.substr(0, colon)] += std::stoull(part.substr(colon + 2));
        start = end + 2;
    }
    return report;
}

std::vector<Report> Reports(const testsupport::CaptureLoggerOutput& output) {
    std::vector<Report> reports;
    for (const auto& entry : output.GetEntries()) {
        if (entry->IsReport()) {
            EXPECT_EQ(LogLevel::WARNING, entry->GetLevel());
            reports.push_back(Parse(entry->GetMessage()));
        }
    }
    return reports;
}

template <class Condition>
bool Eventually(const Condition& condition) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > guard) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class Wrap { NONE, THROTTLE, FILTER };

struct Row {
    const char* name;
    int stalled;
    bool cached;
    Wrap wrap;
    // One more output stalls on the first report it is handed.
    bool stallOnReport;
};

class LossReportTest : public ::testing::Test {
protected:
    struct Chain {
        std::shared_ptr<SeeingStallable> leaf;
        std::shared_ptr<CountingOutput> counting;
        std::shared_ptr<zub::ILoggerOutput> outer;
    };

    Chain MakeChain(const std::string& description, bool cached, Wrap wrap) {
        Chain chain;
        chain.leaf = std::make_shared<SeeingStallable>();
        chain.leaf->SetDescription(description);
        std::shared_ptr<zub::ILoggerOutput> current = chain.leaf;
        if (cached) {
            current = std::make_shared<zub::CachingLoggerOutput>(
                factory, current, false, zub::CachingLoggerOutput::DEFAULT_MAX_CACHED, 0);
        }
        chain.counting = std::make_shared<CountingOutput>(current);
        current = chain.counting;
        if (wrap == Wrap::THROTTLE) {
            auto configs = std::make_shared<std::vector<zub::ThrottlingCheckerConfig>>();
            configs->emplace_back(zub::TimeInterval(60ull * 1000 * 1000), 100, 50, false);
            current = std::make_shared<zub::ThrottlingLoggerOutput>(current, configs);
        } else if (wrap == Wrap::FILTER) {
            auto filter = std::make_shared<zub::LoggingFilter>();
            filter->AddNegativeCriteria("Noise", "");
            current = std::make_shared<zub::FilteringLoggerOutput>(current, filter);
        }
        EXPECT_TRUE(current->Initialize());
        chain.outer = current;
        return chain;
    }

    // The dispatch thread is idle and every cache has forwarded what it got
    // (a recovered chain's leaf sees its notice too).
    void Settle(const zub::LoggingCore& core, const std::vector<Chain>& chains) {
        for (int round = 0; round < 2; ++round) {  // a cache's loss may wake the thread once more
            ASSERT_TRUE(Eventually([&] { return core.DispatchSleeps(); }));
            for (const Chain& chain : chains) {
                ASSERT_TRUE(Eventually([&] { return chain.leaf->seen >= chain.counting->passed; }));
            }
        }
    }

    // A core with a healthy output and one stalled chain, on the held clock.
    // The chain's first loss is reported at once.
    struct OneChain {
        std::shared_ptr<zub::LoggingCore> core;
        std::shared_ptr<StallableLoggerOutput> healthy;
        Chain chain;
        std::shared_ptr<zub::LoggerOutputCoreShare> share;
        std::shared_ptr<zub::LoggerRoot> root;
    };
    OneChain StartOneChain(const std::string& description, bool cached) {
        OneChain one;
        one.core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
        one.healthy = std::make_shared<StallableLoggerOutput>();
        one.chain = MakeChain(description, cached, Wrap::NONE);
        one.chain.leaf->stalled = true;
        one.core->ConfigureOutputs({one.healthy, one.chain.outer});
        one.share = one.healthy->GetShare();
        one.share->now = &HeldShareClock::Now;
        one.root = std::make_shared<zub::LoggerRoot>(one.core, "root");
        return one;
    }

    void LoseTheFirstLine(const OneChain& one, const char* line) {
        zub::ContextLogger("Comp", one.root).Info("%s", line);
        Settle(*one.core, {one.chain});
        EXPECT_EQ(1u, Reports(*one.healthy).size());
    }

    zub::threading::DefaultThreadFactory factory;
};

// A burst into stalled outputs, then ten periods with nothing logged: the
// healthy output gets at most one report a period, none once nothing new is
// lost; no count decreases; the reports add up to each chain's losses, so
// the stop has nothing left to show.
TEST_F(LossReportTest, StalledOutputsAreReportedAtMostOnceAPeriodAndNothingFeedsTheReports) {
    const Row rows[] = {
        {"one uncached", 1, false, Wrap::NONE, false},
        {"one cached", 1, true, Wrap::NONE, false},
        {"two uncached", 2, false, Wrap::NONE, false},
        {"two cached", 2, true, Wrap::NONE, false},
        {"eight uncached", 8, false, Wrap::NONE, false},
        {"eight cached", 8, true, Wrap::NONE, false},
        {"two throttled", 2, true, Wrap::THROTTLE, false},
        {"eight throttled", 8, true, Wrap::THROTTLE, false},
        {"two filtered", 2, true, Wrap::FILTER, false},
        {"eight filtered", 8, false, Wrap::FILTER, false},
        {"two, one more stalls on the report", 2, true, Wrap::NONE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
        auto healthy = std::make_shared<StallableLoggerOutput>();
        OutputSet outputs{healthy};
        std::vector<Chain> chains;
        for (int i = 0; i < row.stalled; ++i) {
            chains.push_back(MakeChain("stalled " + std::to_string(i), row.cached, row.wrap));
            chains.back().leaf->stalled = true;
        }
        if (row.stallOnReport) {
            chains.push_back(MakeChain("turning", false, Wrap::NONE));
        }
        for (const Chain& chain : chains) {
            outputs.insert(chain.outer);
        }
        core->ConfigureOutputs(outputs);
        const std::shared_ptr<zub::LoggerOutputCoreShare> share = healthy->GetShare();
        share->now = &HeldShareClock::Now;
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        {
            zub::ContextLogger logger("Comp", root);
            zub::ContextLogger noise("Noise", root);
            for (int i = 0; i < 3000; ++i) {
                (i % 2 == 0 ? logger : noise).Info("line %d", i);
            }
        }
        Settle(*core, chains);
        EXPECT_LE(Reports(*healthy).size(), 1u);
        const int extra = row.stallOnReport ? 1 : 0;
        if (row.stallOnReport) {
            // A loss the next period's report shows; that report stalls the
            // last output between its hand-out and its write.
            chains.back().leaf->stallOnReport = true;
            zub::ContextLogger("Comp", root).Info("one more");
            Settle(*core, chains);
        }
        std::vector<size_t> perPeriod;
        for (int period = 0; period < 10; ++period) {
            const size_t before = Reports(*healthy).size();
            HeldShareClock::Advance(PERIOD);
            share->WakeReporter();
            Settle(*core, chains);
            perPeriod.push_back(Reports(*healthy).size() - before);
            EXPECT_LE(perPeriod.back(), 1u) << "period " << period;
        }
        for (int period = 5; period < 10; ++period) {
            EXPECT_EQ(0u, perPeriod[period]) << "period " << period << ": a report fed on itself";
        }
        ::testing::internal::CaptureStderr();
        core->Stop();
        EXPECT_EQ("", ::testing::internal::GetCapturedStderr());

        std::map<std::string, uint64_t> shown;
        uint64_t total = 0;
        for (const Report& report : Reports(*healthy)) {
            total += report.total;
            for (const auto& part : report.parts) {
                shown[part.first] += part.second;
                EXPECT_LE(shown[part.first], core->GetDroppedCount());  // never past what was lost
            }
        }
        EXPECT_EQ(core->GetDroppedCount(), total);
        for (int i = 0; i < row.stalled; ++i) {
            const Chain& chain = chains[i];
            const std::string name = "stalled " + std::to_string(i);
            EXPECT_EQ(chain.leaf->GetLosses()->Lost(), shown[name]) << name;
            EXPECT_GT(shown[name], 0u) << name;
            if (row.wrap == Wrap::NONE) {
                EXPECT_EQ(3000u + extra, shown[name]) << name;
            } else if (row.wrap == Wrap::FILTER) {
                EXPECT_EQ(1500u + extra, shown[name]) << name;
            }
        }
        if (row.stallOnReport) {
            EXPECT_TRUE(chains.back().leaf->stalled);
            EXPECT_EQ(0u, shown["turning"]);  // the report it refused is no loss
        }
        core->ReleaseAllOutputs();
    }
}

// While losses keep arriving, one report a period; the report's count is
// what was lost since the last one.
TEST_F(LossReportTest, LossesThatKeepArrivingAreReportedOnceAPeriod) {
    const OneChain one = StartOneChain("stalled", false);
    LoseTheFirstLine(one, "first");
    zub::ContextLogger logger("Comp", one.root);
    for (int period = 0; period < 3; ++period) {
        for (int i = 0; i < 50; ++i) {
            logger.Info("line %d", i);
        }
        Settle(*one.core, {one.chain});
        EXPECT_EQ(1u + period, Reports(*one.healthy).size()) << "a report inside the period";
        HeldShareClock::Advance(PERIOD);
        one.share->WakeReporter();
        Settle(*one.core, {one.chain});
        const std::vector<Report> reports = Reports(*one.healthy);
        ASSERT_EQ(2u + period, reports.size());
        EXPECT_EQ(50u, reports.back().total);
        EXPECT_EQ(50u, reports.back().parts.at("stalled"));
    }
    one.core->Stop();
}

// Losses that come after the last line (a cache's cut, a connection's
// teardown) are reported at the period's end with nothing more logged: the
// first loss wakes the dispatch thread.
TEST_F(LossReportTest, ALossAfterTheLastLineIsReportedWithNothingMoreLogged) {
    const OneChain one = StartOneChain("stalled", false);
    LoseTheFirstLine(one, "last line");
    HeldShareClock::Advance(PERIOD);  // the period has ended; nobody wakes the thread for it
    ASSERT_TRUE(one.core->DispatchSleeps());
    std::thread([&] { one.share->Lose(*one.chain.leaf->GetLosses(), 3); }).join();
    ASSERT_TRUE(one.healthy->WaitFor(3));  // the line and two reports
    const std::vector<Report> reports = Reports(*one.healthy);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(3u, reports.back().total);
    one.core->Stop();
}

// A stalled output behind a cache that recovers once the reports of its
// losses went elsewhere: its destination's first line is one notice with the
// chain's whole count, then the lines after it.
TEST_F(LossReportTest, ARecoveredChainTellsItsDestinationOnceOfWhatItLost) {
    const OneChain one = StartOneChain("recovering", true);
    const Chain& chain = one.chain;
    zub::ContextLogger logger("Comp", one.root);
    for (int i = 0; i < 10; ++i) {
        logger.Info("lost %d", i);
    }
    Settle(*one.core, {one.chain});
    HeldShareClock::Advance(PERIOD);  // the losses after the first report
    one.share->WakeReporter();
    Settle(*one.core, {one.chain});
    ASSERT_EQ(10u, chain.leaf->GetLosses()->Lost());
    chain.leaf->stalled = false;
    logger.Info("after 1");
    logger.Info("after 2");
    ASSERT_TRUE(chain.leaf->WaitFor(3));
    Settle(*one.core, {one.chain});
    const auto entries = chain.leaf->GetEntries();
    std::vector<std::string> messages;
    for (const auto& entry : entries) {
        if (entry->GetClassName() != "LoggingCore") {  // the core's reports reach it too
            messages.push_back(entry->GetMessage());
        }
    }
    EXPECT_EQ((std::vector<std::string>{"10 log entries dropped", "after 1", "after 2"}), messages);
    one.core->Stop();
}

// The counts check: what every destination was told (reports it wrote, its
// chain's notices) and the stop line add up so that each loss appears at
// least once in all and never twice at one destination, and a destination
// is told its own chain's losses once.
const char* const QUEUE = "the core's queue";

struct Line {
    std::string time;
    std::string className;
    std::string message;
    bool report;
};

struct Destination {
    std::string chain;  // the chain it ends
    std::vector<Line> lines;
    // How many of its own chain's losses it is told of: those before the
    // lines it was handed after them.
    uint64_t ownTold = 0;
};

std::vector<Line> LinesOf(const testsupport::CaptureLoggerOutput& output) {
    std::vector<Line> lines;
    for (const auto& entry : output.GetEntries()) {
        lines.push_back(
            {entry->GetTimeText(), entry->GetClassName(), entry->GetMessage(), entry->IsReport()});
    }
    return lines;
}

// The stop line's count, 0 when there is none.
uint64_t StopLine(const std::string& errors) {
    const std::string head = "LoggingCore: ";
    const size_t at = errors.find(head);
    return at == std::string::npos ? 0 : std::stoull(errors.substr(at + head.size()));
}

void CheckCounts(const std::map<std::string, uint64_t>& lost, const std::vector<Destination>& destinations,
                 uint64_t stopLine) {
    std::map<std::pair<std::string, std::string>, Report> written;  // each report once
    uint64_t notices = 0;
    for (const Destination& destination : destinations) {
        SCOPED_TRACE("at " + destination.chain);
        std::map<std::string, uint64_t> told;
        for (const Line& line : destination.lines) {
            if (!line.report) {
                continue;
            }
            if (line.className == "LoggingCore") {
                Report report = Parse(line.message);
                if (report.parts.empty()) {
                    report.parts[QUEUE] = report.total;
                }
                for (const auto& part : report.parts) {
                    told[part.first] += part.second;
                }
                written[{line.time, line.message}] = report;
            } else {  // the chain's own notice
                told[destination.chain] += std::stoull(line.message);
                notices += std::stoull(line.message);
            }
        }
        for (const auto& chain : told) {
            EXPECT_LE(chain.second, lost.at(chain.first)) << chain.first << " told twice";
        }
        EXPECT_EQ(destination.ownTold, told[destination.chain]) << "told of its own losses not once";
    }
    uint64_t all = 0;
    for (const auto& chain : lost) {
        all += chain.second;
    }
    uint64_t inReports = 0;
    for (const auto& report : written) {
        inReports += report.second.total;
    }
    EXPECT_GE(stopLine + inReports + notices, all) << "a loss on no line";
    EXPECT_LE(stopLine + inReports, all) << "the stop line repeats a written report";
}

template <class Output>
uint64_t NonReports(const Output& output) {
    uint64_t count = 0;
    for (const auto& entry : output.GetEntries()) {
        count += entry->IsReport() ? 0 : 1;
    }
    return count;
}

// Runs the stop, with release run once it has begun; returns standard error.
std::string StopWhile(zub::LoggingCore& core, const std::shared_ptr<zub::LoggerOutputCoreShare>& share,
                      const std::function<void()>& release) {
    std::thread releaser([&] {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!share->StopBegun() && std::chrono::steady_clock::now() < guard) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        release();
    });
    ::testing::internal::CaptureStderr();
    core.Stop();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    releaser.join();
    return errors;
}

enum class Beside { NOTHING, HEALTHY, STALLED };

struct SlowRow {
    const char* name;
    unsigned long cache;
    int lines;
    Beside beside;
};

// An output that is slow, not stalled, behind a cache: a burst it holds up
// fills the cache, so the first report meets the full cache; a few more
// lines are lost before the gate opens; then the period's report. Then a
// second burst it holds up, and the stop while the cache (no flush on stop)
// is full. The slow output's destination is told its first losses once;
// every loss is on a written line or on the stop line, once.
TEST_F(LossReportTest, ASlowOutputsLossesAreToldOnceAtItsDestinationAndShownOnce) {
    const unsigned long kDefault = zub::CachingLoggerOutput::DEFAULT_MAX_CACHED;
    const SlowRow rows[] = {
        {"default cache, alone", kDefault, 20000, Beside::NOTHING},
        {"default cache, beside a healthy output", kDefault, 20000, Beside::HEALTHY},
        {"default cache, beside a stalled output", kDefault, 20000, Beside::STALLED},
        {"cache of 100, alone", 100, 3000, Beside::NOTHING},
        {"cache of 100, beside a healthy output", 100, 3000, Beside::HEALTHY},
        {"cache of 100, beside a stalled output", 100, 3000, Beside::STALLED},
    };
    for (const SlowRow& row : rows) {
        SCOPED_TRACE(row.name);
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
        auto slow = std::make_shared<testsupport::GatedLoggerOutput>();
        slow->SetDescription("slow");
        auto cache = std::make_shared<zub::CachingLoggerOutput>(factory, slow, false, row.cache, 0);
        auto counting = std::make_shared<CountingOutput>(cache);
        ASSERT_TRUE(counting->Initialize());
        auto healthy = std::make_shared<StallableLoggerOutput>();
        healthy->SetDescription("healthy");
        auto stalled = std::make_shared<StallableLoggerOutput>();
        stalled->SetDescription("stalled");
        stalled->stalled = true;
        OutputSet outputs{counting};
        if (row.beside == Beside::HEALTHY) {
            outputs.insert(healthy);
        } else if (row.beside == Beside::STALLED) {
            outputs.insert(stalled);
        }
        core->ConfigureOutputs(outputs);
        const std::shared_ptr<zub::LoggerOutputCoreShare> share = slow->GetShare();
        share->now = &HeldShareClock::Now;
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        zub::ContextLogger logger("Comp", root);
        const auto idle = [&] { return Eventually([&] { return core->DispatchSleeps(); }); };

        logger.Info("held");  // the cache's worker waits in it from now on
        ASSERT_TRUE(slow->WaitHolding());
        for (int i = 0; i < row.lines; ++i) {
            logger.Info("line %d", i);
        }
        ASSERT_TRUE(idle());
        ASSERT_GE(counting->reports, 1u);
        for (int i = 0; i < 5; ++i) {
            logger.Info("after the report %d", i);  // lost too
        }
        ASSERT_TRUE(idle());
        slow->Open();
        ASSERT_TRUE(Eventually([&] {
            return NonReports(*slow) + cache->GetDroppedCount() == counting->passed - counting->reports;
        }));
        const uint64_t firstLosses = slow->GetLosses()->Lost();
        const uint64_t reportsBefore = counting->reports;
        HeldShareClock::Advance(PERIOD);
        share->WakeReporter();
        ASSERT_TRUE(idle());
        ASSERT_EQ(reportsBefore + 1, counting->reports);
        ASSERT_TRUE(Eventually([&] {
            const auto entries = slow->GetEntries();
            return !entries.empty() && entries.back()->GetClassName() == "LoggingCore";
        }));

        slow->Close();
        logger.Info("held again");
        ASSERT_TRUE(slow->WaitHolding());
        for (int i = 0; i < row.lines; ++i) {
            logger.Info("second %d", i);
        }
        ASSERT_TRUE(idle());
        const std::string errors = StopWhile(*core, share, [&] { slow->Open(); });

        std::map<std::string, uint64_t> lost{{"slow", slow->GetLosses()->Lost()}};
        std::vector<Destination> destinations{{"slow", LinesOf(*slow), firstLosses}};
        if (row.beside == Beside::HEALTHY) {
            destinations.push_back({"healthy", LinesOf(*healthy), 0});
        } else if (row.beside == Beside::STALLED) {
            lost["stalled"] = stalled->GetLosses()->Lost();
            destinations.push_back({"stalled", LinesOf(*stalled), 0});
        }
        uint64_t chains = 0;
        for (const auto& chain : lost) {
            chains += chain.second;
        }
        lost[QUEUE] = core->GetDroppedCount() - chains;
        CheckCounts(lost, destinations, StopLine(errors));
    }
}

// The lines of the octet-counted frames in a stream's bytes.
std::vector<Line> StreamLines(const std::string& taken) {
    std::vector<Line> lines;
    size_t at = 0;
    while (at < taken.size()) {
        const size_t blank = taken.find(' ', at);
        const size_t length = std::stoull(taken.substr(at, blank - at));
        const std::string line = taken.substr(blank + 1, length);
        at = blank + 1 + length;
        // "<PRI>1 TIME HOST APP PROCID - - [CLASS] MSG"
        const size_t field = line.find(' ') + 1;
        const std::string time = line.substr(field, line.find(' ', field) - field);
        const size_t open = line.find(" - - [") + 6;
        const size_t close = line.find("] ", open);
        Line parsed{time, line.substr(open, close - open), line.substr(close + 2), false};
        parsed.report = parsed.message.find(" log entries dropped") != std::string::npos;
        lines.push_back(parsed);
    }
    return lines;
}

// A stream output's socket for tests: connected to a listener that reads
// nothing, it takes every byte at once and keeps them.
class RecordingSocket : public zub::TcpSocket {
public:
    static std::shared_ptr<RecordingSocket> Create(uint16_t port) {
        std::shared_ptr<RecordingSocket> socket(new RecordingSocket(port));
        socket->Initialize(socket);
        return socket;
    }
    std::string Taken() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_taken;
    }
    std::vector<Line> Lines() { return StreamLines(Taken()); }

protected:
    size_t SendInternal(const char* data, size_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_taken.append(data, length);
        return length;
    }

private:
    explicit RecordingSocket(uint16_t port)
        : TcpSocket("RecordingSocket", std::make_shared<zub::FakeLoggerRoot>(),
                    zub::SocketAddress("127.0.0.1", port), std::make_shared<boost::asio::io_context>(),
                    nullptr) {}

    std::mutex m_mutex;
    std::string m_taken;
};

// The same check in four more rows: an uncached stream output whose buffer
// refuses lines while it is not stalled (they are larger than it holds); a
// cache without flush on stop holding a report at the stop; a report every
// output's filter leaves out; every output stalled for ten periods after one
// burst. In the last two the core makes one report, not one a period, and
// its counts are on the stop line.
TEST_F(LossReportTest, EveryLossIsShownOnceWhereverItsReportIsLost) {
    {
        SCOPED_TRACE("a stream output refusing lines while not stalled");
        testsupport::SilentListener listener;
        auto socket = RecordingSocket::Create(listener.GetPort());
        auto stream = std::make_shared<zub::SyslogLoggerOutput>(LogLevel::INFO, socket);
        stream->SetDescription("stream");
        ASSERT_TRUE(stream->Initialize());
        const OneChain one = StartOneChain("stalled", false);
        one.core->ConfigureOutputs({one.healthy, one.chain.outer, stream});
        zub::ContextLogger logger("Comp", one.root);
        // Past what a context logger formats: queued ready-made.
        const auto big = std::make_shared<const zub::LogEntry>(
            LogLevel::INFO, zub::Time(1), "root", "Comp",
            std::string(zub::SyslogLoggerOutput::MAX_BUFFERED, 'b'), false);
        for (int round = 0; round < 3; ++round) {
            one.core->Log(big);  // refused, unmade
            logger.Info("small %d", round);
            Settle(*one.core, {one.chain});
            HeldShareClock::Advance(PERIOD);
            one.share->WakeReporter();
            Settle(*one.core, {one.chain});
        }
        logger.Info("last");
        Settle(*one.core, {one.chain});
        EXPECT_FALSE(stream->Stalled());
        EXPECT_EQ(3u, stream->GetCounts().lost);
        ::testing::internal::CaptureStderr();
        one.core->Stop();
        const uint64_t stopLine = StopLine(::testing::internal::GetCapturedStderr());
        const std::map<std::string, uint64_t> lost{
            {"stream", 3}, {"stalled", one.chain.leaf->GetLosses()->Lost()}, {QUEUE, 0}};
        CheckCounts(lost,
                    {{"stream", socket->Lines(), 3},
                     {"", LinesOf(*one.healthy), 0},
                     {"stalled", LinesOf(*one.chain.leaf), 0}},
                    stopLine);
    }
    {
        SCOPED_TRACE("a cache without flush on stop holding a report");
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
        auto held = std::make_shared<testsupport::GatedLoggerOutput>();
        held->SetDescription("held");
        auto cache = std::make_shared<zub::CachingLoggerOutput>(factory, held, false, 100, 0);
        ASSERT_TRUE(cache->Initialize());
        auto stalled = std::make_shared<StallableLoggerOutput>();
        stalled->SetDescription("stalled");
        stalled->stalled = true;
        core->ConfigureOutputs({cache, stalled});
        const std::shared_ptr<zub::LoggerOutputCoreShare> share = held->GetShare();
        share->now = &HeldShareClock::Now;
        zub::ContextLogger logger("Comp", std::make_shared<zub::LoggerRoot>(core, "root"));
        logger.Info("held");
        ASSERT_TRUE(held->WaitHolding());
        logger.Info("lost");
        ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));  // the report is in the cache
        const std::string errors = StopWhile(*core, share, [&] { held->Open(); });
        CheckCounts(
            {{"held", held->GetLosses()->Lost()}, {"stalled", stalled->GetLosses()->Lost()}, {QUEUE, 0}},
            {{"held", LinesOf(*held), 0}, {"stalled", LinesOf(*stalled), 0}}, StopLine(errors));
        EXPECT_EQ(core->GetDroppedCount(), StopLine(errors));
    }
    for (const bool filtered : {true, false}) {
        SCOPED_TRACE(filtered ? "a report every filter leaves out" : "every output stalled for ten periods");
        auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
        std::vector<std::shared_ptr<StallableLoggerOutput>> leaves;
        std::vector<std::shared_ptr<CountingOutput>> counted;
        OutputSet outputs;
        for (int i = 0; i < 2; ++i) {
            leaves.push_back(std::make_shared<StallableLoggerOutput>());
            leaves.back()->SetDescription("output " + std::to_string(i));
            leaves.back()->stalled = !filtered || i == 0;
            std::shared_ptr<zub::ILoggerOutput> outer = leaves.back();
            if (filtered) {
                auto filter = std::make_shared<zub::LoggingFilter>();
                filter->AddNegativeCriteria("LoggingCore", "");
                outer = std::make_shared<zub::FilteringLoggerOutput>(outer, filter);
            }
            counted.push_back(std::make_shared<CountingOutput>(outer));
            outputs.insert(counted.back());
        }
        core->ConfigureOutputs(outputs);
        const std::shared_ptr<zub::LoggerOutputCoreShare> share = leaves[0]->GetShare();
        share->now = &HeldShareClock::Now;
        auto root = std::make_shared<zub::LoggerRoot>(core, "root");
        {
            zub::ContextLogger logger("Comp", root);
            for (int i = 0; i < 1000; ++i) {
                logger.Info("line %d", i);
            }
        }
        ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));
        uint64_t burstReports = 0;  // at the first loss, and at the period's end for those after it
        for (int period = 0; period < 10; ++period) {
            HeldShareClock::Advance(PERIOD);
            share->WakeReporter();
            ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));
            burstReports = period == 0 ? counted[0]->reports.load() : burstReports;
        }
        EXPECT_LE(burstReports, 2u);
        EXPECT_EQ(burstReports, counted[0]->reports) << "a report a period";
        ::testing::internal::CaptureStderr();
        core->Stop();
        const uint64_t stopLine = StopLine(::testing::internal::GetCapturedStderr());
        std::map<std::string, uint64_t> lost{{QUEUE, 0}};
        std::vector<Destination> destinations;
        for (const auto& leaf : leaves) {
            lost[leaf->GetDescription()] = leaf->GetLosses()->Lost();
            destinations.push_back({leaf->GetDescription(), LinesOf(*leaf), 0});
        }
        CheckCounts(lost, destinations, stopLine);
        EXPECT_EQ(core->GetDroppedCount(), stopLine);
    }
}

// An uncached stream output whose collector takes nothing holds two lines
// and the report of the other chain's first loss; then a write fails and
// the transport forgets what it queued. Those frames, and the line of the
// failing pass, are lost, counted once each; the report was not written,
// so its count reaches the report the stream writes once it reconnects,
// and no destination is told a loss twice.
TEST_F(LossReportTest, FramesAFailedWriteForgetsAreLostAndTheirReportUnwritten) {
    auto socket = testsupport::ScriptedCollectorSocket::Create(
        {1, 0, testsupport::ScriptedCollectorSocket::Closes::Never});
    auto stream = std::make_shared<zub::SyslogLoggerOutput>(LogLevel::INFO, socket);
    stream->SetDescription("stream");
    ASSERT_TRUE(stream->Initialize());
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
    auto stalled = std::make_shared<StallableLoggerOutput>();
    stalled->SetDescription("stalled");
    stalled->stalled = true;
    auto counting = std::make_shared<CountingOutput>(stalled);
    core->ConfigureOutputs({stream, counting});
    const std::shared_ptr<zub::LoggerOutputCoreShare> share = stalled->GetShare();
    share->now = &HeldShareClock::Now;
    zub::ContextLogger logger("Comp", std::make_shared<zub::LoggerRoot>(core, "root"));
    const auto line = [&](int n) {
        logger.Info("line %d", n);
        ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));
    };
    line(0);  // the other chain's first loss: reported at once
    line(1);
    ASSERT_EQ(1u, counting->reports);
    ASSERT_EQ(0u, stream->GetCounts().lost);
    socket->FailWrite();
    line(2);  // the write fails
    line(3);  // finds the connection lost: its frames go; refused in the back-off
    EXPECT_EQ(4u, stream->GetCounts().lost);
    socket->SetScript({});
    HeldShareClock::Advance(zub::SyslogLoggerOutput::BACKOFF_FIRST);
    line(4);  // reconnects
    HeldShareClock::Advance(PERIOD);
    share->WakeReporter();
    ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps() && counting->reports == 2; }));
    line(5);
    ::testing::internal::CaptureStderr();
    core->Stop();
    const uint64_t stopLine = StopLine(::testing::internal::GetCapturedStderr());
    std::string taken;
    for (const std::string& connection : socket->Received()) {
        taken += connection;
    }
    const std::vector<Line> lines = StreamLines(taken);
    uint64_t arrived = 0;
    for (const Line& written : lines) {
        arrived += written.report ? 0 : 1;
    }
    EXPECT_EQ(2u, arrived);  // lines 4 and 5
    const uint64_t missing = 6 - arrived;
    EXPECT_EQ(missing, stream->GetCounts().lost);
    CheckCounts({{"stream", missing}, {"stalled", stalled->GetLosses()->Lost()}, {QUEUE, 0}},
                {{"stream", lines, missing}, {"stalled", LinesOf(*stalled), 0}}, stopLine);
}

// A report already in a cache that the cache then evicts (a cache of bound
// 2 whose worker is held, given a report and then two Warnings): the chain
// counts no loss for it, and its counts are on a later line.
TEST_F(LossReportTest, AReportACacheEvictsGivesItsCountsBack) {
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
    auto held = std::make_shared<testsupport::GatedLoggerOutput>();
    held->SetDescription("held");
    auto cache = std::make_shared<zub::CachingLoggerOutput>(factory, held, true, 1, 0);
    auto counting = std::make_shared<CountingOutput>(cache);
    ASSERT_TRUE(counting->Initialize());
    auto stalled = std::make_shared<StallableLoggerOutput>();
    stalled->SetDescription("stalled");
    stalled->stalled = true;
    core->ConfigureOutputs({counting, stalled});
    const std::shared_ptr<zub::LoggerOutputCoreShare> share = held->GetShare();
    share->now = &HeldShareClock::Now;
    zub::ContextLogger logger("Comp", std::make_shared<zub::LoggerRoot>(core, "root"));
    logger.Info("held");
    ASSERT_TRUE(held->WaitHolding());
    ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps() && counting->reports == 1; }));
    logger.Warning("first");
    logger.Warning("second");  // pushes the report out
    ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));
    EXPECT_EQ(0u, held->GetLosses()->Lost());
    HeldShareClock::Advance(PERIOD);
    share->WakeReporter();
    ASSERT_TRUE(Eventually([&] { return core->DispatchSleeps(); }));
    const std::string errors = StopWhile(*core, share, [&] { held->Open(); });
    EXPECT_EQ(0u, held->GetLosses()->Lost());
    CheckCounts({{"held", 0}, {"stalled", 3}, {QUEUE, 0}},
                {{"held", LinesOf(*held), 0}, {"stalled", LinesOf(*stalled), 0}}, StopLine(errors));
}

// A wrapper whose inner output is set after it is made, so that a test can
// put two chains in the core's set order (by address).
class Slot : public zub::WrappingLoggerOutput {
public:
    Slot() : WrappingLoggerOutput(std::make_shared<testsupport::CaptureLoggerOutput>()) {}
    void Set(const std::shared_ptr<zub::ILoggerOutput>& inner) { m_inner = inner; }
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        m_inner->Log(entry, definition);
    }
};

// A report a full cache refused is written by another output only once the
// cache has forwarded everything and waits: settling, it wakes the cache's
// worker, which gives the notice with no line more logged.
TEST_F(LossReportTest, AReportSettlingWhileACacheWaitsWakesItForTheNotice) {
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "id");
    auto slots = std::make_pair(std::make_shared<Slot>(), std::make_shared<Slot>());
    if (slots.second.get() < slots.first.get()) {
        std::swap(slots.first, slots.second);
    }
    auto slow = std::make_shared<testsupport::GatedLoggerOutput>();
    slow->SetDescription("slow");
    slots.first->Set(std::make_shared<zub::CachingLoggerOutput>(factory, slow, false, 100, 0));
    auto holder = std::make_shared<testsupport::GatedLoggerOutput>();  // after the cache in the set's order
    holder->SetDescription("holder");
    holder->reportsOnly = true;
    slots.second->Set(holder);
    ASSERT_TRUE(slots.first->Initialize());
    ASSERT_TRUE(slots.second->Initialize());
    core->ConfigureOutputs({slots.first, slots.second});
    slow->GetShare()->now = &HeldShareClock::Now;
    zub::ContextLogger logger("Comp", std::make_shared<zub::LoggerRoot>(core, "root"));
    logger.Info("held");
    ASSERT_TRUE(slow->WaitHolding());
    for (int i = 0; i < 200; ++i) {
        logger.Info("line %d", i);
    }
    ASSERT_TRUE(holder->WaitHolding());  // the report the full cache refused
    slow->Open();
    ASSERT_TRUE(Eventually([&] { return NonReports(*slow) == 102; }));  // "held" and the cache's 101
    const size_t before = slow->GetEntries().size();
    holder->Open();
    ASSERT_TRUE(Eventually([&] { return slow->GetEntries().size() > before; }));
    const auto entries = slow->GetEntries();
    ASSERT_EQ(before + 1, entries.size());
    EXPECT_EQ("CachingLoggerOutput", entries.back()->GetClassName());
    const std::vector<Report> reports = Reports(*holder);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(std::to_string(reports.front().parts.at("slow")) + " log entries dropped",
              entries.back()->GetMessage());
    core->Stop();
}

// Losses 100 ms after a report, then nothing logged and the core not woken
// for three periods: one report at the period's end, which the dispatch
// thread's own wait brings, with no turns of that wait in between.
TEST_F(LossReportTest, LossesInsideAPeriodAreReportedAtItsEndByTheWaitAlone) {
    const OneChain one = StartOneChain("stalled", false);
    LoseTheFirstLine(one, "first");
    HeldShareClock::Advance(std::chrono::milliseconds(100));
    std::thread([&] { one.share->Lose(*one.chain.leaf->GetLosses(), 3); }).join();
    ASSERT_TRUE(Eventually([&] { return one.core->DispatchSleeps(); }));
    const uint64_t waits = one.core->GetWaitCount();
    HeldShareClock::Advance(3 * PERIOD);  // without a wake-up
    Eventually([&] { return Reports(*one.healthy).size() == 2 || one.core->GetWaitCount() - waits > 2; });
    EXPECT_LE(one.core->GetWaitCount() - waits, 2u) << "the wait turned before the period's end";
    const std::vector<Report> reports = Reports(*one.healthy);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(3u, reports.back().total);
    one.core->Stop();
}

}  // namespace
