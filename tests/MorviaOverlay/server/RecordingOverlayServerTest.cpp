/*
 * Drives the recording double through an OverlayServer reference and then reads the records from
 * the concrete object, which proves that the overrides are reached by virtual dispatch. It also
 * checks that the listener given at construction comes back from GetListener.
 */
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"

#include <memory>

#include <gtest/gtest.h>

#include "tests/support/RecordingOverlayServerListener.h"

namespace {

using morvia::common::UserID;

// Callers reach the double only through the session's interface.
TEST(RecordingOverlayServerTest, StandsInForTheSession) {
    auto listener = std::make_shared<testsupport::RecordingOverlayServerListener>();
    morvia::testing::RecordingOverlayServer recording(listener);
    morvia::OverlayServer& server = recording;

    // A false result must reach the caller, yet the call still counts: openCalls is expected to be
    // 1 below.
    recording.openResult = false;
    EXPECT_FALSE(server.Open());
    server.SendAccessTokenRequest();
    server.SendSubscribeTopicRequest("topic");
    server.SendFrontendInitDataRequest(42);
    server.SendOverlayVisibilityChangeNotification(false);
    server.SendGameJoinRequestNotification(UserID(7), "conn", "client");
    // Given as 9, 3 but stored sorted as 3, 9; the comparison below therefore does not depend on
    // insertion order.
    boost::container::flat_set<UserID> invited{UserID(9), UserID(3)};
    server.SendGameInviteSentNotification(invited, "conn2");
    server.SendOverlayToClientRequest("{}", 0);
    server.SendOverlayInitializedNotification();

    EXPECT_EQ(recording.openCalls, 1);
    EXPECT_EQ(recording.accessTokenRequests, 1);
    EXPECT_EQ(recording.subscribedTopics, std::vector<std::string>{"topic"});
    // Braces make this one element of value 42, not 42 zeros.
    EXPECT_EQ(recording.frontendInitDataRequests, std::vector<unsigned int>{42});
    EXPECT_EQ(recording.visibilityChanges, std::vector<bool>{false});
    // A fatal check, because indexing an empty vector on the next line would be undefined.
    ASSERT_EQ(recording.gameJoinRequests.size(), 1u);
    EXPECT_EQ(recording.gameJoinRequests[0].invitingUser, UserID(7));
    ASSERT_EQ(recording.gameInvitesSent.size(), 1u);
    EXPECT_EQ(recording.gameInvitesSent[0].invitedUsers, invited);
    ASSERT_EQ(recording.overlayToClientRequests.size(), 1u);
    EXPECT_EQ(recording.overlayToClientRequests[0].data, "{}");
    EXPECT_EQ(recording.overlayInitializedNotifications, 1);

    server.GetListener()->OnDomReady();
    EXPECT_EQ(listener->Named("OnDomReady").size(), 1u);
}

}  // namespace
