#pragma once

#include <cstdint>
#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

enum FrameLoadEvent : int32_t {
    LOAD_START = 0,  // written "LoadStart"; HTTP status 0
    LOAD_END = 1,    // written "LoadEnd"; the response's status
};

// "CefUrlLoadStatus": the start or the end of one frame's load. The numbers
// are sent as quoted decimal texts.
class RequestStatusMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "CefUrlLoadStatus";

    RequestStatusMessage(FrameLoadEvent event, const std::string& url, int32_t httpStatus, int32_t frameId,
                         const std::string& frameName);

    std::string arguments() const override;

private:
    FrameLoadEvent m_event;
    int32_t m_frameId;
    std::string m_frameName;
    std::string m_url;
    int32_t m_httpStatus;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
