#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ScreenshotStarted", no values.
class ScreenshotStartedMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ScreenshotStarted";

    ScreenshotStartedMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
