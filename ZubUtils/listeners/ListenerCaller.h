#pragma once

#include <memory>
#include <set>
#include <utility>

#include <boost/function.hpp>

#include "ZubUtils/listeners/GenericListenerRegistry.h"
#include "ZubUtils/listeners/IListener.h"

namespace zub {

// Delivers one call of Interface to the listeners it holds itself (in
// ascending order of their addresses), then to the registry's listeners of
// Interface::LISTENER_TYPE_ID. One thread only.
template <class Registry, class Interface>
class GenericListenerCaller {
public:
    explicit GenericListenerCaller(std::shared_ptr<Registry> registry) : m_registry(std::move(registry)) {}
    virtual ~GenericListenerCaller() = default;

    // An empty pointer is ignored; one already held is not added twice.
    virtual void AddListener(const std::shared_ptr<Interface>& listener) {
        if (listener) {
            m_listeners.insert(listener);
        }
    }

    virtual void RemoveListener(const std::shared_ptr<Interface>& listener) { m_listeners.erase(listener); }

    // A held listener may add or remove held listeners during its call.
    virtual void CallListenersImpl(boost::function<void(Interface*)> function) const {
        const std::set<std::shared_ptr<Interface>> listeners = m_listeners;
        for (const std::shared_ptr<Interface>& listener : listeners) {
            function(listener.get());
        }
        m_registry->template CallListeners<Interface>(function);
    }

private:
    std::shared_ptr<Registry> m_registry;
    std::set<std::shared_ptr<Interface>> m_listeners;
};

template <class Interface>
class ListenerCaller : public GenericListenerCaller<GenericListenerRegistry<IListener>, Interface> {
public:
    using GenericListenerCaller<GenericListenerRegistry<IListener>, Interface>::GenericListenerCaller;
};

}  // namespace zub
