/*
 * Declares the map-based sort handler that ZubPbMessageHandlerRegistry creates when the first
 * single handler of a sort is registered.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "MorviaCommon/session/IZubPbSortHandler.h"
#include "ZubUtils/logging/ContextLogger.h"

namespace morvia {
namespace common {

class ZubPbSortHandler : public IZubPbSortHandler {
public:
    ZubPbSortHandler(const std::shared_ptr<zub::ILoggerRoot>& loggerRoot, uint32_t sort);

    uint32_t GetMessageSort() const override;
    void RegisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) override;
    void UnregisterMessageHandler(const std::shared_ptr<BaseZubPbMessageHandler>& handler) override;
    bool HandleMessage(
        const std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>& message) override;
    bool IsWorking() const override;

private:
    zub::ContextLogger m_logger;
    // Used for the logger's name, error texts and GetMessageSort; set once in the constructor.
    uint32_t m_sort;
    // Message type to handler, at most one per type; shared ownership keeps handlers alive while
    // registered.
    std::map<uint32_t, std::shared_ptr<BaseZubPbMessageHandler>> m_handlers;
};

}  // namespace common
}  // namespace morvia
