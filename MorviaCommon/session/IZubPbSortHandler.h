#pragma once

#include <cstdint>
#include <memory>

#include "ZubUtils/zubpb/BasicZubPbMessage.h"
#include "ZubUtils/zubpb/ZubPbHeader.h"

namespace morvia {
namespace common {

class BaseZubPbMessageHandler;

// The handlers of one message sort, by type.
class IZubPbSortHandler {
public:
    virtual ~IZubPbSortHandler() = default;

    virtual uint32_t GetMessageSort() const = 0;
    // Throws zub::InvalidStateError when the type already has a handler.
    virtual void RegisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) = 0;
    virtual void UnregisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) = 0;
    // True when a handler took the message (what it throws passes through).
    virtual bool HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) = 0;
    // True while at least one handler is registered.
    virtual bool IsWorking() const = 0;
};

}  // namespace common
}  // namespace morvia
