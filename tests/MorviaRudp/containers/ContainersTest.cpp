/*
 * Exercises the list, the queue, the memory pool and the queue that passes pooled records between
 * threads. The single-threaded tests run fixed sequences and compare order, sizes and page counts
 * after them. The pool tests use records sized so that the number per page is known, which lets
 * them predict when a page fills, regains room or is freed. The last test runs a producer and a
 * consumer at once.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/containers/MemoryPool.h"
#include "MorviaRudp/containers/Queue.h"
#include "MorviaRudp/containers/ThreadsafeAllocatingQueue.h"

namespace DataStructures {
namespace {

TEST(ListTest, GrowsAndRemoves) {
    List<std::string> list;
    for (int i = 0; i < 17; ++i) {
        list.Insert(std::to_string(i), __FILE__, __LINE__);
        // Here i is the count before the insert: 16 elements fit, and the 17th doubles the
        // allocation to 32.
        EXPECT_EQ(i < 16 ? 16u : 32u, list.AllocationSize());
    }
    list.RemoveAtIndexFast(0);  // the last element fills the hole
    EXPECT_EQ("16", list[0]);
    // The list is now 16, 1, 2, ... 15; shifting the rest down leaves 1 to 15.
    list.RemoveAtIndex(0);  // keeps the order
    EXPECT_EQ("1", list[0]);
    EXPECT_EQ("2", list[1]);
    list.Insert("x", 1, __FILE__, __LINE__);
    EXPECT_EQ("x", list[1]);
    EXPECT_EQ("2", list[2]);
    EXPECT_EQ(1u, list.GetIndexOf("x"));
    // A missing value is reported as Size(), which is not a valid index, so callers must compare
    // before using the result.
    EXPECT_EQ(list.Size(), list.GetIndexOf("absent"));
    const List<std::string> copy(list);
    list.Clear(false, __FILE__, __LINE__);
    EXPECT_EQ(0u, list.AllocationSize());
    // 17 inserted, 2 removed and 1 inserted leave 16. They must survive the Clear of the original,
    // so the copy needs storage of its own.
    EXPECT_EQ(16u, copy.Size());
}

TEST(QueueTest, KeepsOrderAcrossWrapAndGrowth) {
    Queue<int> queue;
    std::vector<int> expected;
    int next = 0;
    // Each round pushes 11 and pops 7, so the queue gains 4 per round and holds 20 at the end,
    // while its head keeps moving forward. The vector is the model it is compared with.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 11; ++i) {
            queue.Push(next, __FILE__, __LINE__);
            expected.push_back(next++);
        }
        for (int i = 0; i < 7; ++i) {
            ASSERT_EQ(expected.front(), queue.Pop());
            expected.erase(expected.begin());
        }
    }
    // An element pushed at the head must be the first one popped, ahead of those already waiting.
    queue.PushAtHead(-1, __FILE__, __LINE__);
    expected.insert(expected.begin(), -1);
    ASSERT_EQ(expected.size(), queue.Size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], queue[static_cast<unsigned>(i)]);
    }
    EXPECT_EQ(expected.back(), queue.PeekTail());
    while (!queue.IsEmpty()) {
        EXPECT_EQ(expected.front(), queue.Pop());
        expected.erase(expected.begin());
    }
    queue.Clear(__FILE__, __LINE__);
    EXPECT_EQ(0u, queue.Size());
}

TEST(MemoryPoolTest, ReusesLastReleasedAndReleasesSpareEmptyPages) {
    struct Record {
        char bytes[56];
    };
    // Each record takes its 56 bytes plus one pointer, 64 bytes where pointers have 8, so 256
    // bytes hold 4.
    MemoryPool<Record> pool(64 * 4);  // 4 records per page
    std::vector<Record*> records;
    for (int i = 0; i < 20; ++i) {
        records.push_back(pool.Allocate(__FILE__, __LINE__));
    }
    // 20 records fill five pages exactly. A full page counts as unavailable, so none is left with
    // room.
    EXPECT_EQ(0u, pool.GetAvailablePagesSize());
    EXPECT_EQ(5u, pool.GetUnavailablePagesSize());

    Record* released = records[5];
    pool.Release(released, __FILE__, __LINE__);
    EXPECT_EQ(released, pool.Allocate(__FILE__, __LINE__));

    // Empty every page: pages are freed while four others have room.
    for (Record* record : records) {
        pool.Release(record, __FILE__, __LINE__);
    }
    // Three of the five pages stay as empty spares; the other two were freed on the way. Without
    // that limit all five would remain.
    EXPECT_EQ(3u, pool.GetAvailablePagesSize());
    EXPECT_EQ(0u, pool.GetUnavailablePagesSize());
    pool.Clear(__FILE__, __LINE__);
    EXPECT_EQ(0u, pool.GetAvailablePagesSize());
}

// A full page that gets a record back joins the tail of the available list, and Allocate serves
// from the head. A page filled again returns to the unavailable list.
TEST(MemoryPoolTest, PagesThatRegainRoomQueueBehindThoseThatHadIt) {
    struct Record {
        char bytes[56];
    };
    MemoryPool<Record> pool(64 * 4);  // 4 records per page
    std::vector<Record*> records;
    for (int i = 0; i < 4 * 6; ++i) {
        records.push_back(pool.Allocate(__FILE__, __LINE__));
    }
    // One record back from pages 4, 1, 5 and 0, in that order: Allocate
    // takes them in the same order, whichever page frees up first.
    const std::vector<int> order = {17, 5, 21, 2};
    for (int index : order) {
        pool.Release(records[index], __FILE__, __LINE__);
    }
    // The four indices lie on four different pages (index / 4), so pages 2 and 3 stay full.
    EXPECT_EQ(4u, pool.GetAvailablePagesSize());
    EXPECT_EQ(2u, pool.GetUnavailablePagesSize());
    for (int index : order) {
        EXPECT_EQ(records[index], pool.Allocate(__FILE__, __LINE__)) << index;
    }
    EXPECT_EQ(0u, pool.GetAvailablePagesSize());
    EXPECT_EQ(6u, pool.GetUnavailablePagesSize());
    // The lists stay whole after their heads and tails moved.
    pool.Release(records[23], __FILE__, __LINE__);
    // Record 23 is on page 5 and record 0 on page 0, so page 5 must be served first although it is
    // the younger one.
    pool.Release(records[0], __FILE__, __LINE__);
    EXPECT_EQ(records[23], pool.Allocate(__FILE__, __LINE__));
    EXPECT_EQ(records[0], pool.Allocate(__FILE__, __LINE__));
    Record* fresh = pool.Allocate(__FILE__, __LINE__);  // a seventh page
    // The six older pages are full again, so this record opens a page that still has room for
    // three.
    EXPECT_EQ(1u, pool.GetAvailablePagesSize());
    EXPECT_EQ(6u, pool.GetUnavailablePagesSize());
    pool.Release(fresh, __FILE__, __LINE__);
    for (Record* record : records) {
        pool.Release(record, __FILE__, __LINE__);
    }
    // Of seven pages, again just three are kept as spares.
    EXPECT_EQ(3u, pool.GetAvailablePagesSize());
    EXPECT_EQ(0u, pool.GetUnavailablePagesSize());
}

TEST(MemoryPoolTest, GrowingPagesDoubleUpToTheirLimitAndStartAgainAfterClear) {
    struct Record {
        char bytes[56];
    };
    MemoryPool<Record> pool(64 * 4);  // 4 records in the first page
    // The factor limits a page to four times the first one: 4 * 4 = 16 records.
    pool.SetPageGrowth(4);
    std::vector<Record*> records;
    // Pages of 4, 8, 16, 16 and 16 records.
    for (int i = 0; i < 60; ++i) {
        records.push_back(pool.Allocate(__FILE__, __LINE__));
    }
    EXPECT_EQ(5u, pool.GetUnavailablePagesSize());
    EXPECT_EQ(0u, pool.GetAvailablePagesSize());
    // A grown page's records lie one after the other, in the order taken.
    for (int i = 13; i < 28; ++i) {
        // The first two pages hold 4 + 8 = 12 records, so records 12 to 27 are the third page.
        // Neighbours are one record plus one pointer apart.
        EXPECT_EQ(reinterpret_cast<char*>(records[12]) + (i - 12) * (sizeof(Record) + sizeof(void*)),
                  reinterpret_cast<char*>(records[i]))
            << i;
    }
    pool.Release(records[20], __FILE__, __LINE__);
    EXPECT_EQ(records[20], pool.Allocate(__FILE__, __LINE__));
    // All 60 records are still out when Clear drops the pages, so the pointers in the vector are
    // not used after this.
    pool.Clear(__FILE__, __LINE__);
    // After Clear the first page is of the page size again.
    for (int i = 0; i < 5; ++i) {
        pool.Allocate(__FILE__, __LINE__);
    }
    // Four records fill the first page and the fifth opens another. Had the page size stayed at
    // 16, all five would share one page.
    EXPECT_EQ(1u, pool.GetUnavailablePagesSize());
    EXPECT_EQ(1u, pool.GetAvailablePagesSize());
}

TEST(ThreadsafeAllocatingQueueTest, HandsRecordsBetweenThreads) {
    ThreadsafeAllocatingQueue<int> queue;
    constexpr int COUNT = 20000;
    std::thread producer([&queue] {
        for (int i = 0; i < COUNT; ++i) {
            // The producer fills the record before Push hands it over; from then on it belongs to
            // the consumer, which gives it back with Deallocate.
            int* item = queue.Allocate(__FILE__, __LINE__);
            *item = i;
            queue.Push(item);
        }
    });
    int expected = 0;
    while (expected < COUNT) {
        // A null result means that nothing is waiting at this moment, not that the producer is
        // done, so the loop ends by count.
        if (int* item = queue.Pop()) {
            ASSERT_EQ(expected++, *item);
            queue.Deallocate(item, __FILE__, __LINE__);
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_TRUE(queue.IsEmpty());
}

}  // namespace
}  // namespace DataStructures
