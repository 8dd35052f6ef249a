// A journal of what the overlay state machine did, in order, for tests that
// watch it: browser focus calls, the game side's messages and the desktop
// client's visibility notifications.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/pipe/game_pipe.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/server/RecordingOverlayServer.h"
#include "tools/fake-game/FakeGame.h"

namespace statetest {

namespace driver = cefstub::testing;

constexpr int kJournalWaitMs = 5000;

// One journal of what the state machine did, in order: browser focus calls,
// the game side's messages and the visibility notifications. At every sync
// point the game side first confirms it has read everything written so far
// (a marker message sent through the same pipe), so nothing in flight is
// missed and nothing is waited for by sleeping. Between two sync points the
// focus calls are listed before the game messages.
class Journal {
public:
    explicit Journal(fakegame::FakeGame& game) : m_game(game) {}

    bool Sync() {
        const uint32_t marker = MARKER_BASE + m_markers++;
        if (!OverlayPipeSendNotificationPositionMsg(gamePipe, marker) ||
            !m_game.WaitFor(fakegame::kNotificationPosition, kJournalWaitMs)) {
            m_entries.push_back("sync failed: " + m_game.LastError());
            return false;
        }
        const std::vector<driver::HostCall> focus = driver::HostCalls(driver::HostCall::SendFocusEvent);
        for (size_t i = m_focusSeen; i < focus.size(); ++i)
            m_entries.push_back(focus[i].flag ? "focus on" : "focus off");
        m_focusSeen = focus.size();

        const std::vector<fakegame::Message> received = m_game.Received();
        for (size_t i = m_receivedSeen; i < received.size(); ++i)
            Describe(received[i]);
        m_receivedSeen = received.size();
        return true;
    }

    void Add(const std::string& entry) { m_entries.push_back(entry); }
    // Frames the browser's paints send are left out of the journal.
    void SkipFrames() { m_skipFrames = true; }

    std::vector<std::string> Take() {
        std::vector<std::string> taken;
        taken.swap(m_entries);
        return taken;
    }

private:
    static const uint32_t MARKER_BASE = 1000;

    void Describe(const fakegame::Message& message) {
        switch (message.type) {
            case fakegame::kRenderActive:
                m_entries.push_back("render " + std::to_string(message.value));
                break;
            case fakegame::kInputActive:
                m_entries.push_back("input " + std::to_string(message.value));
                break;
            case fakegame::kNotificationPosition:
                if (message.value < MARKER_BASE)
                    m_entries.push_back("position " + std::to_string(message.value));
                break;
            case fakegame::kFrame:
                if (m_skipFrames)
                    break;
                m_entries.push_back("frame");
                break;
            default:
                m_entries.push_back("unexpected type " + std::to_string(message.type));
        }
    }

    fakegame::FakeGame& m_game;
    uint32_t m_markers = 0;
    size_t m_focusSeen = 0;
    size_t m_receivedSeen = 0;
    bool m_skipFrames = false;
    std::vector<std::string> m_entries;
};

// Records notifications into the journal, after syncing it, so their place
// among the game messages shows.
class JournalingServer : public morvia::testing::RecordingOverlayServer {
public:
    explicit JournalingServer(Journal& journal) : m_journal(journal) {}

    void SendOverlayVisibilityChangeNotification(bool active) override {
        m_journal.Sync();
        m_journal.Add(active ? "notify true" : "notify false");
        RecordingOverlayServer::SendOverlayVisibilityChangeNotification(active);
    }

private:
    Journal& m_journal;
};

}  // namespace statetest
