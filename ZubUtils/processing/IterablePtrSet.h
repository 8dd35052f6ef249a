#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>

namespace zub {

// A set of non-owned, non-null pointers that can be walked while members are
// added or removed (also the one whose turn it is, or the next one). Members
// are visited in the order they were added. A member added during a walk
// (also one removed and added again) is first visited by the next walk. Walks
// may nest: each keeps its own position. Not thread-safe.
template <class T>
class IterablePtrSet {
public:
    IterablePtrSet() = default;
    IterablePtrSet(const IterablePtrSet&) = delete;
    IterablePtrSet& operator=(const IterablePtrSet&) = delete;
    virtual ~IterablePtrSet() = default;

    // Nothing happens for a null pointer or one already held.
    void Add(T* item) {
        if (item == nullptr || m_index.count(item) != 0) {
            return;
        }
        m_index.emplace(item, m_order.insert(m_order.end(), Member{item, m_added++}));
    }

    // Nothing happens when the pointer is not held.
    void Remove(T* item) {
        const auto found = m_index.find(item);
        if (found == m_index.end()) {
            return;
        }
        for (Walk* walk = m_walks; walk != nullptr; walk = walk->outer) {
            if (walk->next == found->second) {
                ++walk->next;
            }
        }
        m_order.erase(found->second);
        m_index.erase(found);
    }

    bool Contains(T* item) const { return m_index.count(item) != 0; }
    size_t Size() const { return m_index.size(); }
    bool Empty() const { return m_index.empty(); }

    // Calls visit(T*) once for each member held when the walk began, moving
    // the walk's position past the member before the call, so the call may
    // change the set or walk it again.
    template <class Visit>
    void ForEach(Visit&& visit) {
        Walk walk(*this);
        while (walk.next != m_order.end() && walk.next->added < walk.end) {
            T* const current = walk.next->item;
            ++walk.next;
            visit(current);
        }
    }

private:
    struct Member {
        T* item;
        uint64_t added;  // members are in the order of this number
    };
    typedef std::list<Member> Order;

    // A walk in progress, on its caller's stack; the innermost is m_walks.
    struct Walk {
        explicit Walk(IterablePtrSet& set)
            : owner(set), next(set.m_order.begin()), end(set.m_added), outer(set.m_walks) {
            set.m_walks = this;
        }
        ~Walk() { owner.m_walks = outer; }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        IterablePtrSet& owner;
        typename Order::iterator next;
        const uint64_t end;  // members added from this number on wait for the next walk
        Walk* const outer;
    };

    Order m_order;
    std::unordered_map<T*, typename Order::iterator> m_index;
    uint64_t m_added = 0;
    Walk* m_walks = nullptr;
};

}  // namespace zub
