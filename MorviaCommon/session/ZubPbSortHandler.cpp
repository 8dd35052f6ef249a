/*
 * Keeps the handlers of one message sort in a map by type and passes each message to the one
 * registered for its type. The sort is fixed at construction and is not compared with that of a
 * handler or message, so callers must route by sort first, as ZubPbMessageHandlerRegistry does.
 */
#include "MorviaCommon/session/ZubPbSortHandler.h"

#include "MorviaCommon/session/BaseZubPbMessageHandler.h"
#include "ZubUtils/error/Error.h"
#include "ZubUtils/string/String.h"

namespace morvia {
namespace common {

ZubPbSortHandler::ZubPbSortHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, uint32_t sort)
    : m_logger(zub::String::Format("PerMessageZubPbSortHandler(%u)", sort), loggerRoot), m_sort(sort) {}

uint32_t ZubPbSortHandler::GetMessageSort() const {
    return m_sort;
}

void ZubPbSortHandler::RegisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
    const uint32_t type = handler->GetMessageType();
    // Tested before the insertion, so the first handler stays in place when a second one for the
    // same type is refused with an exception.
    if (m_handlers.count(type) != 0) {
        m_logger.Warning("Handler is already registered for message type %u", type);
        throw zub::InvalidStateError("Handler is already registered for message; sort=%u, type=%u", m_sort,
                                     type);
    }
    m_handlers.emplace(type, handler);
}

void ZubPbSortHandler::UnregisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
    const uint32_t type = handler->GetMessageType();
    // An unknown type is only logged, so unregistering twice does not throw.
    if (m_handlers.erase(type) == 0) {
        m_logger.Warning("No handler was registered for message type %u", type);
    }
}

bool ZubPbSortHandler::HandleMessage(
    const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) {
    const auto it = m_handlers.find(message->GetType());
    if (it == m_handlers.end()) {
        m_logger.Warning("No handlers registered for message type %u", message->GetType());
        // False lets the session's listener answer NOT_IMPLEMENTED; an exception from the handler
        // leads to INTERNAL_ERROR instead.
        return false;
    }
    // A copy: the handler may unregister itself.
    const std::shared_ptr<BaseZubPbMessageHandler> handler = it->second;
    handler->HandleMessage(message);
    return true;
}

// The registry asks this after each removal and drops the sort handler once it is false.
bool ZubPbSortHandler::IsWorking() const {
    return !m_handlers.empty();
}

}  // namespace common
}  // namespace morvia
