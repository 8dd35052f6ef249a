// The front end's initial data and pop-up suppression groups, sent once the
// front end is ready; the notification position for the game side.
#include <cstring>
#include <vector>

#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/core/NotificationPosition.h"
#include "MorviaOverlay/core/zubclient.h"
#include "MorviaOverlay/ipc/messages/RawJsonMessages.h"
#include "common/json/block_allocator.h"
#include "common/json/json.h"
#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"

namespace {

constexpr size_t kParserBlockSize = 1024;

// Texts are compared byte for byte, so "Top_Left" matches no row and leads to the default
// position.
const struct {
    const char* text;
    NotificationPosition position;
} kPositions[] = {
    {"top_left", NOTIFICATION_TOP_LEFT},
    {"top_right", NOTIFICATION_TOP_RIGHT},
    {"bottom_right", NOTIFICATION_BOTTOM_RIGHT},
    {"bottom_left", NOTIFICATION_BOTTOM_LEFT},
};

// The first member of object with that name and type; members without a
// name are skipped.
const json_value* FirstMember(const json_value* object, const char* name, json_type type) {
    for (const json_value* member = object->first_child; member; member = member->next_sibling) {
        // The type is part of the match, not a check made afterwards: asked for a string "a" in
        // {"a":1,"a":"x"}, the loop passes over the number and returns the second member.
        if (member->name && member->type == type && std::strcmp(member->name, name) == 0)
            return member;
    }
    return nullptr;
}

}  // namespace

// Walks root, "SettingsData", "overlayNotificationsPosition", with a null at any step carried down
// to the default at the end. The buffer and allocator are declared before root and outlive each
// use of the parsed nodes; only an enum value leaves the function.
NotificationPosition NotificationPositionFromInitData(const std::string& initData) {
    std::vector<char> buffer;
    block_allocator allocator(kParserBlockSize);
    const json_value* root = json_parse_copy(initData, buffer, &allocator);

    const json_value* settings =
        root && root->type == JSON_OBJECT ? FirstMember(root, "SettingsData", JSON_OBJECT) : nullptr;
    const json_value* setting =
        settings ? FirstMember(settings, "overlayNotificationsPosition", JSON_STRING) : nullptr;
    if (setting) {
        for (const auto& known : kPositions) {
            if (std::strcmp(setting->string_value, known.text) == 0) {
                Log::Info("Chosen notification position: %d", static_cast<int>(known.position));
                return known.position;
            }
        }
        // An unknown text is not final here: control falls through, so the log shows this line and
        // then the warning with the default.
        Log::Info("Notification position setting had unexpected value: %s", setting->string_value);
    }
    Log::Warning("Notification position setting not found defaulting to: %d",
                 static_cast<int>(NOTIFICATION_BOTTOM_RIGHT));
    return NOTIFICATION_BOTTOM_RIGHT;
}

void ZUBClientNonSpecialized::SetFrontendInitData(const std::string& data) {
    if (!m_frontendInitData.empty())
        Log::Error("Frontend init data already set");
    // A repeated call still replaces the stored data. If the front end is already initialised,
    // InitializeFrontend returns at once, and the new data waits for the next
    // OnFrontendReadyForInitData, though its position still goes to the game.
    m_frontendInitData = data;
    InitializeFrontend();

    // Before the game side is connected there is no one to tell.
    if (!OverlayPipeIsHandleValid(gamePipe))
        return;
    const NotificationPosition position = NotificationPositionFromInitData(data);
    if (!OverlayPipeSendNotificationPositionMsg(gamePipe, position))
        Log::Error("Failed to send notification position to injected overlay");
}

// Needs both the data and a ready document, which may come in either order; each of the two
// callers tries, and the later one gets through.
void ZUBClientNonSpecialized::InitializeFrontend() {
    if (m_frontendState != kFrontendDocumentReady || m_frontendInitData.empty())
        return;
    if (m_clientHandler)
        m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::InitializeMessage(m_frontendInitData));
    // The state must change before the call below, because SendDisablePopups only stores the
    // groups in any other state.
    m_frontendState = kFrontendInitialised;
    if (!m_disabledPopups.empty())
        SendDisablePopups(m_disabledPopups);
}

// Groups that arrive early are kept, the latest call winning, and InitializeFrontend sends them
// later. That call passes m_disabledPopups itself, so the assignment is then a harmless
// self-assignment.
void ZUBClientNonSpecialized::SendDisablePopups(const std::string& groups) {
    m_disabledPopups = groups;
    if (m_frontendState != kFrontendInitialised)
        return;
    Log::Info("Passing SuppressNotificationMessage to JS");
    if (m_clientHandler)
        m_clientHandler->RouteMessageToBrowser(
            morvia::ipc::messages::SuppressNotificationsMessage(m_disabledPopups));
}

// Setting the state back, even from initialised, makes a document that reports ready again receive
// the stored data and groups once more.
void ZUBClientNonSpecialized::OnFrontendReadyForInitData() {
    m_frontendState = kFrontendDocumentReady;
    InitializeFrontend();
}
