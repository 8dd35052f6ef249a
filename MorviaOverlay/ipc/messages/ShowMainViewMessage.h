#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ShowViewMain", no values.
class ShowMainViewMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ShowViewMain";

    ShowMainViewMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
