#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"

#include <memory>

#include <boost/optional/optional_io.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MorviaCommon/identifiers/UserAchievement.h"

namespace {

using morvia::common::UserID;

class MockListener : public morvia::IOverlayServerListener {
public:
    MOCK_METHOD(void, OnShutdown, (), (override));
    MOCK_METHOD(void, OnAccessTokenUpdateSuccess, (const std::string&), (override));
    MOCK_METHOD(void, OnAccessTokenUpdateFailure, (std::chrono::seconds), (override));
    MOCK_METHOD(void, OnAchievementUnlocked, (const morvia::common::UserAchievement&), (override));
    MOCK_METHOD(void, OnShowInvitationDialog, (const std::string&), (override));
    MOCK_METHOD(void, OnShowWebPage, (const std::string&), (override));
    MOCK_METHOD(void, OnPusherMessageReceived,
                (const std::string&, const std::string&, const boost::optional<std::string>&), (override));
    MOCK_METHOD(void, OnCommunicationServiceConnectionClose, (), (override));
    MOCK_METHOD(void, OnFrontendInitDataReceived, (const std::string&), (override));
    MOCK_METHOD(void, OnPassDataClientToOverlay, (const std::string&), (override));
    MOCK_METHOD(void, OnDisablePopupsReceived, (const std::string&), (override));
    MOCK_METHOD(void, OnDomReady, (), (override));
};

// Callers reach the double only through the session's interface.
TEST(RecordingOverlayServerTest, StandsInForTheSession) {
    auto listener = std::make_shared<MockListener>();
    morvia::testing::RecordingOverlayServer recording(listener);
    morvia::OverlayServer& server = recording;

    recording.openResult = false;
    EXPECT_FALSE(server.Open());
    server.SendAccessTokenRequest();
    server.SendSubscribeTopicRequest("topic");
    server.SendFrontendInitDataRequest(42);
    server.SendOverlayVisibilityChangeNotification(false);
    server.SendGameJoinRequestNotification(UserID(7), "conn", "client");
    boost::container::flat_set<UserID> invited{UserID(9), UserID(3)};
    server.SendGameInviteSentNotification(invited, "conn2");
    server.SendOverlayToClientRequest("{}", 0);

    EXPECT_EQ(recording.openCalls, 1);
    EXPECT_EQ(recording.accessTokenRequests, 1);
    EXPECT_EQ(recording.subscribedTopics, std::vector<std::string>{"topic"});
    EXPECT_EQ(recording.frontendInitDataRequests, std::vector<unsigned int>{42});
    EXPECT_EQ(recording.visibilityChanges, std::vector<bool>{false});
    ASSERT_EQ(recording.gameJoinRequests.size(), 1u);
    EXPECT_EQ(recording.gameJoinRequests[0].invitingUser, UserID(7));
    ASSERT_EQ(recording.gameInvitesSent.size(), 1u);
    EXPECT_EQ(recording.gameInvitesSent[0].invitedUsers, invited);
    ASSERT_EQ(recording.overlayToClientRequests.size(), 1u);
    EXPECT_EQ(recording.overlayToClientRequests[0].data, "{}");

    EXPECT_CALL(*listener, OnDomReady());
    server.GetListener()->OnDomReady();
}

}  // namespace
