#include "ZubUtils/logging/LogEntryPool.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/LogEntry.h"

namespace {

using zub::LogLevel;

const zub::Time kWhole(1570194309000000ull);  // 2019-10-04T13:05:09+00:00
const zub::Time kFraction(1570194310000250ull);

// A kept entry filled again carries nothing of the entry before it: not
// its texts, its flag or its time text.
TEST(LogEntryPoolTest, AKeptEntryFilledAgainIsWhollyNew) {
    zub::LogEntryPool pool(4);
    const std::string longText(3000, 'x');  // more room than is kept
    std::shared_ptr<const zub::LogEntry> first =
        pool.Make(LogLevel::ERROR, kWhole, "root", "FirstClass", longText, true);
    EXPECT_EQ("2019-10-04T13:05:09+00:00", first->GetTimeText());
    const zub::LogEntry* address = first.get();
    first.reset();
    std::shared_ptr<const zub::LogEntry> second =
        pool.Make(LogLevel::INFO, kFraction, "", "B", "bad \xC3", false);
    EXPECT_EQ(address, second.get());  // the same entry, kept
    EXPECT_EQ(LogLevel::INFO, second->GetLevel());
    EXPECT_EQ(kFraction.GetMicroseconds(), second->GetTime().GetMicroseconds());
    EXPECT_EQ("2019-10-04T13:05:10.000250+00:00", second->GetTimeText());
    EXPECT_EQ("", second->GetRootName());
    EXPECT_EQ("B", second->GetClassName());
    EXPECT_EQ("bad \xEF\xBF\xBD", second->GetMessage());
    EXPECT_FALSE(second->IsRaw());
}

// Entries outlive their pool; the time text asked for by many threads at
// once is made once and is the same for all.
TEST(LogEntryPoolTest, EntriesOutliveThePoolAndShareOneTimeText) {
    std::vector<std::shared_ptr<const zub::LogEntry>> held;
    {
        zub::LogEntryPool pool(2);
        for (int i = 0; i < 5; ++i) {
            held.push_back(pool.Make(LogLevel::WARNING, kFraction, "root", "Comp", std::to_string(i), false));
        }
    }
    std::vector<std::thread> readers;
    std::vector<std::string> seen(8);
    for (size_t t = 0; t < seen.size(); ++t) {
        readers.emplace_back([&, t] { seen[t] = held[4]->GetTimeText(); });
    }
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::string& text : seen) {
        EXPECT_EQ("2019-10-04T13:05:10.000250+00:00", text);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(std::to_string(i), held[i]->GetMessage());
    }
    held.clear();  // kept by nobody now: given back to the heap
}

}  // namespace
