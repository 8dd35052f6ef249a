#pragma once

#include <cstddef>
#include <initializer_list>
#include <new>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace DataStructures {

// Fixed-size records in pages of `pageSize` bytes. Allocate takes from the
// first page with free records (the record released last first); a page
// whose records are all free is released while at least four pages have
// free records. Records are constructed on Allocate and destroyed on
// Release. One thread at a time.
template <typename T>
class MemoryPool {
public:
    explicit MemoryPool(size_t pageSize = 16384) : pageSize(pageSize) {}
    ~MemoryPool() { Clear(__FILE__, __LINE__); }
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    void SetPageSize(size_t bytes) { pageSize = bytes; }

    T* Allocate(const char* file, unsigned int line) {
        if (available == nullptr && !AddPage(file, line)) {
            return nullptr;
        }
        Page* page = available;
        Record* record = page->freeStack[--page->freeCount];
        if (page->freeCount == 0) {
            Unlink(available, page);
            LinkBack(full, page);
            --availableCount;
        }
        return new (&record->item) T();
    }

    void Release(T* item, const char* file, unsigned int line) {
        Record* record = reinterpret_cast<Record*>(reinterpret_cast<char*>(item) - offsetof(Record, item));
        item->~T();
        Page* page = record->page;
        page->freeStack[page->freeCount++] = record;
        if (page->freeCount == 1) {
            Unlink(full, page);
            LinkBack(available, page);
            ++availableCount;
        }
        if (page->freeCount == page->recordCount && availableCount >= 4) {
            Unlink(available, page);
            --availableCount;
            FreePage(page, file, line);
        }
    }

    // Frees every page; records still out must not be used afterwards.
    void Clear(const char* file, unsigned int line) {
        for (Page** list : {&available, &full}) {
            while (*list != nullptr) {
                Page* page = *list;
                Unlink(*list, page);
                FreePage(page, file, line);
            }
        }
        availableCount = 0;
    }

    unsigned GetAvailablePagesSize() const { return availableCount; }
    unsigned GetUnavailablePagesSize() const {
        unsigned count = 0;
        for (Page* page = full; page != nullptr; page = page->next) {
            ++count;
        }
        return count;
    }
    unsigned GetMemoryPoolPageSize() const { return static_cast<unsigned>(pageSize); }

private:
    struct Page;
    struct Record {
        alignas(T) unsigned char item[sizeof(T)];
        Page* page;
    };
    struct Page {
        Record* records;
        Record** freeStack;
        unsigned freeCount;
        unsigned recordCount;
        Page* previous;
        Page* next;
    };

    bool AddPage(const char* file, unsigned int line) {
        size_t perPage = pageSize / (sizeof(T) + sizeof(void*));
        if (perPage == 0) {
            perPage = 1;
        }
        void* pageMemory = MorviaRudp::rudpMalloc_Ex(sizeof(Page), file, line);
        void* records = MorviaRudp::rudpMalloc_Ex(sizeof(Record) * perPage, file, line);
        void* stack = MorviaRudp::rudpMalloc_Ex(sizeof(Record*) * perPage, file, line);
        if (pageMemory == nullptr || records == nullptr || stack == nullptr) {
            MorviaRudp::notifyOutOfMemory(file, line);
            MorviaRudp::rudpFree_Ex(pageMemory, file, line);
            MorviaRudp::rudpFree_Ex(records, file, line);
            MorviaRudp::rudpFree_Ex(stack, file, line);
            return false;
        }
        Page* page = static_cast<Page*>(pageMemory);
        page->records = static_cast<Record*>(records);
        page->freeStack = static_cast<Record**>(stack);
        page->recordCount = static_cast<unsigned>(perPage);
        page->freeCount = page->recordCount;
        for (unsigned i = 0; i < page->recordCount; ++i) {
            page->records[i].page = page;
            // The first Allocate takes record 0.
            page->freeStack[i] = &page->records[page->recordCount - 1 - i];
        }
        page->previous = page->next = nullptr;
        LinkFront(available, page);
        ++availableCount;
        return true;
    }
    static void FreePage(Page* page, const char* file, unsigned int line) {
        MorviaRudp::rudpFree_Ex(page->records, file, line);
        MorviaRudp::rudpFree_Ex(page->freeStack, file, line);
        MorviaRudp::rudpFree_Ex(page, file, line);
    }
    static void Unlink(Page*& list, Page* page) {
        if (page->previous != nullptr) {
            page->previous->next = page->next;
        } else {
            list = page->next;
        }
        if (page->next != nullptr) {
            page->next->previous = page->previous;
        }
        page->previous = page->next = nullptr;
    }
    static void LinkFront(Page*& list, Page* page) {
        page->next = list;
        page->previous = nullptr;
        if (list != nullptr) {
            list->previous = page;
        }
        list = page;
    }
    static void LinkBack(Page*& list, Page* page) {
        if (list == nullptr) {
            LinkFront(list, page);
            return;
        }
        Page* last = list;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = page;
        page->previous = last;
        page->next = nullptr;
    }

    size_t pageSize;
    Page* available = nullptr;
    Page* full = nullptr;
    unsigned availableCount = 0;
};

}  // namespace DataStructures
