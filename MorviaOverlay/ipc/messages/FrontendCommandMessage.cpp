/*
 * Parses a JSON command from the front end and carries it out on the browser half. The sending
 * side packs the raw text with toCefMessage; the object rebuilt from the dictionary then runs
 * handleMessage, which calls parseCommand first. Parsing picks the command type by name, and a
 * handler stores the command's values in members. handleMessage then reads those members to fire
 * events on the state machine or call the link. Log commands are the exception: their line is
 * written during the parse step. The stored values count only after parseCommand has returned true
 * for the matching type.
 */
#include "MorviaOverlay/ipc/messages/FrontendCommandMessage.h"

#include <cstring>
#include <vector>

#include "MorviaOverlay/server/OverlayServer.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "common/json/block_allocator.h"
#include "common/json/json.h"
#include "common/log/dlog.h"

namespace morvia {
namespace ipc {
namespace messages {

namespace {

// Command names by type, in the order they are compared.
const char* const COMMAND_NAMES[] = {
    "ViewReadyToHide",
    "gameJoinRequest",
    "GameInviteSent",
    "FetchProductDetails",
    "ExternalChatMessageRequest",
    "SetState",
    "Log",
};
// Seven names, so valid indexes run from 0 to 6 and UNKNOWN (7) lies just past the end. An index
// is cast straight to CommandType, so a new name needs its enum value at the same position, before
// UNKNOWN.
const int COMMAND_COUNT = sizeof(COMMAND_NAMES) / sizeof(COMMAND_NAMES[0]);

using FrontendState = FrontendCommandMessage::FrontendState;

// The front end's states: their names and the event each one fires.
struct StateEntry {
    const char* name;
    FrontendState state;
    ProxyControllerEvents event;
};
// Parsing matches an entry by name and keeps only its state; handleMessage finds the event again
// by that state. Each state therefore needs one entry: a state listed twice would fire both
// events.
const StateEntry FRONTEND_STATES[] = {
    {"transparent", FrontendState::Transparent, PROXY_EVENT_SET_TRANSPARENT},
    {"non_interactive", FrontendState::NonInteractive, PROXY_EVENT_SET_NON_INTERACTIVE},
    {"interactive", FrontendState::Interactive, PROXY_EVENT_SET_INTERACTIVE},
};

const size_t PARSER_BLOCK_SIZE = 1024;

bool hasName(const json_value* value, const char* name) {
    // Members the text gave no name never match.
    return value->name != nullptr && std::strcmp(value->name, name) == 0;
}

// The last member called name whose value has the type, or null.
const json_value* lastMember(const json_value* object, const char* name, json_type type) {
    // The scan runs on to the end, so among duplicate keys of the right type the last wins; a
    // later one of another type is skipped and does not hide an earlier match.
    const json_value* found = nullptr;
    for (const json_value* member = object->first_child; member; member = member->next_sibling)
        if (member->type == type && hasName(member, name))
            found = member;
    return found;
}

// A user id the front end can name: parsed and valid (user 0 is no user).
bool parseUserId(const std::string& text, morvia::common::UserID& out) {
    // Parses into a local so that out keeps its old value when the text is rejected.
    morvia::common::UserID id;
    if (!morvia::common::UserID::Parse(text, id) || !id.IsValid())
        return false;
    out = id;
    return true;
}

void fire(ProxyController* stateMachine, ProxyControllerEvents event) {
    // Without a state machine the event is dropped and the caller carries on.
    if (stateMachine)
        stateMachine->handleEvent(event);
}

}  // namespace

FrontendCommandMessage::FrontendCommandMessage(const std::string& text)
    : Message(NAME), m_text(text), m_type(UNKNOWN) {}

FrontendCommandMessage::FrontendCommandMessage(CefRefPtr<CefDictionaryValue> dictionary)
    : Message(NAME),
      m_text(dictionary ? dictionary->GetString("json").ToString() : std::string()),
      m_type(UNKNOWN) {}

CefRefPtr<CefProcessMessage> FrontendCommandMessage::toCefMessage() const {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name());
    CefRefPtr<CefDictionaryValue> values = CefDictionaryValue::Create();
    // The key must match the one the dictionary constructor reads.
    values->SetString("json", m_text);
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    arguments->SetInt(0, TYPE_ID);
    // Handed over once filled: the list takes ownership of values, and this reference is not to be
    // used afterwards.
    arguments->SetDictionary(1, values);
    return message;
}

bool FrontendCommandMessage::parseCommand(const std::string& text) {
    // Reset first, so a text that fails before its name is matched leaves UNKNOWN, not the type of
    // an earlier call.
    m_type = UNKNOWN;

    // The parser rewrites its buffer; text itself stays as the front end wrote it.
    std::vector<char> buffer;
    // The tree lives on this allocator and the local buffer, so nothing may point into it after
    // the call; the handlers copy what they keep into members.
    block_allocator allocator(PARSER_BLOCK_SIZE);
    const json_value* root = json_parse_copy(text, buffer, &allocator);
    // A command is an object; only its own members are looked at.
    if (!root || root->type != JSON_OBJECT || !root->first_child)
        return false;

    // A missing "Arguments" object stays null here: ViewReadyToHide and the client requests do
    // without it, while the other handlers return false.
    const json_value* arguments = lastMember(root, "Arguments", JSON_OBJECT);
    const json_value* command = lastMember(root, "Command", JSON_STRING);
    if (!command)
        return false;

    const char* commandName = command->string_value;
    // The position of the match is the type: "SetState" is at index 5, which is SET_STATE. The
    // comparison is case-sensitive, so "log" stays UNKNOWN.
    for (int type = 0; type < COMMAND_COUNT; ++type) {
        if (std::strcmp(commandName, COMMAND_NAMES[type]) == 0) {
            m_type = static_cast<CommandType>(type);
            break;
        }
    }

    switch (m_type) {
        case VIEW_READY_TO_HIDE:
            return handleReadyToHide();
        case GAME_JOIN_REQUEST:
            return handleGameJoinRequest(arguments);
        case GAME_INVITE_SENT:
            return handleGameInviteSent(arguments);
        case FETCH_PRODUCT_DETAILS:
        case EXTERNAL_CHAT_MESSAGE_REQUEST:
            // These two are passed on whole: the handler keeps the original text, "Command"
            // included, not the parsed tree.
            return handleOverlayToClientRequest(text);
        case SET_STATE:
            return handleSetState(arguments);
        case LOG:
            return handleLog(arguments);
        case UNKNOWN:
            break;
    }
    Log::Error("Unknown Command passed '%s'", commandName);
    return false;
}

bool FrontendCommandMessage::handleReadyToHide() {
    return true;
}

bool FrontendCommandMessage::handleGameJoinRequest(const json_value* arguments) {
    // Cleared so that a second parse cannot mix in values from the first.
    m_connectionString.clear();
    m_invitingUserId.clear();
    m_clientId.clear();
    if (!arguments)
        return false;
    for (const json_value* member = arguments->first_child; member; member = member->next_sibling) {
        if (member->type != JSON_STRING)
            continue;
        if (hasName(member, "connectionString"))
            m_connectionString = member->string_value;
        else if (hasName(member, "invitingUserId"))
            m_invitingUserId = member->string_value;
        else if (hasName(member, "clientId"))
            m_clientId = member->string_value;
    }
    // Only presence is tested here; whether the inviting id names a valid user is checked in
    // handleMessage.
    return !m_connectionString.empty() && !m_invitingUserId.empty() && !m_clientId.empty();
}

bool FrontendCommandMessage::handleGameInviteSent(const json_value* arguments) {
    m_invitedUserIds.clear();
    m_inviteConnectionString.clear();
    if (!arguments)
        return false;
    for (const json_value* member = arguments->first_child; member; member = member->next_sibling) {
        if (member->type == JSON_ARRAY && hasName(member, "invitedUserIds")) {
            // A bad element costs only itself: of a valid id, a number and an unparsable string,
            // the first is kept and the other two are logged. A repeated id is stored once, since
            // the set holds unique keys.
            for (const json_value* element = member->first_child; element; element = element->next_sibling) {
                if (element->type != JSON_STRING) {
                    Log::Error("Non string value in userIDarray, ignoring");
                    continue;
                }
                morvia::common::UserID id;
                if (parseUserId(element->string_value, id))
                    m_invitedUserIds.insert(id);
                else
                    Log::Error("Invalid user ID in invitation call: %s", element->string_value);
            }
        } else if (member->type == JSON_STRING && hasName(member, "connectionString")) {
            m_inviteConnectionString = member->string_value;
        }
    }
    // An invite whose ids were all rejected counts as a failed parse.
    return !m_inviteConnectionString.empty() && !m_invitedUserIds.empty();
}

bool FrontendCommandMessage::handleOverlayToClientRequest(const std::string& text) {
    m_clientRequest = text;
    return true;
}

bool FrontendCommandMessage::handleSetState(const json_value* arguments) {
    m_stateName.clear();
    m_stateKnown = false;
    if (!arguments)
        return false;
    for (const json_value* member = arguments->first_child; member; member = member->next_sibling) {
        // The first string member called "state" decides. An unknown name still returns true, with
        // m_stateKnown false, and handleMessage then reports the name and refuses the command.
        if (member->type == JSON_STRING && hasName(member, "state")) {
            m_stateName = member->string_value;
            for (const StateEntry& entry : FRONTEND_STATES) {
                if (m_stateName == entry.name) {
                    m_state = entry.state;
                    m_stateKnown = true;
                }
            }
            return true;
        }
    }
    Log::Warning("Could not find 'state' argument in SetState command!");
    return false;
}

bool FrontendCommandMessage::handleLog(const json_value* arguments) {
    if (!arguments)
        return false;
    const json_value* message = lastMember(arguments, "message", JSON_STRING);
    const json_value* level = lastMember(arguments, "logLevel", JSON_STRING);
    // The first character is tested too, so an empty message or level counts as missing.
    if (!message || !level || !*message->string_value || !*level->string_value) {
        Log::Error(
            "Could not complete frontend log request: JSON did not contain property: "
            "'message' or 'logLevel'");
        return false;
    }

    // The text is passed to the log calls as an argument, not as the format, so a percent sign in
    // it is printed as is.
    const char* text = message->string_value;
    const std::string levelName = level->string_value;
    if (levelName == "DEBUG")
        Log::Debug("%s %s", "[JS]", text);
    else if (levelName == "INFO")
        Log::Info("%s %s", "[JS]", text);
    else if (levelName == "WARNING")
        Log::Warning("%s %s", "[JS]", text);
    else if (levelName == "ERROR" || levelName == "FATAL")
        Log::Error("%s %s", "[JS]", text);
    else {
        // An unknown level does not lose the line: with "TRACE", the text is logged at info level
        // followed by "(logLevel=TRACE)", and the command still succeeds.
        Log::Error("Could not complete frontend log request: unrecognized log level: '%s'",
                   levelName.c_str());
        const std::string origin = "(logLevel=" + levelName + ")";
        Log::Info("%s %s %s", "[JS]", text, origin.c_str());
    }
    return true;
}

bool FrontendCommandMessage::handleMessage(CefRefPtr<CefBrowser> browser, ProxyController* stateMachine,
                                           morvia::OverlayServer* link) {
    (void)browser;
    if (!parseCommand(m_text)) {
        Log::Warning("Failed to parse message from JS: message='%s'", m_text.c_str());
        return false;
    }
    // parseCommand has already written the line, so there is nothing left to carry out or
    // announce.
    if (m_type == LOG)
        return true;

    // m_type is below UNKNOWN here, since parseCommand returns false for that type, so the index
    // stays inside the table.
    Log::Info("Got message from JS: type=%s", COMMAND_NAMES[m_type]);
    switch (m_type) {
        case VIEW_READY_TO_HIDE:
            fire(stateMachine, PROXY_EVENT_VIEW_READY_TO_HIDE);
            return true;
        case GAME_JOIN_REQUEST: {
            morvia::common::UserID invitingUser;
            // Checked before the link and the event, so a bad id stops both.
            if (!parseUserId(m_invitingUserId, invitingUser))
                return false;
            if (link)
                link->SendGameJoinRequestNotification(invitingUser, m_connectionString, m_clientId);
            // Fired with or without a link; it is the same event that ViewReadyToHide fires.
            fire(stateMachine, PROXY_EVENT_VIEW_READY_TO_HIDE);
            return true;
        }
        case GAME_INVITE_SENT:
            if (link)
                link->SendGameInviteSentNotification(m_invitedUserIds, m_inviteConnectionString);
            return true;
        case FETCH_PRODUCT_DETAILS:
        case EXTERNAL_CHAT_MESSAGE_REQUEST:
            if (link)
                link->SendOverlayToClientRequest(m_clientRequest, 0);
            return true;
        case SET_STATE:
            // This check must come before m_state is used: for an unknown name m_state still holds
            // its default or an earlier value.
            if (!m_stateKnown) {
                Log::Warning("Unknown state passed in SetState command: %s!", m_stateName.c_str());
                return false;
            }
            for (const StateEntry& entry : FRONTEND_STATES) {
                if (entry.state == m_state)
                    fire(stateMachine, entry.event);
            }
            return true;
        case LOG:
        case UNKNOWN:
            break;
    }
    return false;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
