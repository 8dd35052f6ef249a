#include "ZubUtils/logging/LogEntryPool.h"

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/text/Utf8.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {
namespace {

// Room for a shared pointer's control block with the allocator below
// (about 48 bytes with common libraries); a larger one goes to the heap.
constexpr size_t kBlockSize = 128;
// Texts with more room than this are not kept.
constexpr size_t kKeptTextRoom = 1024;

void Trim(std::string& text) {
    if (text.capacity() > kKeptTextRoom) {
        std::string().swap(text);
    }
}

}  // namespace

// An entry with the room for its shared pointer's control block: taken and
// kept again as one.
struct LogEntryPool::Slot {
    alignas(std::max_align_t) unsigned char block[kBlockSize];
    LogEntry entry;
    Slot* next = nullptr;  // in a list of kept slots
};

// Released slots are pushed onto a lock-free stack, so the thread that
// releases an entry (the dispatch thread, mostly) never waits for a writer.
// No ABA: no slot is popped alone; a writer takes the whole stack by one
// exchange into the writers' list, under takeMutex, and a push only links to
// the head it finds.
struct LogEntryPool::Store {
    explicit Store(size_t max) : maxKept(max) {}
    ~Store() {
        Delete(released.exchange(nullptr));
        MutexLock lock(takeMutex);
        Delete(taken);
    }

    Slot* Take() {
        MutexLock lock(takeMutex);
        if (taken == nullptr) {
            taken = released.exchange(nullptr, std::memory_order_acquire);
            if (taken == nullptr) {
                return nullptr;
            }
        }
        Slot* slot = taken;
        taken = slot->next;
        kept.fetch_sub(1, std::memory_order_relaxed);
        return slot;
    }

    // Once the control block is freed: the entry is no longer held.
    void Keep(Slot* slot) {
        Trim(slot->entry.m_rootName);
        Trim(slot->entry.m_className);
        Trim(slot->entry.m_message);
        if (kept.fetch_add(1, std::memory_order_relaxed) >= maxKept) {
            kept.fetch_sub(1, std::memory_order_relaxed);
            delete slot;
            return;
        }
        slot->next = released.load(std::memory_order_relaxed);
        while (!released.compare_exchange_weak(slot->next, slot, std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
    }

    static void Delete(Slot* slot) {
        while (slot != nullptr) {
            Slot* next = slot->next;
            delete slot;
            slot = next;
        }
    }

    const size_t maxKept;
    std::atomic<size_t> kept{0};
    std::atomic<Slot*> released{nullptr};
    Mutex takeMutex;
    Slot* taken GUARDED_BY(takeMutex) = nullptr;
};

// Places the control block in the entry's slot, and keeps the slot again
// when the control block is freed.
template <class T>
struct LogEntryPool::SlotAllocator {
    using value_type = T;

    SlotAllocator(std::shared_ptr<Store> store, Slot* slot) : store(std::move(store)), slot(slot) {}
    template <class U>
    SlotAllocator(const SlotAllocator<U>& other) : store(other.store), slot(other.slot) {}

    T* allocate(size_t count) {
        if (count * sizeof(T) > kBlockSize) {
            return static_cast<T*>(::operator new(count * sizeof(T)));
        }
        return reinterpret_cast<T*>(slot->block);
    }
    void deallocate(T* pointer, size_t) {
        if (reinterpret_cast<unsigned char*>(pointer) != slot->block) {
            ::operator delete(pointer);
        }
        store->Keep(slot);
    }
    template <class U>
    bool operator==(const SlotAllocator<U>& other) const {
        return slot == other.slot;
    }
    template <class U>
    bool operator!=(const SlotAllocator<U>& other) const {
        return slot != other.slot;
    }

    std::shared_ptr<Store> store;
    Slot* slot;
};

namespace {

// The entry lives on in its slot; the allocator keeps the slot.
struct KeepInSlot {
    void operator()(const LogEntry*) const {}
};

}  // namespace

LogEntryPool::LogEntryPool(size_t maxKept) : m_store(std::make_shared<Store>(maxKept)) {}

LogEntryPool::~LogEntryPool() = default;

std::shared_ptr<const LogEntry> LogEntryPool::Make(LogLevel level, Time time, std::string_view rootName,
                                                   std::string_view className, std::string_view message,
                                                   bool raw) {
    Slot* slot = m_store->Take();
    if (slot == nullptr) {
        slot = new Slot;
    }
    LogEntry& entry = slot->entry;
    entry.m_level = level;
    entry.m_time = time;
    entry.m_timeTextState.store(LogEntry::TIME_TEXT_LATER, std::memory_order_relaxed);
    entry.m_rootName.assign(rootName.data(), rootName.size());
    entry.m_className.assign(className.data(), className.size());
    entry.m_message.assign(message.data(), message.size());
    if (!Utf8::IsValid(entry.m_message)) {
        entry.m_message = Utf8::ReplaceInvalid(entry.m_message);
    }
    entry.m_raw = raw;
    return std::shared_ptr<const LogEntry>(&entry, KeepInSlot(), SlotAllocator<LogEntry>(m_store, slot));
}

}  // namespace zub
