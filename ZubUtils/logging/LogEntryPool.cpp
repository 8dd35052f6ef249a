#include "ZubUtils/logging/LogEntryPool.h"

#include <new>
#include <string>
#include <vector>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/text/Utf8.h"
#include "ZubUtils/threading/ThreadAnnotations.h"

namespace zub {
namespace {

// Room for a shared pointer's control block with the deleter and allocator
// below (about 56 bytes with common libraries); a larger one goes to the heap.
constexpr size_t kBlockSize = 128;
// Texts with more room than this are not kept.
constexpr size_t kKeptTextRoom = 1024;

void Trim(std::string& text) {
    if (text.capacity() > kKeptTextRoom) {
        std::string().swap(text);
    }
}

}  // namespace

struct LogEntryPool::Store {
    explicit Store(size_t max) : maxKept(max) {}
    ~Store() {
        for (LogEntry* entry : entries) {
            delete entry;
        }
        for (void* block : blocks) {
            ::operator delete(block);
        }
    }

    void KeepEntry(LogEntry* entry) {
        Trim(entry->m_rootName);
        Trim(entry->m_className);
        Trim(entry->m_message);
        {
            MutexLock lock(mutex);
            if (entries.size() < maxKept) {
                entries.push_back(entry);
                return;
            }
        }
        delete entry;
    }

    void KeepBlock(void* block) {
        {
            MutexLock lock(mutex);
            if (blocks.size() < maxKept) {
                blocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

    const size_t maxKept;
    Mutex mutex;
    std::vector<LogEntry*> entries GUARDED_BY(mutex);
    std::vector<void*> blocks GUARDED_BY(mutex);
};

namespace {

// Gives the shared pointer's control block a kept block (the one taken with
// the entry, when there was one) and keeps it again when it is freed.
template <class T>
struct BlockAllocator {
    using value_type = T;

    BlockAllocator(std::shared_ptr<LogEntryPool::Store> store, void* taken)
        : store(std::move(store)), taken(taken) {}
    template <class U>
    BlockAllocator(const BlockAllocator<U>& other) : store(other.store), taken(other.taken) {}

    T* allocate(size_t count) {
        void* block = taken;
        taken = nullptr;
        if (count * sizeof(T) > kBlockSize) {
            if (block != nullptr) {
                store->KeepBlock(block);
            }
            return static_cast<T*>(::operator new(count * sizeof(T)));
        }
        return static_cast<T*>(block != nullptr ? block : ::operator new(kBlockSize));
    }
    void deallocate(T* pointer, size_t count) {
        if (count * sizeof(T) > kBlockSize) {
            ::operator delete(pointer);
        } else {
            store->KeepBlock(pointer);
        }
    }
    template <class U>
    bool operator==(const BlockAllocator<U>& other) const {
        return store == other.store;
    }
    template <class U>
    bool operator!=(const BlockAllocator<U>& other) const {
        return store != other.store;
    }

    std::shared_ptr<LogEntryPool::Store> store;
    void* taken;
};

struct KeepEntry {
    void operator()(const LogEntry* entry) const { store->KeepEntry(const_cast<LogEntry*>(entry)); }
    // Kept alive by the allocator beside it in the control block.
    LogEntryPool::Store* store;
};

}  // namespace

LogEntryPool::LogEntryPool(size_t maxKept) : m_store(std::make_shared<Store>(maxKept)) {}

LogEntryPool::~LogEntryPool() = default;

std::shared_ptr<const LogEntry> LogEntryPool::Make(LogLevel level, Time time, std::string_view rootName,
                                                   std::string_view className, std::string_view message,
                                                   bool raw) {
    LogEntry* entry = nullptr;
    void* block = nullptr;
    {
        MutexLock lock(m_store->mutex);
        if (!m_store->entries.empty()) {
            entry = m_store->entries.back();
            m_store->entries.pop_back();
        }
        if (!m_store->blocks.empty()) {
            block = m_store->blocks.back();
            m_store->blocks.pop_back();
        }
    }
    if (entry == nullptr) {
        entry = new LogEntry();
    }
    entry->m_level = level;
    entry->m_time = time;
    entry->m_timeTextState.store(LogEntry::TIME_TEXT_LATER, std::memory_order_relaxed);
    entry->m_rootName.assign(rootName.data(), rootName.size());
    entry->m_className.assign(className.data(), className.size());
    entry->m_message.assign(message.data(), message.size());
    if (!Utf8::IsValid(entry->m_message)) {
        entry->m_message = Utf8::ReplaceInvalid(entry->m_message);
    }
    entry->m_raw = raw;
    return std::shared_ptr<const LogEntry>(entry, KeepEntry{m_store.get()},
                                           BlockAllocator<LogEntry>(m_store, block));
}

}  // namespace zub
