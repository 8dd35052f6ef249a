#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <boost/function.hpp>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/processing/IterablePtrSet.h"

namespace zub {

// Listeners by type id. Never owns a listener. A listener may unregister
// itself or another one while CallListeners walks its group. Not
// thread-safe: one thread only.
template <class Base>
class GenericListenerRegistry {
public:
    typedef IterablePtrSet<Base> ListenerGroup;

    explicit GenericListenerRegistry(const std::shared_ptr<ILoggerRoot>& loggerRoot);
    // Logs the groups that still hold listeners.
    virtual ~GenericListenerRegistry();
    GenericListenerRegistry(const GenericListenerRegistry&) = delete;
    GenericListenerRegistry& operator=(const GenericListenerRegistry&) = delete;

    // A listener already in the group is not added twice.
    virtual void Register(uint32_t type, Base* listener);
    virtual void Unregister(uint32_t type, Base* listener);
    // Created empty when missing; never null.
    virtual ListenerGroup* GetListenerGroup(uint32_t type);

    // Calls function for each listener of Interface::LISTENER_TYPE_ID that
    // implements Interface.
    template <class Interface>
    void CallListeners(boost::function<void(Interface*)> function);

private:
    ContextLogger m_logger;
    std::map<uint32_t, std::unique_ptr<ListenerGroup>> m_groups;
};

template <class Base>
template <class Interface>
void GenericListenerRegistry<Base>::CallListeners(boost::function<void(Interface*)> function) {
    const uint32_t type = Interface::LISTENER_TYPE_ID;
    ListenerGroup* group = GetListenerGroup(type);
    if (group->Empty()) {
        m_logger.Debug("No registered listeners of type %u", static_cast<unsigned>(type));
        return;
    }
    group->ForEach([&function](Base* listener) {
        if (Interface* target = dynamic_cast<Interface*>(listener)) {
            function(target);
        }
    });
}

class IListener;
extern template class GenericListenerRegistry<IListener>;

}  // namespace zub
