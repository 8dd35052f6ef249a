#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbHeader.h"

namespace morvia {
namespace common {

class BaseZubPbMessageHandler;
class IZubPbSortHandler;

// The message handlers of a session by (sort, type). Registration is a
// set-up step on the reader's thread, before messages flow.
class ZubPbMessageHandlerRegistry {
public:
    explicit ZubPbMessageHandlerRegistry(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot);

    // Throws zub::InvalidStateError when the (sort, type) has a handler.
    void RegisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler);
    void RegisterHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
        RegisterMessageHandler(handler);
    }
    // Removes the sort's entry with its last handler.
    void UnregisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler);
    void UnregisterHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) {
        UnregisterMessageHandler(handler);
    }
    // Throws zub::InvalidStateError when the sort has a handler.
    void RegisterSortHandler(const std::shared_ptr<IZubPbSortHandler>& sortHandler);
    void UnregisterSortHandler(const std::shared_ptr<IZubPbSortHandler>& sortHandler);

    // True when a handler took the message; what a handler throws passes.
    bool HandleMessage(const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message);

private:
    zub::ContextLogger m_logger;
    std::map<uint32_t, std::shared_ptr<IZubPbSortHandler>> m_sortHandlers;
};

}  // namespace common
}  // namespace morvia
