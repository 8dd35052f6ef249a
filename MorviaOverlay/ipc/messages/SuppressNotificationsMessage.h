#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// "SuppressNotifications": the groups, a JSON object such as
// {"groups": ["a", "b"]}, sent as the Arguments unchanged (not escaped).
class SuppressNotificationsMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "SuppressNotifications";

    explicit SuppressNotificationsMessage(const std::string& groups)
        : FrontendMessage(NAME), m_groups(groups) {}

    std::string arguments() const override { return m_groups; }

private:
    std::string m_groups;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
