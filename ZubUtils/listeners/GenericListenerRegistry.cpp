/*
 * Keeps one set of raw listener pointers per type id. Registration, removal and the header's
 * CallListeners all reach a set through GetListenerGroup, which creates it on first use.
 */
#include "ZubUtils/listeners/GenericListenerRegistry.h"

#include "ZubUtils/listeners/IListener.h"

namespace zub {

template <class Base>
GenericListenerRegistry<Base>::GenericListenerRegistry(const std::shared_ptr<ILoggerRoot>& loggerRoot)
    : m_logger("GenericListenerRegistry", loggerRoot) {}

template <class Base>
GenericListenerRegistry<Base>::~GenericListenerRegistry() {
    for (const auto& entry : m_groups) {
        if (!entry.second->Empty()) {
            m_logger.Debug("There are still %u registered listeners of type %u",
                           static_cast<unsigned>(entry.second->Size()), static_cast<unsigned>(entry.first));
        }
    }
}

template <class Base>
void GenericListenerRegistry<Base>::Register(uint32_t type, Base* listener) {
    GetListenerGroup(type)->Add(listener);
}

template <class Base>
void GenericListenerRegistry<Base>::Unregister(uint32_t type, Base* listener) {
    // For a type not seen before this leaves an empty group behind, which the destructor's report
    // skips.
    GetListenerGroup(type)->Remove(listener);
}

template <class Base>
typename GenericListenerRegistry<Base>::ListenerGroup* GenericListenerRegistry<Base>::GetListenerGroup(
    uint32_t type) {
    // The lookup inserts a null pointer for a new type, filled just below. Groups are never
    // erased, so the returned pointer holds until the registry dies.
    std::unique_ptr<ListenerGroup>& group = m_groups[type];
    if (!group) {
        group = std::make_unique<ListenerGroup>();
    }
    return group.get();
}

// The member bodies are visible only here, so another Base would need its own line.
template class GenericListenerRegistry<IListener>;

}  // namespace zub
