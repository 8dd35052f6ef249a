/*
 * Builds JSON message text by joining strings, with no JSON library: one function wraps arguments
 * and a command name in an object, the other escapes text that will stand between quotes.
 */
#include "MorviaOverlay/ipc/Message.h"

#include <cstdio>

namespace morvia {
namespace ipc {
namespace messages {

// The arguments go in as they are, so they must already be valid JSON, and the command is not
// escaped.
std::string buildEnvelope(const std::string& arguments, const std::string& command) {
    std::string envelope;
    // The fixed text takes 49 characters, so 64 spare ones avoid a reallocation.
    envelope.reserve(arguments.size() + command.size() + 64);
    envelope += "{\n\t\t\t\t\t\t\"Arguments\": ";
    envelope += arguments;
    envelope += ",\n\t\t\t\t\t\t\"Command\": \"";
    envelope += command;
    envelope += "\"\n\t\t\t\t\t}";
    return envelope;
}

std::string escapeQuoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (u < 0x20) {
            // A raw control character would make the JSON text invalid.
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                default: {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", u);
                    out += code;
                }
            }
        } else
            out += c;
    }
    return out;
}

}  // namespace messages
}  // namespace ipc
}  // namespace morvia
