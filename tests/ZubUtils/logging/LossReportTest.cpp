// The core's reports of lost entries, on a share clock the test holds, with
// outputs a test can stall.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/logging/outputs/WrappingLoggerOutput.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "ZubUtils/time/TimeInterval.h"
#include "tests/support/HeldShareClock.h"
#include "tests/support/StallableLoggerOutput.h"

namespace {

using testsupport::HeldShareClock;
using testsupport::StallableLoggerOutput;
using zub::LogLevel;
using OutputSet = std::set<std::shared_ptr<zub::ILoggerOutput>>;

constexpr auto PERIOD = zub::LoggingCore::REPORT_PERIOD;

// Passes everything on and counts it, so a test knows what a cache behind
// it has yet to forward.
class CountingOutput : public zub::WrappingLoggerOutput {
public:
    explicit CountingOutput(const std::shared_ptr<zub::ILoggerOutput>& inner) : WrappingLoggerOutput(inner) {}
    void Log(const std::shared_ptr<const zub::LogEntry>& entry,
             const zub::LoggingCoreDefinition& definition) override {
        ++passed;
        m_inner->Log(entry, definition);
    }
    std::atomic<uint64_t> passed{0};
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
            current = std::make_shared<zub::CachingLoggerOutput>(factory, current, false,
                                                                 zub::CachingLoggerOutput::DEFAULT_MAX_CACHED, 0);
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

// A stalled output behind a cache that recovers: its destination's first
// line is one notice with the chain's whole count, then the lines after it.
TEST_F(LossReportTest, ARecoveredChainTellsItsDestinationOnceOfWhatItLost) {
    const OneChain one = StartOneChain("recovering", true);
    const Chain& chain = one.chain;
    zub::ContextLogger logger("Comp", one.root);
    for (int i = 0; i < 10; ++i) {
        logger.Info("lost %d", i);
    }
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

}  // namespace
