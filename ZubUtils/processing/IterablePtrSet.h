#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>

namespace zub {

// A set of non-owned, non-null pointers that can be walked while members are
// added or removed (also the one whose turn it is, or the next one). Members
// are visited in the order they were added; a member added during a walk is
// visited in the same walk. Not thread-safe; walks do not nest.
template <class T>
class IterablePtrSet {
public:
    IterablePtrSet() : m_next(m_order.end()) {}
    IterablePtrSet(const IterablePtrSet&) = delete;
    IterablePtrSet& operator=(const IterablePtrSet&) = delete;
    virtual ~IterablePtrSet() = default;

    // Nothing happens for a null pointer or one already held.
    void Add(T* item) {
        if (item == nullptr || m_index.count(item) != 0) {
            return;
        }
        m_index.emplace(item, m_order.insert(m_order.end(), item));
    }

    // Nothing happens when the pointer is not held.
    void Remove(T* item) {
        const auto found = m_index.find(item);
        if (found == m_index.end()) {
            return;
        }
        if (m_next == found->second) {
            ++m_next;
        }
        m_order.erase(found->second);
        m_index.erase(found);
    }

    bool Contains(T* item) const { return m_index.count(item) != 0; }
    size_t Size() const { return m_index.size(); }
    bool Empty() const { return m_index.empty(); }

    // Calls visit(T*) once for each member, moving the saved position past
    // the member before the call, so the call may change the set.
    template <class Visit>
    void ForEach(Visit&& visit) {
        m_next = m_order.begin();
        while (m_next != m_order.end()) {
            T* const current = *m_next;
            ++m_next;
            visit(current);
        }
    }

private:
    typedef std::list<T*> Order;

    Order m_order;
    std::unordered_map<T*, typename Order::iterator> m_index;
    typename Order::iterator m_next;  // m_order.end() when none
};

}  // namespace zub
