#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "HideAllViews", no values.
class HideAllViewsMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "HideAllViews";

    HideAllViewsMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
