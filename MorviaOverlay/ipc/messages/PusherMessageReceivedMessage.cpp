/*
 * Builds the JSON arguments of a topic message from copied strings, with the optional id split
 * into a flag and a text.
 */
#include "MorviaOverlay/ipc/messages/PusherMessageReceivedMessage.h"

namespace morvia {
namespace ipc {
namespace messages {

PusherMessageReceivedMessage::PusherMessageReceivedMessage(const std::string& topic,
                                                           const std::string& content,
                                                           const boost::optional<std::string>& id)
    : FrontendMessage(NAME),
      m_topic(topic),
      m_content(content),
      m_hasId(static_cast<bool>(id)),
      m_id(id ? *id : std::string()) {}

std::string PusherMessageReceivedMessage::arguments() const {
    // The content is left without its closing quote here. Either the id branch closes it and opens
    // the id's text, or the last append closes it.
    std::string text = "{\n\t\t\t\t\"topic\":\"" + escapeQuoted(m_topic) + "\",\n\t\t\t\t\"content\":\"" +
                       escapeQuoted(m_content);
    if (m_hasId)
        text += "\",\n\t\t\t\t\"id\":\"" + escapeQuoted(m_id);
    text += "\"\n\t\t\t}";
    return text;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
