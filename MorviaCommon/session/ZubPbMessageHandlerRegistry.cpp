/*
 * Routes messages and handler registrations to one sort handler per message sort. Handlers
 * registered singly share a ZubPbSortHandler that is created on first use, while
 * RegisterSortHandler installs a caller's own object for a whole sort. Dispatch finds the sort
 * here and leaves the choice by type to the sort handler.
 */
#include "MorviaCommon/session/ZubPbMessageHandlerRegistry.h"

#include "MorviaCommon/session/BaseZubPbMessageHandler.h"
#include "MorviaCommon/session/ZubPbSortHandler.h"
#include "ZubUtils/error/Error.h"

namespace morvia {
namespace common {

ZubPbMessageHandlerRegistry::ZubPbMessageHandlerRegistry(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot)
    : m_logger("ZubPbMessageHandlerRegistry", loggerRoot) {}

void ZubPbMessageHandlerRegistry::RegisterMessageHandler(
    const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
    const uint32_t sort = handler->GetMessageSort();
    auto it = m_sortHandlers.find(sort);
    // A sort handler installed through RegisterSortHandler is found here too and then receives the
    // single handler; a new one is created only for an unknown sort.
    if (it == m_sortHandlers.end()) {
        it = m_sortHandlers.emplace(sort, std::make_shared<ZubPbSortHandler>(m_logger.GetLoggerRoot(), sort))
                 .first;
    }
    it->second->RegisterMessageHandler(handler);
}

void ZubPbMessageHandlerRegistry::UnregisterMessageHandler(
    const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
    const auto it = m_sortHandlers.find(handler->GetMessageSort());
    if (it == m_sortHandlers.end()) {
        return;
    }
    it->second->UnregisterMessageHandler(handler);
    // An empty sort handler left in the map would make a later RegisterSortHandler for this sort
    // throw.
    if (!it->second->IsWorking()) {
        m_sortHandlers.erase(it);
    }
}

void ZubPbMessageHandlerRegistry::RegisterSortHandler(const std::shared_ptr<IZubPbSortHandler>& sortHandler) {
    const uint32_t sort = sortHandler->GetMessageSort();
    // Checked first because emplace would silently keep the old entry. One handler registered
    // singly for sort 5 is enough to make this throw for sort 5.
    if (m_sortHandlers.count(sort) != 0) {
        m_logger.Warning("Handler is already registered for sort=%u", sort);
        throw zub::InvalidStateError("Handler is already registered for sort=%u", sort);
    }
    m_sortHandlers.emplace(sort, sortHandler);
}

void ZubPbMessageHandlerRegistry::UnregisterSortHandler(
    const std::shared_ptr<IZubPbSortHandler>& sortHandler) {
    const uint32_t sort = sortHandler->GetMessageSort();
    if (m_sortHandlers.erase(sort) == 0) {
        m_logger.Warning("No handler was registered for sort %u", sort);
    }
}

bool ZubPbMessageHandlerRegistry::HandleMessage(
    const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) {
    const auto it = m_sortHandlers.find(message->GetSort());
    if (it == m_sortHandlers.end()) {
        m_logger.Warning("No handlers registered for message sort %u", message->GetSort());
        return false;
    }
    // The copy keeps the sort handler alive during the call: a handler that unregisters itself as
    // the last of its sort erases this map entry.
    const std::shared_ptr<IZubPbSortHandler> sortHandler = it->second;
    return sortHandler->HandleMessage(message);
}

}  // namespace common
}  // namespace morvia
