#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "MorviaCommon/session/BaseZubPbMessageHandler.h"

namespace google {
namespace protobuf {
class MessageLite;
}  // namespace protobuf
}  // namespace google

namespace zub {
class Scheduler;
class UnsafeCallbackTask;
}  // namespace zub

namespace morvia {

class OverlayServerSession;

// A handler of one (sort, type) of what the desktop client sends on its own.
// Keeps a plain pointer to the session, which outlives its handlers.
//
// A content that does not parse costs one Warning at most once a
// LoggingCore::REPORT_PERIOD (on the session's scheduler's clock): the first
// at once, the others counted, and the count written when the period ends
// (or by WriteMalformedCount, at the session's close), so that a client
// writing junk cannot fill a disk. A line standing for more than one reads
// "<warning> (N times since the last such warning)".
class OverlayServerBaseHandler : public common::BaseZubPbMessageHandler {
public:
    OverlayServerBaseHandler(const std::string& name, const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                             OverlayServerSession* server, uint32_t sort, uint32_t type);
    ~OverlayServerBaseHandler() override;

    uint32_t GetMessageSort() const override { return m_sort; }
    uint32_t GetMessageType() const override { return m_type; }
    OverlayServerSession* GetOverlayServer() const { return m_server; }

    // Writes the Warning with the count of malformed contents no Warning
    // showed yet, if there are any. Reads no clock: the session's close
    // calls it.
    void WriteMalformedCount();

protected:
    using Message = std::shared_ptr<const zub::BasicZubPbMessage<zub::ZubPbHeader>>;

    // Parses the message's content into body, all required fields present;
    // otherwise counts it with NoteMalformed(warning) and returns false.
    // libprotobuf logs nothing for it.
    bool ParseContent(const Message& message, google::protobuf::MessageLite& body, const char* warning);
    // One malformed content, whose Warning is warning (see above).
    void NoteMalformed(const char* warning);

private:
    uint64_t Now() const;
    // WriteMalformedCount, as the period's Warning of the time now.
    void WriteWarning(uint64_t now);

    OverlayServerSession* const m_server;
    const uint32_t m_sort;
    const uint32_t m_type;
    zub::Scheduler* const m_scheduler;
    const char* m_warning = "";
    uint64_t m_unshown = 0;  // malformed contents since the last Warning
    bool m_warned = false;
    uint64_t m_lastWarningUs = 0;
    // Writes the count at the period's end; deactivated before it is dropped.
    std::shared_ptr<zub::UnsafeCallbackTask> m_countTask;
};

}  // namespace morvia
