/*
 * Builds the JSON arguments for one frame load event. The texts pass through escapeQuoted, while
 * the numbers are plain decimal digits and need no escaping.
 */
#include "MorviaOverlay/ipc/messages/RequestStatusMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

RequestStatusMessage::RequestStatusMessage(FrameLoadEvent event, const std::string& url, int32_t httpStatus,
                                           int32_t frameId, const std::string& frameName)
    : FrontendMessage(NAME),
      m_event(event),
      m_frameId(frameId),
      m_frameName(frameName),
      m_url(url),
      m_httpStatus(httpStatus) {}

std::string RequestStatusMessage::arguments() const {
    // Every value other than LOAD_START is written as LoadEnd, so a new enumerator would need its
    // own case here.
    const char* event = m_event == LOAD_START ? "LoadStart" : "LoadEnd";
    return std::string("{\n\t\t\t\"event\":\"") + event + "\",\n\t\t\t\"url\":\"" + escapeQuoted(m_url) +
           "\",\n\t\t\t\"httpStatus\":\"" + std::to_string(m_httpStatus) + "\",\n\t\t\t\"frameId\":\"" +
           std::to_string(m_frameId) + "\",\n\t\t\t\"frameName\":\"" + escapeQuoted(m_frameName) +
           "\"\n\t\t}";
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
