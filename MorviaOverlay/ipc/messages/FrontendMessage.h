#pragma once

#include <string>

#include "MorviaOverlay/ipc/Message.h"

namespace morvia {
namespace ipc {
namespace messages {

// A message to the front end: the process message carries, at index 0, the
// envelope of arguments() under this message's name.
class FrontendMessage : public Message<PID_RENDERER> {
public:
    CefRefPtr<CefProcessMessage> toCefMessage() const override;

    // The envelope's "Arguments" JSON text.
    virtual std::string arguments() const = 0;

protected:
    using Message::Message;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
