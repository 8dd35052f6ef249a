#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MorviaCommon/session/BaseZubPbMessageHandler.h"

namespace morvia {

class OverlayServerSession;

// A handler of one (sort, type) of what the desktop client sends on its own.
// Keeps a plain pointer to the session, which outlives its handlers.
class OverlayServerBaseHandler : public common::BaseZubPbMessageHandler {
public:
    OverlayServerBaseHandler(const std::string& name, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                             OverlayServerSession* server, uint32_t sort, uint32_t type)
        : BaseZubPbMessageHandler(name, loggerRoot), m_server(server), m_sort(sort), m_type(type) {}

    uint32_t GetMessageSort() const override { return m_sort; }
    uint32_t GetMessageType() const override { return m_type; }
    OverlayServerSession* GetOverlayServer() const { return m_server; }

private:
    OverlayServerSession* const m_server;
    const uint32_t m_sort;
    const uint32_t m_type;
};

}  // namespace morvia
