#pragma once

namespace DataStructures {

// Binary search over `size` sorted entries; `order(i)` compares the key
// with entry i (negative: the key goes before it). Returns the matching
// index, or where the key would go, and sets *exists.
template <typename Order>
unsigned HalvingSearch(unsigned size, Order order, bool* exists) {
    unsigned low = 0;
    unsigned high = size;
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        const int result = order(middle);
        if (result == 0) {
            *exists = true;
            return middle;
        }
        if (result < 0) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    *exists = false;
    return low;
}

}  // namespace DataStructures
