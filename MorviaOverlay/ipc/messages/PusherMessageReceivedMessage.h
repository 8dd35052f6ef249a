#pragma once

#include <string>

#include <boost/optional.hpp>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "PusherMessage": a message from a notification topic. The "id" member is
// written whenever an id is present, even an empty one.
class PusherMessageReceivedMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "PusherMessage";

    PusherMessageReceivedMessage(const std::string& topic, const std::string& content,
                                 const boost::optional<std::string>& id);

    std::string arguments() const override;

private:
    std::string m_topic;
    std::string m_content;
    bool m_hasId;
    std::string m_id;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
