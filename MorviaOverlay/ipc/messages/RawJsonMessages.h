// The messages to the front end whose arguments are one JSON text handed in
// by the caller and sent as the Arguments unchanged (not escaped).
#pragma once

#include <string>

#include "MorviaOverlay/ipc/messages/FrontendMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

// A message named Name::NAME whose arguments are the given JSON text.
template <class Name>
class RawJsonMessage : public FrontendMessage {
public:
    static constexpr const char* NAME = Name::NAME;

    explicit RawJsonMessage(const std::string& json) : FrontendMessage(NAME), m_json(json) {}

    std::string arguments() const override { return m_json; }

private:
    std::string m_json;
};

// The desktop client's data, a JSON value.
struct DataFromClientName {
    static constexpr const char* NAME = "DataFromClient";
};
// The front end's initial data, a JSON value.
struct InitializeName {
    static constexpr const char* NAME = "Initialize";
};
// The groups, a JSON object such as {"groups": ["a", "b"]}.
struct SuppressNotificationsName {
    static constexpr const char* NAME = "SuppressNotifications";
};

using DataFromClientMessage = RawJsonMessage<DataFromClientName>;
using InitializeMessage = RawJsonMessage<InitializeName>;
using SuppressNotificationsMessage = RawJsonMessage<SuppressNotificationsName>;

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
