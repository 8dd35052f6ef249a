/*
 * Implements the unlock state of an achievement, where the time itself is the flag: zero is
 * locked, anything else unlocked.
 */
#include "MorviaCommon/identifiers/UserAchievement.h"

namespace morvia {
namespace common {

UserAchievement::UserAchievement() : m_visibleWhileLocked(false), m_rarity(0.0f), m_changed(false) {}

// Marks the record even when the new time equals the old one.
void UserAchievement::SetUnlockTime(const zub::Time& time) {
    m_unlockTime = time;
    m_changed = true;
}

// Goes through SetUnlockTime so that locking again also counts as a change.
void UserAchievement::ClearUnlockTime() {
    SetUnlockTime(zub::Time());
}

bool UserAchievement::IsUnlocked() const {
    return m_unlockTime.GetMicroseconds() != 0;
}

bool UserAchievement::IsVisible() const {
    return m_visibleWhileLocked || IsUnlocked();
}

// Rarity is compared exactly, without a tolerance, so a NaN rarity makes a record unequal even to
// itself.
bool UserAchievement::operator==(const UserAchievement& other) const {
    return m_achievementID == other.m_achievementID && m_key == other.m_key && m_name == other.m_name &&
           m_description == other.m_description && m_imageUrlLocked == other.m_imageUrlLocked &&
           m_imageUrlUnlocked == other.m_imageUrlUnlocked &&
           m_visibleWhileLocked == other.m_visibleWhileLocked && m_rarity == other.m_rarity &&
           m_rarityLevelDescription == other.m_rarityLevelDescription &&
           m_rarityLevelSlug == other.m_rarityLevelSlug;
}

}  // namespace common
}  // namespace morvia
