#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZubUtils/time/Time.h"

namespace zub {

class LogEntry;
class LoggingCoreDefinition;
class ReportTally;

// A Warning of className with text that reports losses
// (LogEntry::IsReport): an output that loses it counts nothing. The tally,
// if any, holds the counts in it (see ReportTally).
std::shared_ptr<const LogEntry> MakeReport(Time time, const char* className, std::string text,
                                           std::shared_ptr<ReportTally> tally = nullptr);
// The report "<count> log entries dropped" of className.
std::shared_ptr<const LogEntry> MakeDropNotice(Time time, const char* className, uint64_t count,
                                               std::shared_ptr<ReportTally> tally = nullptr);

// Entries waiting for an output, in the order queued, with the one drop
// policy of the core and the caches. When the queue holds its bound, a new
// entry first drops the oldest queued entry below Warning; when none is
// queued, the new entry itself when it is below Warning, else the oldest of
// all. The entries are kept in two runs by level, so the oldest below
// Warning goes at once; sequence numbers give back the queue order. Each run
// is a vector read from a head index, so a queue swapped with an emptied
// batch keeps its room and a steady flow costs the heap nothing. A run that
// never empties (a full queue dropping its oldest for each new entry) drops
// its popped slots before it would grow past them, so its room stays within
// four times the most entries it held. Not thread-safe: the owner locks.
class EntryQueue {
public:
    struct Item {
        std::shared_ptr<const LogEntry> entry;
        // The definition the entry came with; null where the owner knows it.
        const LoggingCoreDefinition* definition = nullptr;
    };

    // A bound of 0: none.
    explicit EntryQueue(size_t bound = 0) : m_bound(bound) {}

    size_t Size() const { return m_low.Size() + m_high.Size(); }
    bool Empty() const { return m_low.Empty() && m_high.Empty(); }
    bool Full() const { return m_bound != 0 && Size() >= m_bound; }
    // The item slots both runs have room for, popped ones included.
    size_t Room() const { return m_low.Room() + m_high.Room(); }

    // Queues the item after making room as the policy says; the entry that
    // was dropped for it (the new one or a queued one), else null. The
    // caller counts it (unless it is a report) and releases it outside its
    // lock.
    std::shared_ptr<const LogEntry> Offer(Item item);
    // The oldest item; requires !Empty().
    Item Pop();
    // Appends the other queue, whose entries are all younger, past the
    // bound if need be; the other is left empty.
    void Append(EntryQueue& other);
    // Swaps the entries; each queue keeps its bound.
    void Swap(EntryQueue& other);
    void Clear();

private:
    struct Sequenced {
        uint64_t sequence;
        Item item;
    };
    class Run {
    public:
        size_t Size() const { return m_items.size() - m_head; }
        bool Empty() const { return m_head == m_items.size(); }
        size_t Room() const { return m_items.capacity(); }
        const Sequenced& Front() const { return m_items[m_head]; }
        void Push(Sequenced item);
        Sequenced PopFront();
        void Swap(Run& other);
        void Clear();

    private:
        std::vector<Sequenced> m_items;
        size_t m_head = 0;
    };

    void Push(Item item);

    size_t m_bound;
    uint64_t m_nextSequence = 0;
    Run m_low;
    Run m_high;
};

}  // namespace zub
