#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "UrlLoadRetryRequest": a page load to retry with a new access token.
class RetryRequestMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "UrlLoadRetryRequest";

    RetryRequestMessage(const std::string& url, const std::string& frameName);

    std::string arguments() const override;

private:
    std::string m_url;
    std::string m_frameName;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
