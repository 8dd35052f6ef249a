#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

// Fixed-size records in pages of `pageSize` bytes. Allocate takes from the
// first page with free records (the record released last first); a page
// whose records are all free is released while at least four pages have
// free records (none with SetKeepFreePages, until Clear). Records are
// constructed on Allocate and destroyed on Release. One thread at a time.
// A page is one heap block, its header before its records, and a free
// record holds the link to the next free one: taking a record touches only
// the page's header and the record itself.
// A record is constructed with `T()`: a type whose constructor writes
// nothing (a byte buffer) keeps what the page held.
template <typename T>
class MemoryPool {
public:
    explicit MemoryPool(size_t pageSize = 16384) : pageSize(pageSize) {}
    ~MemoryPool() { Clear(__FILE__, __LINE__); }
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    void SetPageSize(size_t bytes) { pageSize = bytes; }
    // Each further page twice the size of the one before, up to `most`
    // times the page size (1: every page of the page size): a pool that
    // holds many records holds them in few long pages.
    void SetPageGrowth(unsigned most) { growthLimit = most == 0 ? 1 : most; }
    // Keeps every page for the next records: a burst's memory serves the next.
    void SetKeepFreePages(bool keep) { keepFreePages = keep; }

    T* Allocate(const char* file, unsigned int line) {
        keepNoFreePage = false;
        if (available.head == nullptr && !AddPage(file, line)) {
            return nullptr;
        }
        Page* page = available.head;
        Record* record = page->freeHead;
        page->freeHead = record->nextFree;
        --page->freeCount;
        if (page->freeCount == 0) {
            Unlink(available, page);
            LinkFront(full, page);  // the order of full pages is not used
            --availableCount;
            ++fullCount;
        }
        return new (&record->item) T();
    }

    void Release(T* item, const char* file, unsigned int line) {
        Record* record = reinterpret_cast<Record*>(reinterpret_cast<char*>(item) - offsetof(Record, item));
        item->~T();
        Page* page = record->page;
        record->nextFree = page->freeHead;
        page->freeHead = record;
        if (++page->freeCount == 1) {
            Unlink(full, page);
            LinkBack(available, page);
            --fullCount;
            ++availableCount;
        }
        if (page->freeCount == page->recordCount &&
            (keepNoFreePage || (!keepFreePages && availableCount >= 4))) {
            Unlink(available, page);
            --availableCount;
            FreePage(page, file, line);
        }
    }

    // Frees every page whose records are all free, and every page that
    // becomes so until the next Allocate: the records still out stay valid.
    void ReleaseFreePages(const char* file, unsigned int line) {
        keepNoFreePage = true;
        for (Page* page = available.head; page != nullptr;) {
            Page* next = page->next;
            if (page->freeCount == page->recordCount) {
                Unlink(available, page);
                --availableCount;
                FreePage(page, file, line);
            }
            page = next;
        }
    }

    // Frees every page; records still out must not be used afterwards.
    void Clear(const char* file, unsigned int line) {
        for (PageList* list : {&available, &full}) {
            while (list->head != nullptr) {
                Page* page = list->head;
                Unlink(*list, page);
                FreePage(page, file, line);
            }
        }
        availableCount = 0;
        fullCount = 0;
    }

    unsigned GetAvailablePagesSize() const { return availableCount; }
    unsigned GetUnavailablePagesSize() const { return fullCount; }

private:
    struct Page;
    struct Record {
        union {
            alignas(T) unsigned char item[sizeof(T)];
            Record* nextFree;  // while the record is free
        };
        Page* page;
    };
    struct Page {
        Record* freeHead;
        unsigned freeCount;
        unsigned recordCount;
        Page* previous;
        Page* next;
    };
    // The records start at this offset of a page's block (the heap's
    // alignment serves both).
    static_assert(alignof(Record) <= alignof(std::max_align_t), "a page is one heap block");
    static constexpr size_t RECORDS_OFFSET =
        (sizeof(Page) + alignof(Record) - 1) / alignof(Record) * alignof(Record);
    static Record* RecordsOf(Page* page) {
        return reinterpret_cast<Record*>(reinterpret_cast<char*>(page) + RECORDS_OFFSET);
    }
    struct PageList {
        Page* head = nullptr;
        Page* tail = nullptr;
    };

    bool AddPage(const char* file, unsigned int line) {
        size_t perPage = pageSize / (sizeof(T) + sizeof(void*));
        if (perPage == 0) {
            perPage = 1;
        }
        const unsigned pages = availableCount + fullCount;
        perPage *= pages >= 31 ? growthLimit : std::min<size_t>(size_t{1} << pages, growthLimit);
        void* block = MorviaRudp::rudpMalloc_Ex(RECORDS_OFFSET + sizeof(Record) * perPage, file, line);
        if (block == nullptr) {
            MorviaRudp::notifyOutOfMemory(file, line);
            return false;
        }
        Page* page = new (block) Page;
        Record* records = RecordsOf(page);
        // The first Allocate takes record 0, then 1, ...
        for (size_t i = 0; i < perPage; ++i) {
            Record* record = new (records + i) Record;
            record->page = page;
            record->nextFree = i + 1 < perPage ? records + i + 1 : nullptr;
        }
        page->freeHead = records;
        page->recordCount = static_cast<unsigned>(perPage);
        page->freeCount = page->recordCount;
        page->previous = page->next = nullptr;
        LinkFront(available, page);
        ++availableCount;
        return true;
    }
    static void FreePage(Page* page, const char* file, unsigned int line) {
        MorviaRudp::rudpFree_Ex(page, file, line);
    }
    // Constant time: a pool may hold thousands of pages.
    static void Unlink(PageList& list, Page* page) {
        (page->previous != nullptr ? page->previous->next : list.head) = page->next;
        (page->next != nullptr ? page->next->previous : list.tail) = page->previous;
        page->previous = page->next = nullptr;
    }
    static void LinkFront(PageList& list, Page* page) {
        page->previous = nullptr;
        page->next = list.head;
        (list.head != nullptr ? list.head->previous : list.tail) = page;
        list.head = page;
    }
    static void LinkBack(PageList& list, Page* page) {
        page->next = nullptr;
        page->previous = list.tail;
        (list.tail != nullptr ? list.tail->next : list.head) = page;
        list.tail = page;
    }

    size_t pageSize;
    PageList available;  // Allocate takes from the head
    PageList full;
    unsigned availableCount = 0;
    unsigned fullCount = 0;
    bool keepNoFreePage = false;
    bool keepFreePages = false;
    unsigned growthLimit = 1;
};

}  // namespace DataStructures
