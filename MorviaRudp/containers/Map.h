/*
 * Looks up keys by binary search in one sorted vector, which GetIndexAtKey does for every
 * operation that takes a key. Set, Has, Get and Delete differ only in what they do with the index
 * and the found flag. Inserting or deleting shifts the later nodes, so an index or a reference
 * obtained earlier may no longer fit.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "MorviaRudp/containers/HalvingSearch.h"
#include "MorviaRudp/containers/RudpAllocator.h"

namespace DataStructures {

template <typename Key>
int DefaultMapKeyComparison(const Key& a, const Key& b) {
    if (a < b) {
        return -1;
    }
    return a == b ? 0 : 1;
}

// A map kept as an array sorted by key and searched by halving: Set
// replaces an existing key in place and inserts a new one at its place.
template <typename Key, typename Data, int (*Compare)(const Key&, const Key&) = DefaultMapKeyComparison<Key>>
class Map {
public:
    struct MapNode {
        Key mapNodeKey;
        Data mapNodeData;
    };

    void Set(const Key& key, const Data& data) {
        bool exists = false;
        const unsigned index = GetIndexAtKey(key, &exists);
        if (exists) {
            nodes[index].mapNodeData = data;
        } else {
            // The search returns the insertion point for a missing key: with keys 10, 20, 30, key
            // 25 gives index 2, and 30 moves to 3.
            nodes.insert(nodes.begin() + index, MapNode{key, data});
        }
    }

    bool Has(const Key& key) const {
        bool exists = false;
        GetIndexAtKey(key, &exists);
        return exists;
    }

    // Requires Has(key).
    Data& Get(const Key& key) {
        bool exists = false;
        // The flag is ignored; a key above all others would index one past the end.
        return nodes[GetIndexAtKey(key, &exists)].mapNodeData;
    }

    bool Delete(const Key& key) {
        bool exists = false;
        const unsigned index = GetIndexAtKey(key, &exists);
        if (exists) {
            nodes.erase(nodes.begin() + index);
        }
        return exists;
    }

    unsigned GetIndexAtKey(const Key& key, bool* exists) const {
        return HalvingSearch(
            static_cast<unsigned>(nodes.size()),
            [&](unsigned i) { return Compare(key, nodes[i].mapNodeKey); }, exists);
    }

    // Takes a position in key order, not a key, and must be below Size().
    Data& operator[](unsigned index) { return nodes[index].mapNodeData; }
    unsigned Size() const { return static_cast<unsigned>(nodes.size()); }
    void Clear() { nodes.clear(); }

private:
    std::vector<MapNode, RudpAllocator<MapNode>> nodes;
};

}  // namespace DataStructures
