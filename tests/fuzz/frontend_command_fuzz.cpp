// Front-end command texts: any text is parsed and carried out without a
// crash, a leak or undefined behaviour, and only a text whose root is an
// object can be a command.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MorviaOverlay/ipc/messages/FrontendCommandMessage.h"
#include "common/platform/platform_osx_seams.h"

using morvia::ipc::messages::FrontendCommandMessage;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "Log" commands write lines: keep them out of the system log.
    platform_osx::testing::SetSystemLogSink([](const char*) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    FrontendCommandMessage parsed(text);
    const bool accepted = parsed.parseCommand(text);
    if (accepted && text.find('{') == std::string::npos)
        std::abort();
    if (parsed.type() < FrontendCommandMessage::VIEW_READY_TO_HIDE ||
        parsed.type() > FrontendCommandMessage::UNKNOWN)
        std::abort();
    // Carried out without a state machine or a desktop-client link.
    FrontendCommandMessage(text).handleMessage(nullptr, nullptr, nullptr);
    return 0;
}
