#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ScreenshotTaken", no values.
class ScreenshotTakenMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ScreenshotTaken";

    ScreenshotTakenMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
