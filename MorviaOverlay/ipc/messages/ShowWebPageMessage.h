#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "ShowViewExternalWebsite": a web page to show.
class ShowWebPageMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "ShowViewExternalWebsite";

    explicit ShowWebPageMessage(const std::string& url);

    std::string arguments() const override;

private:
    std::string m_url;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
