/*
 * Wraps a copy of the connection text in a JSON object with the single key connStr, passing it
 * through escapeQuoted first.
 */
#include "MorviaOverlay/ipc/messages/ShowInviteDialogMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

ShowInviteDialogMessage::ShowInviteDialogMessage(const std::string& connectionString)
    : FrontendMessage(NAME), m_connectionString(connectionString) {}

std::string ShowInviteDialogMessage::arguments() const {
    return "{\n\t\t\t\t\"connStr\":\"" + escapeQuoted(m_connectionString) + "\"\n\t\t}";
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
