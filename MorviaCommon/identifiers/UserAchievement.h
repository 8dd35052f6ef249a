/*
 * Describes an achievement together with the user's progress on it. The descriptive fields are
 * plain data with simple setters, while the unlock time is the tracked part: setting or clearing
 * it raises the changed mark, which stays up until Commit. Visibility is computed from the stored
 * flag and the unlock time on each call.
 */
#pragma once

#include <string>

#include "MorviaCommon/identifiers/UserAchievementID.h"
#include "ZubUtils/identifiers/IChangable.h"
#include "ZubUtils/time/Time.h"

namespace morvia {
namespace common {

// One achievement of the user. An unlock time of 0 means locked. Only
// SetUnlockTime and ClearUnlockTime mark the record changed; Commit() clears
// the mark. A new record is locked, hidden while locked and unchanged.
class UserAchievement : public zub::IChangable {
public:
    UserAchievement();

    // The getters that return references expose the members themselves, so a later setter call
    // changes what an earlier reference shows.
    const UserAchievementID& GetAchievementID() const { return m_achievementID; }
    void SetAchievementID(const UserAchievementID& id) { m_achievementID = id; }
    const std::string& GetKey() const { return m_key; }
    void SetKey(const std::string& key) { m_key = key; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(const std::string& description) { m_description = description; }
    const std::string& GetImageUrlLocked() const { return m_imageUrlLocked; }
    void SetImageUrlLocked(const std::string& url) { m_imageUrlLocked = url; }
    const std::string& GetImageUrlUnlocked() const { return m_imageUrlUnlocked; }
    void SetImageUrlUnlocked(const std::string& url) { m_imageUrlUnlocked = url; }
    // The stored flag alone; an unlocked achievement may return false here and still be visible by
    // IsVisible.
    bool IsVisibleWhileLocked() const { return m_visibleWhileLocked; }
    void SetVisibleWhileLocked(bool visible) { m_visibleWhileLocked = visible; }
    const zub::Time& GetUnlockTime() const { return m_unlockTime; }
    void SetUnlockTime(const zub::Time& time);
    float GetRarity() const { return m_rarity; }
    void SetRarity(float rarity) { m_rarity = rarity; }
    const std::string& GetRarityLevelDescription() const { return m_rarityLevelDescription; }
    void SetRarityLevelDescription(const std::string& text) { m_rarityLevelDescription = text; }
    const std::string& GetRarityLevelSlug() const { return m_rarityLevelSlug; }
    void SetRarityLevelSlug(const std::string& slug) { m_rarityLevelSlug = slug; }

    void ClearUnlockTime();
    bool IsUnlocked() const;
    // Visible while locked, or unlocked.
    bool IsVisible() const;

    bool IsChanged() const override { return m_changed; }
    // Lowers the mark only; the unlock time keeps its value.
    void Commit() override { m_changed = false; }

    // Compares everything but the unlock time and the changed mark.
    bool operator==(const UserAchievement& other) const;
    // Defined through operator== so the two cannot disagree. Two records that differ only in
    // unlock time are not unequal.
    bool operator!=(const UserAchievement& other) const { return !(*this == other); }

private:
    UserAchievementID m_achievementID;
    std::string m_key;
    std::string m_name;
    std::string m_description;
    std::string m_imageUrlLocked;
    std::string m_imageUrlUnlocked;
    bool m_visibleWhileLocked;
    // Also serves as the locked state, as there is no separate flag that could contradict it.
    zub::Time m_unlockTime;
    // Starts at 0 and is stored as given, with no range check.
    float m_rarity;
    std::string m_rarityLevelDescription;
    std::string m_rarityLevelSlug;
    bool m_changed;
};

}  // namespace common
}  // namespace morvia
