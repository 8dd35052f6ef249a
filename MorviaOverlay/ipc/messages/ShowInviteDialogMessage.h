#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ShowViewInviteToGame": the invitation dialog for a connection text.
class ShowInviteDialogMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ShowViewInviteToGame";

    explicit ShowInviteDialogMessage(const std::string& connectionString);

    std::string arguments() const override;

private:
    std::string m_connectionString;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
