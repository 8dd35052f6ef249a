/*
 * Renders each entry as one text line and sends it as a single datagram through a socket that
 * belongs to a networking peer. Initialize starts the peer, takes its socket, works out the target
 * address and fills the members at the end, once the peer and socket are both there. Log depends
 * on the socket and target alone, so before a successful Initialize it drops what it is given. The
 * destructor undoes the start in reverse: socket, peer, then the DNS reference.
 */
#include "ZubUtils/logging/outputs/RudpSyslogLoggerOutput.h"

#include <cstdint>
#include <string>

#include "MorviaRudp/peer/RudpPeerInterface.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/outputs/SyslogLine.h"
#include "ZubUtils/net/DNSResolverGlobalInitializer.h"

namespace zub {

namespace {

// The library's default thread priority.
constexpr int DEFAULT_THREAD_PRIORITY = -99999;
constexpr unsigned int SHUTDOWN_BLOCK_MS = 100;

}  // namespace

RudpSyslogLoggerOutput::RudpSyslogLoggerOutput(const threading::IThreadFactory& factory, LogLevel level,
                                               const std::string& host, uint16_t port)
    : AbstractLoggerOutput(level),
      m_messageId("morvia1"),
      m_threadFactory(factory),
      m_host(host),
      m_port(port) {
    m_signature = std::string("RudpSyslogLoggerOutput:(") + LogLevelName(level) + "," + host + "," +
                  std::to_string(port) + ")";
    DNSResolverGlobalInitializer::AddRef();
}

RudpSyslogLoggerOutput::~RudpSyslogLoggerOutput() {
    // The flag is set after both pointers, so when it is true m_peer is not null. A failed
    // Initialize has already destroyed its own peer.
    if (m_initialized) {
        DataStructures::List<MorviaRudp::RudpSocket2*> sockets;
        if (m_socket != nullptr) {
            sockets.Insert(m_socket, __FILE__, __LINE__);
        }
        // The socket goes back while the peer that owns it still exists; after DestroyInstance the
        // pointer would dangle.
        m_peer->ReleaseSockets(sockets);
        m_socket = nullptr;
        m_peer->Shutdown(SHUTDOWN_BLOCK_MS, 0, MorviaRudp::LOW_PRIORITY);
        MorviaRudp::RudpPeerInterface::DestroyInstance(m_peer);
        m_peer = nullptr;
    }
    DNSResolverGlobalInitializer::DelRef();
}

bool RudpSyslogLoggerOutput::Initialize() {
    if (m_initialized) {
        return true;
    }
    MorviaRudp::SocketDescriptor descriptor(0, "0.0.0.0");
    MorviaRudp::RudpPeerInterface* peer = MorviaRudp::RudpPeerInterface::GetInstance();
    if (peer == nullptr) {
        return false;
    }
    if (peer->Startup(1, &descriptor, 1, MorviaRudp::UNASSIGNED_RUDP_GUID, DEFAULT_THREAD_PRIORITY,
                      &m_threadFactory) != MorviaRudp::STARTUP_OK) {
        // The failure exits destroy the local peer and leave the members untouched, so a later
        // call can start afresh.
        MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
        return false;
    }
    MorviaRudp::RudpSocket2* socket = peer->GetSocket(MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS);
    if (socket == nullptr) {
        // Without a socket the output would send nothing for its whole life.
        peer->Shutdown(SHUTDOWN_BLOCK_MS, 0, MorviaRudp::LOW_PRIORITY);
        MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
        return false;
    }
    m_peer = peer;
    m_socket = socket;
    // A host that does not resolve is no failure here: the target then equals the unassigned
    // address, which Log tests before sending.
    m_target = MorviaRudp::SystemAddress(m_host.c_str(), m_port);
    m_initialized = true;
    return true;
}

std::string RudpSyslogLoggerOutput::MakeLine(const LogEntry& entry,
                                             const LoggingCoreDefinition& definition) const {
    // "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - (VERSION, ROOT) [CLASS] MSG", never cut.
    std::string line = SyslogLineStart(entry, definition,
                                       16 + m_messageId.size() + definition.GetAppVersion().size() +
                                           entry.GetRootName().size() + entry.GetClassName().size() +
                                           entry.GetMessage().size());
    // The fixed pieces added from here come to 12 characters (1 + 4 + 2 + 3 + 2), within the 16
    // reserved for them.
    line += ' ';
    line += m_messageId;
    line += " - (";
    line += definition.GetAppVersion();
    line += ", ";
    line += entry.GetRootName();
    line += ") [";
    line += entry.GetClassName();
    line += "] ";
    line += entry.GetMessage();
    return line;
}

void RudpSyslogLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                                 const LoggingCoreDefinition& definition) {
    if (m_socket == nullptr || m_target == MorviaRudp::UNASSIGNED_SYSTEM_ADDRESS || entry->IsRaw()) {
        return;
    }
    std::string line = MakeLine(*entry, definition);
    // The length travels as an int, so a longer line is dropped before the cast below could turn
    // it negative.
    if (line.size() > static_cast<size_t>(INT32_MAX)) {
        return;
    }
    MorviaRudp::RS2_SendParameters parameters;
    // Points into the local string, which must stay alive and unchanged until Send returns.
    parameters.data = &line[0];
    parameters.length = static_cast<int>(line.size());
    parameters.systemAddress = m_target;
    parameters.ttl = 0;
    m_socket->Send(&parameters, __FILE__, __LINE__);
    Written(*entry);
}

}  // namespace zub
