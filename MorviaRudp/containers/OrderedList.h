#pragma once

#include <cstdint>
#include <vector>

#include "MorviaRudp/containers/HalvingSearch.h"
#include "MorviaRudp/containers/RudpAllocator.h"

namespace DataStructures {

template <typename Key, typename Data>
int DefaultOrderedListComparison(const Key& key, const Data& data) {
    if (key < data) {
        return -1;
    }
    return key == data ? 0 : 1;
}

// Entries kept sorted by `Compare(key, entry)` (negative, 0, positive) and
// found by halving. One thread at a time.
template <typename Key, typename Data,
          int (*Compare)(const Key&, const Data&) = DefaultOrderedListComparison<Key, Data>>
class OrderedList {
public:
    // The index of the entry matching `key`, or where it would go.
    unsigned GetIndexFromKey(const Key& key, bool* objectExists) const {
        return HalvingSearch(
            static_cast<unsigned>(entries.size()), [&](unsigned i) { return Compare(key, entries[i]); },
            objectExists);
    }

    bool HasData(const Key& key) const {
        bool exists = false;
        GetIndexFromKey(key, &exists);
        return exists;
    }

    // Inserts at the sorted place; an existing key is not added again and
    // its index is returned. Returns the entry's index.
    unsigned Insert(const Key& key, const Data& data) {
        bool exists = false;
        const unsigned index = GetIndexFromKey(key, &exists);
        if (!exists) {
            entries.insert(entries.begin() + index, data);
        }
        return index;
    }

    // Removes the entry matching `key`; false when none does.
    bool Remove(const Key& key) {
        bool exists = false;
        const unsigned index = GetIndexFromKey(key, &exists);
        if (exists) {
            entries.erase(entries.begin() + index);
        }
        return exists;
    }

    void RemoveAtIndex(unsigned index) { entries.erase(entries.begin() + index); }
    Data& operator[](unsigned index) { return entries[index]; }
    const Data& operator[](unsigned index) const { return entries[index]; }
    unsigned Size() const { return static_cast<unsigned>(entries.size()); }
    void Clear() { entries.clear(); }

private:
    std::vector<Data, RudpAllocator<Data>> entries;
};

}  // namespace DataStructures
