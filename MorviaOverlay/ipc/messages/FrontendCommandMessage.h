#pragma once

#include <cstdint>
#include <string>

#include <boost/container/flat_set.hpp>

#include "MorviaCommon/identifiers/UserID.h"
#include "MorviaOverlay/ipc/Message.h"

struct json_value;

namespace morvia {
namespace ipc {
namespace messages {

// "FrontendCommand" (type id 1): a JSON command that the front end passed to
// sendToOverlay. Built and sent on the renderer thread; rebuilt and carried
// out on the main thread. The text comes from outside: a bad one is logged
// and has no effect.
class FrontendCommandMessage : public Message<PID_BROWSER> {
public:
    static constexpr const char* NAME = "FrontendCommand";
    static constexpr int TYPE_ID = 1;

    // Command types, in the order the names are compared.
    enum CommandType : int32_t {
        VIEW_READY_TO_HIDE = 0,             // "ViewReadyToHide"
        GAME_JOIN_REQUEST = 1,              // "gameJoinRequest"
        GAME_INVITE_SENT = 2,               // "GameInviteSent"
        FETCH_PRODUCT_DETAILS = 3,          // "FetchProductDetails"
        EXTERNAL_CHAT_MESSAGE_REQUEST = 4,  // "ExternalChatMessageRequest"
        SET_STATE = 5,                      // "SetState"
        LOG = 6,                            // "Log"
        UNKNOWN = 7,                        // any other name; also before parsing
    };

    // The states "SetState" names: "transparent", "non_interactive",
    // "interactive".
    enum class FrontendState { Transparent, NonInteractive, Interactive };

    // Renderer half: the command text as the front end wrote it.
    explicit FrontendCommandMessage(const std::string& text);
    // Browser half: the text from the dictionary's string "json" (empty when
    // absent or when there is no dictionary).
    explicit FrontendCommandMessage(CefRefPtr<CefDictionaryValue> dictionary);

    CefRefPtr<CefProcessMessage> toCefMessage() const override;

    // Parses the command text and carries the command out: state-machine
    // events, calls to the link (skipped when link is null) and log lines.
    bool handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                       morvia::OverlayServer* link) override;

    // Parses text and fills the command's type and values; a "Log" command
    // writes its line here. False for a text that is no usable command.
    bool parseCommand(const std::string& text);

    const std::string& text() const { return m_text; }
    CommandType type() const { return m_type; }

private:
    bool handleGameJoinRequest(const json_value* arguments);
    bool handleGameInviteSent(const json_value* arguments);
    bool handleOverlayToClientRequest(const std::string& text);
    bool handleReadyToHide();
    bool handleSetState(const json_value* arguments);
    bool handleLog(const json_value* arguments);

    std::string m_text;
    CommandType m_type;
    // "gameJoinRequest"
    std::string m_connectionString;
    std::string m_invitingUserId;
    std::string m_clientId;
    // "GameInviteSent" (and its connection text in m_inviteConnectionString)
    boost::container::flat_set<morvia::common::UserID> m_invitedUserIds;
    std::string m_inviteConnectionString;
    // "FetchProductDetails", "ExternalChatMessageRequest"
    std::string m_clientRequest;
    // "SetState": the state's text as given, and the state it names.
    std::string m_stateName;
    bool m_stateKnown = false;
    FrontendState m_state = FrontendState::Transparent;
};

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
