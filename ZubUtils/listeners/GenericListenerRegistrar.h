/*
 * Forwards listener registrations to a shared registry and writes a debug line before each one. It
 * keeps no record of what passed through it, so the registry alone decides whether a call changes
 * anything.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ZubUtils/listeners/GenericListenerRegistry.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace zub {

// The logging front through which components register with a registry.
// The two numbers are part of the type only.
template <class Base, unsigned First, unsigned Last>
class GenericListenerRegistrar {
public:
    GenericListenerRegistrar(const std::string& name, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                             std::shared_ptr<GenericListenerRegistry<Base>> registry)
        : m_logger(name, loggerRoot), m_registry(std::move(registry)) {}
    virtual ~GenericListenerRegistrar() = default;
    GenericListenerRegistrar(const GenericListenerRegistrar&) = delete;
    GenericListenerRegistrar& operator=(const GenericListenerRegistrar&) = delete;

    // Logged before the call, so a repeated registration that the registry ignores still shows.
    // The casts match the arguments to %u and %p.
    virtual void Register(uint32_t type, Base* listener) {
        m_logger.Debug("Registering listener: type=%u, obj=%p", static_cast<unsigned>(type),
                       static_cast<const void*>(listener));
        m_registry->Register(type, listener);
    }

    virtual void Unregister(uint32_t type, Base* listener) {
        m_logger.Debug("Unregistering listener: type=%u, obj=%p", static_cast<unsigned>(type),
                       static_cast<const void*>(listener));
        m_registry->Unregister(type, listener);
    }

private:
    ContextLogger m_logger;
    // Shared, so the registry lives at least as long as this object. Destroying the registrar
    // unregisters nothing; each listener needs its own Unregister call.
    std::shared_ptr<GenericListenerRegistry<Base>> m_registry;
};

}  // namespace zub
