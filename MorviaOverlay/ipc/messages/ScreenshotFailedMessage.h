#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ScreenshotFailed", no values.
class ScreenshotFailedMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ScreenshotFailed";

    ScreenshotFailedMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
