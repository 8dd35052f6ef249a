/*
 * Wraps a copy of the page address in a one-member JSON object, passing it through escapeQuoted
 * before quoting it.
 */
#include "MorviaOverlay/ipc/messages/ShowWebPageMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

ShowWebPageMessage::ShowWebPageMessage(const std::string& url) : FrontendMessage(NAME), m_url(url) {}

std::string ShowWebPageMessage::arguments() const {
    return "{\"url\": \"" + escapeQuoted(m_url) + "\"}";
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
