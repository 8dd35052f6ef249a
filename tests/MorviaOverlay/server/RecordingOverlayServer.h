/*
 * Replaces the overlay session in tests: the overrides send nothing and instead append their
 * arguments to public vectors or bump public counters, which a test reads afterwards. The listener
 * passed to the constructor is only held and handed back by GetListener; no override calls it.
 * Access-token requests are the one path built for other threads, so they use an atomic count and
 * a mutex-guarded list, while the remaining records are unguarded.
 */
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/container/flat_set.hpp>

#include "MorviaCommon/identifiers/UserID.h"
#include "MorviaOverlay/server/IOverlayServerListener.h"
#include "MorviaOverlay/server/OverlayServer.h"

namespace morvia {
namespace testing {

// A session that records every call. Read the records on the thread that
// calls the double; only the access-token count and threads may be read
// while another thread sends requests.
class RecordingOverlayServer : public OverlayServer {
public:
    struct GameJoinRequest {
        common::UserID invitingUser;
        std::string connectionString;
        std::string clientId;
    };

    struct GameInviteSent {
        // A flat_set is sorted and free of duplicates, so a record keeps who was invited but not
        // the order in which they were added.
        boost::container::flat_set<common::UserID> invitedUsers;
        std::string connectionString;
    };

    struct OverlayToClientRequest {
        std::string data;
        unsigned int number;
    };

    explicit RecordingOverlayServer(std::shared_ptr<IOverlayServerListener> listener = nullptr)
        : m_listener(std::move(listener)) {}

    // The call is counted before the result is chosen, so openCalls also includes calls that
    // return false.
    bool Open() override {
        ++openCalls;
        return openResult;
    }

    void SendAccessTokenRequest() override {
        {
            std::lock_guard<std::mutex> lock(m_threadsMutex);
            m_accessTokenRequestThreads.push_back(std::this_thread::get_id());
        }
        // The count rises after the thread id is stored. A reader that sees a count of 3 therefore
        // finds at least 3 ids in AccessTokenRequestThreads; the other order would let it find 2.
        ++accessTokenRequests;
    }

    void SendSubscribeTopicRequest(const std::string& topic) override { subscribedTopics.push_back(topic); }

    void SendFrontendInitDataRequest(unsigned int gamePid) override {
        frontendInitDataRequests.push_back(gamePid);
    }

    void SendOverlayInitializedNotification() override { ++overlayInitializedNotifications; }

    void SendOverlayVisibilityChangeNotification(bool active) override {
        visibilityChanges.push_back(active);
    }

    void SendGameJoinRequestNotification(const common::UserID& invitingUser,
                                         const std::string& connectionString,
                                         const std::string& clientId) override {
        gameJoinRequests.push_back({invitingUser, connectionString, clientId});
    }

    void SendGameInviteSentNotification(const boost::container::flat_set<common::UserID>& invitedUsers,
                                        const std::string& connectionString) override {
        gameInvitesSent.push_back({invitedUsers, connectionString});
    }

    void SendOverlayToClientRequest(const std::string& data, unsigned int number) override {
        overlayToClientRequests.push_back({data, number});
    }

    // Returns a reference to the member, which is null when the double was built without a
    // listener.
    const std::shared_ptr<IOverlayServerListener>& GetListener() const override { return m_listener; }

    // The thread of each access-token request, in call order.
    std::vector<std::thread::id> AccessTokenRequestThreads() const {
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        // The copy is made under the lock, so the caller can iterate over it while further
        // requests are recorded.
        return m_accessTokenRequestThreads;
    }

    // What Open returns.
    bool openResult = true;

    int openCalls = 0;
    std::atomic<int> accessTokenRequests{0};
    std::vector<std::string> subscribedTopics;
    std::vector<unsigned int> frontendInitDataRequests;
    int overlayInitializedNotifications = 0;
    std::vector<bool> visibilityChanges;
    std::vector<GameJoinRequest> gameJoinRequests;
    std::vector<GameInviteSent> gameInvitesSent;
    std::vector<OverlayToClientRequest> overlayToClientRequests;

private:
    std::shared_ptr<IOverlayServerListener> m_listener;
    // Mutable so that the const reader can lock it.
    mutable std::mutex m_threadsMutex;
    std::vector<std::thread::id> m_accessTokenRequestThreads;
};

}  // namespace testing
}  // namespace morvia
