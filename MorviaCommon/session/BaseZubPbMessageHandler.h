#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbHeader.h"

namespace morvia {
namespace common {

// Handles the incoming messages of one (sort, type). Owned by the registry
// once registered; runs on the connection's reader thread.
class BaseZubPbMessageHandler {
public:
    BaseZubPbMessageHandler(const std::string& name, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot);
    virtual ~BaseZubPbMessageHandler() = default;
    BaseZubPbMessageHandler(const BaseZubPbMessageHandler&) = delete;
    BaseZubPbMessageHandler& operator=(const BaseZubPbMessageHandler&) = delete;

    // May throw; the session answers a throwing request with 500.
    virtual void HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) = 0;
    virtual uint32_t GetMessageSort() const = 0;
    virtual uint32_t GetMessageType() const = 0;

protected:
    const zub::ContextLogger& Logger() const { return m_logger; }

private:
    zub::ContextLogger m_logger;
};

}  // namespace common
}  // namespace morvia
