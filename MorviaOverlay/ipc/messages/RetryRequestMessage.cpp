/*
 * Builds the JSON arguments naming the page and frame of a load to retry. Both texts pass through
 * escapeQuoted because they are placed between quotes.
 */
#include "MorviaOverlay/ipc/messages/RetryRequestMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

RetryRequestMessage::RetryRequestMessage(const std::string& url, const std::string& frameName)
    : FrontendMessage(NAME), m_url(url), m_frameName(frameName) {}

std::string RetryRequestMessage::arguments() const {
    return "{\n\t\t\t\"url\":\"" + escapeQuoted(m_url) + "\",\n\t\t\t\"frameName\":\"" +
           escapeQuoted(m_frameName) + "\"\n\t\t}";
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
