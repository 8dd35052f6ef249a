#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "DataFromClient": the desktop client's data, a JSON value sent as the
// Arguments unchanged (not escaped).
class DataFromClientMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "DataFromClient";

    explicit DataFromClientMessage(const std::string& data) : FrontendMessage(NAME), m_data(data) {}

    std::string arguments() const override { return m_data; }

private:
    std::string m_data;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
