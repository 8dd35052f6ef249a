#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "Initialize": the front end's initial data, a JSON value sent as the
// Arguments unchanged (not escaped).
class InitializeMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "Initialize";

    explicit InitializeMessage(const std::string& initData) : FrontendMessage(NAME), m_initData(initData) {}

    std::string arguments() const override { return m_initData; }

private:
    std::string m_initData;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
