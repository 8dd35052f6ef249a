/*
 * Checks the achievement ID wrapper and the per-user achievement record through their setters and
 * getters. An unlock time makes a record unlocked and therefore visible, and setting or clearing
 * that time raises a changed mark that Commit lowers. Equality looks at the descriptive fields and
 * leaves out the time and the mark.
 */
#include "MorviaCommon/identifiers/UserAchievement.h"

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace morvia {
namespace common {
namespace {

TEST(UserAchievementTest, AchievementId) {
    EXPECT_FALSE(UserAchievementID().IsValid());
    EXPECT_EQ("0", UserAchievementID().ToString());
    // The largest 64-bit value is an ordinary ID; held as a signed number it would print as -1.
    EXPECT_TRUE(UserAchievementID(UINT64_MAX).IsValid());
    EXPECT_EQ("18446744073709551615", UserAchievementID(UINT64_MAX).ToString());
    EXPECT_TRUE(UserAchievementID(3) == UserAchievementID(3));
    EXPECT_TRUE(UserAchievementID(3) != UserAchievementID(4));
}

TEST(UserAchievementTest, UnlockStateAndChangedMark) {
    UserAchievement record;
    EXPECT_FALSE(record.IsUnlocked());
    EXPECT_FALSE(record.IsVisible());
    EXPECT_FALSE(record.IsChanged());
    EXPECT_FALSE(record.GetAchievementID().IsValid());
    EXPECT_EQ(0u, record.GetUnlockTime().GetMicroseconds());
    EXPECT_EQ(0.0f, record.GetRarity());

    // Other setters leave the mark alone.
    record.SetName("First blood");
    // Visibility comes from this flag or from an unlock, so the flag is switched off again before
    // the unlock is tested alone.
    record.SetVisibleWhileLocked(true);
    EXPECT_FALSE(record.IsChanged());
    EXPECT_TRUE(record.IsVisible());
    record.SetVisibleWhileLocked(false);

    record.SetUnlockTime(zub::Time(UINT64_C(1570194309000000)));
    EXPECT_TRUE(record.IsUnlocked());
    EXPECT_TRUE(record.IsVisible());
    EXPECT_TRUE(record.IsChanged());
    EXPECT_EQ(UINT64_C(1570194309000000), record.GetUnlockTime().GetMicroseconds());

    record.Commit();
    EXPECT_FALSE(record.IsChanged());
    EXPECT_TRUE(record.IsUnlocked());

    // Clearing counts as a change too, and visibility goes with the unlock because the flag is
    // off.
    record.ClearUnlockTime();
    EXPECT_FALSE(record.IsUnlocked());
    EXPECT_FALSE(record.IsVisible());
    EXPECT_TRUE(record.IsChanged());
}

TEST(UserAchievementTest, EqualityIgnoresUnlockTimeAndMark) {
    UserAchievement a;
    UserAchievement b;
    // This also raises the changed mark on b, so one call covers both ignored properties.
    b.SetUnlockTime(zub::Time(5));
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // Every other field takes part.
    const std::vector<std::function<void(UserAchievement&)>> changes = {
        [](UserAchievement& r) { r.SetAchievementID(UserAchievementID(1)); },
        [](UserAchievement& r) { r.SetKey("k"); },
        [](UserAchievement& r) { r.SetName("n"); },
        [](UserAchievement& r) { r.SetDescription("d"); },
        [](UserAchievement& r) { r.SetImageUrlLocked("l"); },
        [](UserAchievement& r) { r.SetImageUrlUnlocked("u"); },
        [](UserAchievement& r) { r.SetVisibleWhileLocked(true); },
        [](UserAchievement& r) { r.SetRarity(0.5f); },
        [](UserAchievement& r) { r.SetRarityLevelDescription("rare"); },
        [](UserAchievement& r) { r.SetRarityLevelSlug("r"); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i));
        // A fresh record per change leaves one field different from a, so a field left out of the
        // comparison fails under its own index.
        UserAchievement changed;
        changes[i](changed);
        EXPECT_FALSE(a == changed);
        EXPECT_TRUE(a != changed);
    }
}

}  // namespace
}  // namespace common
}  // namespace morvia
