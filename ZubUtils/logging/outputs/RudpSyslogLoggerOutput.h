#pragma once

#include <cstdint>
#include <string>

#include "MorviaRudp/identifiers/SystemAddress.h"
#include "ZubUtils/logging/outputs/AbstractLoggerOutput.h"
#include "ZubUtils/threading/RudpThreadFactoryWrapper.h"

namespace MorviaRudp {
class RudpPeerInterface;
class RudpSocket2;
}  // namespace MorviaRudp

namespace zub {

namespace threading {
class IThreadFactory;
}

// Sends each entry to a syslog collector as one RFC 5424 line in one UDP
// datagram (facility local0, MSGID "morvia1"), through a socket of a
// networking peer started at Initialize. The host is resolved once, at
// Initialize; when it does not resolve the output initialises and sends
// nothing. Raw entries are never sent. The output never logs about itself.
// Holds a reference on the DNS service registration for its lifetime.
//
// Why a whole peer for one socket: the networking library binds its sockets,
// runs their receive threads and closes them as part of a peer's Startup and
// Shutdown, so a peer with one slot that never connects is the library's way
// to own one bound UDP socket; the output only uses that socket's Send.
//
// Signature: "RudpSyslogLoggerOutput:(<LEVEL>,<host>,<port>)".
class RudpSyslogLoggerOutput : public AbstractLoggerOutput {
public:
    // The factory must outlive the output.
    RudpSyslogLoggerOutput(const threading::IThreadFactory& factory, LogLevel level, const std::string& host,
                           uint16_t port);
    ~RudpSyslogLoggerOutput() override;
    RudpSyslogLoggerOutput(const RudpSyslogLoggerOutput&) = delete;
    RudpSyslogLoggerOutput& operator=(const RudpSyslogLoggerOutput&) = delete;

    // Starts the peer and resolves the host; false when the peer does not
    // start or hands over no socket within its wait.
    bool Initialize() override;
    void Log(const std::shared_ptr<const LogEntry>& entry, const LoggingCoreDefinition& definition) override;

    // The datagram's text for an entry.
    std::string MakeLine(const LogEntry& entry, const LoggingCoreDefinition& definition) const;

private:
    MorviaRudp::RudpPeerInterface* m_peer = nullptr;
    MorviaRudp::RudpSocket2* m_socket = nullptr;
    MorviaRudp::SystemAddress m_target;
    const std::string m_messageId;
    threading::RudpThreadFactoryWrapper m_threadFactory;
    const std::string m_host;
    const uint16_t m_port;
};

}  // namespace zub
