#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ZubUtils/logging/LogLevel.h"
#include "ZubUtils/time/Time.h"

namespace zub {

class LogEntry;

// Where a core's entries come from. An entry released by its last holder
// (on whatever thread) is kept, with its shared pointer's block, and filled
// again for a later one, so that a steady flow of entries costs the heap
// nothing: no allocation on the writer's thread, and no free of the writer's
// memory on the dispatch thread. At most maxKept entries are kept; texts
// longer than a line are given back to the heap. The kept entries outlive
// the pool as long as any of them is held. Safe on any thread.
class LogEntryPool {
public:
    explicit LogEntryPool(size_t maxKept);
    ~LogEntryPool();
    LogEntryPool(const LogEntryPool&) = delete;
    LogEntryPool& operator=(const LogEntryPool&) = delete;

    // An entry with these fields, its message repaired to valid UTF-8 and its
    // time text made when an output first asks for it.
    std::shared_ptr<const LogEntry> Make(LogLevel level, Time time, std::string_view rootName,
                                         std::string_view className, std::string_view message, bool raw);

private:
    struct Slot;
    struct Store;
    template <class T>
    struct SlotAllocator;

    std::shared_ptr<Store> m_store;
};

}  // namespace zub
