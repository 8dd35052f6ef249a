#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace common {
class UserAchievement;
}

namespace ipc {
namespace messages {

// "AddAchievement": an unlocked achievement's id (decimal), key, name,
// description and unlocked-image URL.
class AchievementUnlockedMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = "AddAchievement";

    explicit AchievementUnlockedMessage(const morvia::common::UserAchievement& achievement);

    std::string arguments() const override;

private:
    std::string m_id;
    std::string m_key;
    std::string m_name;
    std::string m_description;
    std::string m_imageUrl;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
