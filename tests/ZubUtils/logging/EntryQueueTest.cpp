#include "ZubUtils/logging/EntryQueue.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

namespace {

using zub::EntryQueue;
using zub::LogLevel;

struct PolicyCase {
    const char* name;
    size_t bound;
    // One letter per entry, in the order offered: I (Info), W (Warning),
    // E (Error), N (a report of losses).
    std::string levels;
    // The survivors' positions in the input, in the order popped.
    std::vector<int> survivors;
    uint64_t dropped;
    // Of those dropped, the reports (which their owner does not count).
    uint64_t reports;
};

// The core's queue has the bound M, a cache's M + 1 (here M = 2: 2 and 3).
const PolicyCase kCases[] = {
    {"no bound keeps all", 0, "IIIEI", {0, 1, 2, 3, 4}, 0, 0},
    {"core: the oldest Info goes", 2, "III", {1, 2}, 1, 0},
    {"core: a new Info meeting only Errors goes", 2, "EEI", {0, 1}, 1, 0},
    {"core: only Errors, the oldest goes", 2, "EEE", {1, 2}, 1, 0},
    {"core: the Info goes before an older Error", 2, "EIE", {0, 2}, 1, 0},
    {"core: a Warning counts as an Error", 2, "WWI", {0, 1}, 1, 0},
    {"core: a report is dropped like a Warning", 2, "NEE", {1, 2}, 1, 1},
    {"cache: M + 1 held, Errors kept over Infos", 3, "EIEIEIE", {2, 4, 6}, 4, 0},
    {"cache: order kept across levels", 3, "IEIEI", {1, 3, 4}, 2, 0},
    {"cache: a notice is kept over an Info", 3, "NIII", {0, 2, 3}, 1, 0},
};

std::shared_ptr<const zub::LogEntry> Make(char letter, int position) {
    const std::string text = std::to_string(position);
    switch (letter) {
        case 'N':
            return zub::MakeDropNotice(zub::Time(1), "Test", 5);
        case 'E':
            return std::make_shared<const zub::LogEntry>(LogLevel::ERROR, zub::Time(1), "", "C", text, false);
        case 'W':
            return std::make_shared<const zub::LogEntry>(LogLevel::WARNING, zub::Time(1), "", "C", text, false);
        default:
            return std::make_shared<const zub::LogEntry>(LogLevel::INFO, zub::Time(1), "", "C", text, false);
    }
}

TEST(EntryQueueTest, DropPolicyTable) {
    for (const PolicyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EntryQueue queue(c.bound);
        std::vector<std::shared_ptr<const zub::LogEntry>> offered;
        uint64_t dropped = 0;
        uint64_t reports = 0;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            offered.push_back(Make(c.levels[i], static_cast<int>(i)));
            if (const auto out = queue.Offer({offered.back(), nullptr})) {
                ++dropped;
                reports += out->IsReport() ? 1 : 0;
            }
        }
        std::vector<int> survivors;
        while (!queue.Empty()) {
            const auto entry = queue.Pop().entry;
            for (size_t i = 0; i < offered.size(); ++i) {
                if (offered[i] == entry) {
                    survivors.push_back(static_cast<int>(i));
                }
            }
        }
        EXPECT_EQ(c.survivors, survivors);
        EXPECT_EQ(c.dropped, dropped);
        EXPECT_EQ(c.reports, reports);
    }
}

// The core swaps its queue with the batch and, at the stop, appends the
// queue to what is left of the batch: the order holds, and the bound stays
// with its queue.
TEST(EntryQueueTest, SwapAndAppendKeepTheOrderAndTheBounds) {
    EntryQueue bounded(2);
    EntryQueue batch;
    std::vector<std::shared_ptr<const zub::LogEntry>> entries;
    for (int i = 0; i < 6; ++i) {
        entries.push_back(Make(i % 2 == 0 ? 'I' : 'E', i));
    }
    bounded.Offer({entries[0], nullptr});
    bounded.Offer({entries[1], nullptr});
    batch.Swap(bounded);
    bounded.Offer({entries[2], nullptr});
    bounded.Offer({entries[3], nullptr});
    EXPECT_EQ(entries[2], bounded.Offer({entries[4], nullptr}));  // the bound stayed
    batch.Offer({entries[5], nullptr});                           // batch has none
    batch.Append(bounded);
    EXPECT_TRUE(bounded.Empty());
    std::vector<std::shared_ptr<const zub::LogEntry>> popped;
    while (!batch.Empty()) {
        popped.push_back(batch.Pop().entry);
    }
    EXPECT_EQ((std::vector<std::shared_ptr<const zub::LogEntry>>{entries[0], entries[1], entries[5], entries[3],
                                                                  entries[4]}),
              popped);
    EXPECT_EQ("5 log entries dropped", Make('N', 0)->GetMessage());
    EXPECT_EQ(LogLevel::WARNING, Make('N', 0)->GetLevel());
}

// A queue that never empties keeps its room within four times what it
// holds, however many entries pass: a full one dropping its oldest for each
// new entry (at the core's bound and at a cache's), and one that is neither
// full nor empty while entries go in and out.
TEST(EntryQueueTest, ARunThatNeverEmptiesKeepsItsRoom) {
    const struct {
        const char* name;
        size_t bound;
        char level;
    } full[] = {
        {"the core's bound, Warnings", zub::LoggingCore::MAX_QUEUED_ENTRIES, 'W'},
        {"a cache's bound, Infos", zub::CachingLoggerOutput::DEFAULT_MAX_CACHED + 1, 'I'},
    };
    constexpr size_t kRounds = 20;
    for (const auto& c : full) {
        SCOPED_TRACE(c.name);
        std::vector<std::shared_ptr<const zub::LogEntry>> entries;
        for (size_t i = 0; i < c.bound; ++i) {
            entries.push_back(Make(c.level, static_cast<int>(i)));
        }
        EntryQueue queue(c.bound);
        size_t dropped = 0;
        for (size_t i = 0; i < kRounds * c.bound; ++i) {
            dropped += queue.Offer({entries[i % c.bound], nullptr}) != nullptr ? 1 : 0;
        }
        EXPECT_EQ((kRounds - 1) * c.bound, dropped);
        EXPECT_LE(queue.Room(), 4 * c.bound);
        ASSERT_EQ(c.bound, queue.Size());
        for (size_t i = 0; i < c.bound; ++i) {
            ASSERT_EQ(entries[i], queue.Pop().entry) << i;
        }
    }

    SCOPED_TRACE("neither full nor empty");
    EntryQueue queue;
    std::vector<std::shared_ptr<const zub::LogEntry>> entries;
    for (int i = 0; i < 8; ++i) {
        entries.push_back(Make(i % 2 == 0 ? 'I' : 'E', i));
    }
    for (size_t i = 0; i < 5; ++i) {
        queue.Offer({entries[i], nullptr});
    }
    for (size_t i = 5; i < 200000; ++i) {
        queue.Offer({entries[i % entries.size()], nullptr});
        ASSERT_EQ(entries[(i - 5) % entries.size()], queue.Pop().entry) << i;
    }
    EXPECT_EQ(5u, queue.Size());
    EXPECT_LE(queue.Room(), 4 * 5u);
}

}  // namespace
