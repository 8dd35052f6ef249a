// The messages to the front end that carry no values: their arguments are
// "{}", their name is all they say.
#pragma once

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// A message named Name::NAME with the arguments "{}".
template <class Name>
class NoValueMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = Name::NAME;

    NoValueMessage() : FrontendMessage(NAME) {}

    std::string arguments() const override { return "{}"; }
};

struct HideAllViewsName {
    static constexpr const char* NAME = "HideAllViews";
};
struct ShowMainViewName {
    static constexpr const char* NAME = "ShowViewMain";
};
struct ScreenshotStartedName {
    static constexpr const char* NAME = "ScreenshotStarted";
};
struct ScreenshotTakenName {
    static constexpr const char* NAME = "ScreenshotTaken";
};
struct ScreenshotFailedName {
    static constexpr const char* NAME = "ScreenshotFailed";
};

using HideAllViewsMessage = NoValueMessage<HideAllViewsName>;
using ShowMainViewMessage = NoValueMessage<ShowMainViewName>;
using ScreenshotStartedMessage = NoValueMessage<ScreenshotStartedName>;
using ScreenshotTakenMessage = NoValueMessage<ScreenshotTakenName>;
using ScreenshotFailedMessage = NoValueMessage<ScreenshotFailedName>;

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
