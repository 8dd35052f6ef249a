/*
 * Turns the listener's callbacks into a list of comparable values. Each override converts its
 * arguments to strings and passes them to Record, which appends to events and then runs onEvent.
 * Tests read the public vectors directly or filter them with Named; nothing here locks or empties
 * them.
 */
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include "MorviaCommon/identifiers/UserAchievement.h"
#include "MorviaOverlay/server/IOverlayServerListener.h"

namespace testsupport {

// Records every event of the desktop-client session in arrival order, as the
// event's name and its arguments as texts; achievements are also kept whole.
// onEvent, when set, runs after each event is recorded. Use on one thread.
class RecordingOverlayServerListener : public morvia::IOverlayServerListener {
public:
    struct Event {
        std::string name;
        std::vector<std::string> args;

        // Arguments count by order and number as well as by value, so a test can compare a whole
        // events vector with an expected list.
        friend bool operator==(const Event& a, const Event& b) {
            return a.name == b.name && a.args == b.args;
        }
        friend std::ostream& operator<<(std::ostream& out, const Event& event) {
            // An event without arguments prints as OnDomReady(), one with two as Name("a", "b").
            // Quotes inside an argument are not escaped.
            out << event.name << "(";
            for (size_t i = 0; i < event.args.size(); ++i)
                out << (i ? ", " : "") << '"' << event.args[i] << '"';
            return out << ")";
        }
    };

    void OnShutdown() override { Record("OnShutdown", {}); }
    void OnAccessTokenUpdateSuccess(const std::string& token) override {
        Record("OnAccessTokenUpdateSuccess", {token});
    }
    void OnAccessTokenUpdateFailure(std::chrono::seconds retryIn) override {
        // The bare number of seconds: a retry in 90 s is recorded as "90".
        Record("OnAccessTokenUpdateFailure", {std::to_string(retryIn.count())});
    }
    void OnAchievementUnlocked(const morvia::common::UserAchievement& achievement) override {
        // Stored before Record runs, so that onEvent already finds the whole achievement at the
        // back of achievements.
        achievements.push_back(achievement);
        Record("OnAchievementUnlocked", {achievement.GetKey()});
    }
    void OnShowInvitationDialog(const std::string& connectionString) override {
        Record("OnShowInvitationDialog", {connectionString});
    }
    void OnShowWebPage(const std::string& url) override { Record("OnShowWebPage", {url}); }
    // The id's argument is "<none>" when there is none.
    void OnPusherMessageReceived(const std::string& topic, const std::string& content,
                                 const boost::optional<std::string>& id) override {
        Record("OnPusherMessageReceived", {topic, content, id ? *id : std::string("<none>")});
    }
    void OnCommunicationServiceConnectionClose() override {
        Record("OnCommunicationServiceConnectionClose", {});
    }
    void OnFrontendInitDataReceived(const std::string& data) override {
        Record("OnFrontendInitDataReceived", {data});
    }
    void OnPassDataClientToOverlay(const std::string& data) override {
        Record("OnPassDataClientToOverlay", {data});
    }
    void OnDisablePopupsReceived(const std::string& groups) override {
        Record("OnDisablePopupsReceived", {groups});
    }
    void OnDomReady() override { Record("OnDomReady", {}); }

    // The events of that name.
    std::vector<Event> Named(const std::string& name) const {
        // Copies in arrival order, empty when no event has that name, so the result stays valid
        // when events grows.
        std::vector<Event> found;
        for (const auto& event : events)
            if (event.name == name)
                found.push_back(event);
        return found;
    }

    std::vector<Event> events;
    std::vector<morvia::common::UserAchievement> achievements;
    std::function<void(const Event&)> onEvent;

private:
    void Record(const char* name, std::vector<std::string> args) {
        events.push_back({name, std::move(args)});
        // The callback gets a reference into events, which holds until the vector grows or is
        // cleared. A callback that sets off another event on this listener must copy what it needs
        // first.
        if (onEvent)
            onEvent(events.back());
    }
};

}  // namespace testsupport
