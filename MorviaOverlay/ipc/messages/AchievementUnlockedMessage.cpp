/*
 * Copies an achievement's fields into strings and writes them as the JSON object that the base
 * class wraps in its envelope.
 */
#include "MorviaOverlay/ipc/messages/AchievementUnlockedMessage.h"

#include <string>

#include "MorviaCommon/identifiers/UserAchievement.h"

namespace morvia {
namespace ipc {
namespace messages {

// m_name here is the achievement's name; name() still returns the base class's own private m_name,
// which holds NAME.
AchievementUnlockedMessage::AchievementUnlockedMessage(const morvia::common::UserAchievement& achievement)
    : FrontendMessage(NAME),
      m_id(std::to_string(achievement.GetAchievementID().GetValue())),
      m_key(achievement.GetKey()),
      m_name(achievement.GetName()),
      m_description(achievement.GetDescription()),
      m_imageUrl(achievement.GetImageUrlUnlocked()) {}

std::string AchievementUnlockedMessage::arguments() const {
    // Each value is escaped because it sits between quotes: Say "Hi" becomes Say \"Hi\".
    return "{\n\t\t\t\"id\" : \"" + escapeQuoted(m_id) + "\",\n\t\t\t\"key\" : \"" + escapeQuoted(m_key) +
           "\",\n\t\t\t\"name\" : \"" + escapeQuoted(m_name) + "\",\n\t\t\t\"description\": \"" +
           escapeQuoted(m_description) + "\",\n\t\t\t\"image\": \"" + escapeQuoted(m_imageUrl) + "\"\n\t\t}";
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
