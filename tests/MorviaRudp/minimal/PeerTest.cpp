/*
 * Runs a RudpPeerInterface through its life: start, refuse a second start, send through its
 * socket, shut down and start again. What the peer sends is caught by a plain UDP socket, so
 * delivery is checked without a second peer. GetSocket doubles as a probe of the state, because it
 * returns null before Startup, after Shutdown and after a failed start. Further tests go through
 * the start errors and the limits of SocketDescriptor's host text.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "MorviaRudp/minimal/RudpPeerInterface.h"
#include "MorviaRudp/sockets/RudpSocket2.h"

namespace MorviaRudp {
namespace {

// A plain UDP socket on 127.0.0.1 that the peer sends to.
class Receiver {
public:
    Receiver() : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        // The port in address is 0, so the system picks a free one, and getsockname then reads it
        // back into the same structure. ADD_FAILURE is used because gtest's ASSERT macros cannot
        // be used in a constructor.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no receiving socket";
        }
        m_port = ntohs(address.sin_port);
    }
    ~Receiver() { close(m_fd); }

    // One datagram, waiting at most 10 s; empty when none came.
    std::string Receive() {
        pollfd entry{m_fd, POLLIN, 0};
        // Zero means the time ran out and -1 an error; both end as an empty string, which the
        // caller's comparison then reports.
        if (poll(&entry, 1, 10000) != 1) {
            return "";
        }
        // Larger than any UDP payload over IPv4, so recv cannot cut a datagram.
        char buffer[65536];
        const ssize_t got = recv(m_fd, buffer, sizeof(buffer), 0);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
    }
    unsigned short GetPort() const { return m_port; }

private:
    int m_fd;
    unsigned short m_port = 0;
};

// The text is taken by value because the parameters need a pointer to writable characters; the
// copy lives until Send has returned.
int SendText(RudpSocket2* socket, const SystemAddress& target, std::string text) {
    RS2_SendParameters parameters;
    parameters.data = &text[0];
    parameters.length = static_cast<int>(text.size());
    parameters.systemAddress = target;
    return socket->Send(&parameters, __FILE__, __LINE__);
}

struct PeerDeleter {
    // Lets unique_ptr hand the peer back through DestroyInstance, the counterpart of GetInstance,
    // even when an ASSERT leaves the test early.
    void operator()(RudpPeerInterface* peer) const { RudpPeerInterface::DestroyInstance(peer); }
};
using PeerPtr = std::unique_ptr<RudpPeerInterface, PeerDeleter>;

TEST(MinimalPeerTest, StartsSendsAndStartsAgain) {
    PeerPtr peer(RudpPeerInterface::GetInstance());
    ASSERT_NE(nullptr, peer);
    EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));  // not started
    // Port 0 asks the system for a free port; the bound address checked below must then show the
    // real one.
    SocketDescriptor descriptor(0, "0.0.0.0");
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &descriptor, 1, UNASSIGNED_RUDP_GUID, -99999, nullptr));
    EXPECT_TRUE(peer->IsActive());
    EXPECT_EQ(STARTUP_ALREADY_ACTIVE,
              peer->Startup(1, &descriptor, 1, UNASSIGNED_RUDP_GUID, -99999, nullptr));

    RudpSocket2* socket = peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_NE(nullptr, socket);
    EXPECT_NE(0, socket->GetBoundAddress().GetPort());
    EXPECT_EQ(nullptr, peer->GetSocket(SystemAddress("127.0.0.1", 9)));  // no such remote system

    // Released from the list, the socket still sends until Shutdown.
    DataStructures::List<RudpSocket2*> sockets;
    sockets.Insert(socket, __FILE__, __LINE__);
    peer->ReleaseSockets(sockets);
    EXPECT_EQ(0u, sockets.Size());
    // ReleaseSockets has to give back the list's storage as well as its entries.
    EXPECT_EQ(0u, sockets.AllocationSize());

    Receiver receiver;
    const SystemAddress target("localhost", receiver.GetPort());
    const std::string big(6000, 'b');  // one datagram, never cut
    EXPECT_EQ(static_cast<int>(big.size()), SendText(socket, target, big));
    EXPECT_EQ(big, receiver.Receive());

    peer->Shutdown(100, 0, LOW_PRIORITY);
    EXPECT_FALSE(peer->IsActive());
    EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));
    peer->Shutdown(100, 0, LOW_PRIORITY);  // harmless twice

    // The same descriptor serves again, since its port 0 does not tie the second start to the
    // first one's port.
    ASSERT_EQ(STARTUP_OK, peer->Startup(1, &descriptor, 1, UNASSIGNED_RUDP_GUID, -99999, nullptr));
    RudpSocket2* again = peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(3, SendText(again, target, "two"));
    EXPECT_EQ("two", receiver.Receive());
}

TEST(MinimalPeerTest, StartupFailuresLeaveThePeerInactive) {
    SocketDescriptor good(0, "127.0.0.1");
    SocketDescriptor badHost(0, "1.2.3");
    // This address lies in a range reserved for documentation, so no interface of the host should
    // carry it and the bind has to fail.
    SocketDescriptor foreignHost(0, "192.0.2.1");  // not this host's address
    SocketDescriptor ipv6(0, "");
    ipv6.socketFamily = AF_INET6;
    RudpGUID zero;
    zero.value = 0;
    struct Case {
        const char* name;
        unsigned int maxConnections;
        SocketDescriptor* descriptors;
        unsigned int count;
        RudpGUID guid;
        StartupResult expected;
    };
    // The first case also asks for 0 connections, yet it expects the descriptor error, which fixes
    // the order of the checks.
    const Case cases[] = {
        {"no descriptors", 0, nullptr, 1, UNASSIGNED_RUDP_GUID, STARTUP_NO_DESCRIPTORS},
        {"count 0", 1, &good, 0, UNASSIGNED_RUDP_GUID, STARTUP_NO_DESCRIPTORS},
        {"no connections", 0, &good, 1, UNASSIGNED_RUDP_GUID, STARTUP_NO_CONNECTIONS},
        {"bad host", 1, &badHost, 1, UNASSIGNED_RUDP_GUID, STARTUP_BIND_FAILED},
        {"foreign host", 1, &foreignHost, 1, UNASSIGNED_RUDP_GUID, STARTUP_BIND_FAILED},
        {"IPv6", 1, &ipv6, 1, UNASSIGNED_RUDP_GUID, STARTUP_FAMILY_UNSUPPORTED},
        {"GUID 0", 1, &good, 1, zero, STARTUP_GUID_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new peer, so no state of one failure can influence the next.
        PeerPtr peer(RudpPeerInterface::GetInstance());
        EXPECT_EQ(c.expected, peer->Startup(c.maxConnections, c.descriptors, c.count, c.guid, 0, nullptr));
        EXPECT_FALSE(peer->IsActive());
        EXPECT_EQ(nullptr, peer->GetSocket(UNASSIGNED_SYSTEM_ADDRESS));
    }
    RudpPeerInterface::DestroyInstance(nullptr);
}

TEST(MinimalPeerTest, DescriptorCopiesItsHostText) {
    const SocketDescriptor none(5, nullptr);
    EXPECT_EQ(5, none.port);
    EXPECT_STREQ("", none.hostAddress);
    EXPECT_EQ(AF_INET, none.socketFamily);
    const std::string longHost(40, '1');
    const SocketDescriptor cut(0, longHost.c_str());
    // 31 of the 40 characters are kept, and the result is still terminated, as the comparison as a
    // C string needs.
    EXPECT_EQ(longHost.substr(0, 31), cut.hostAddress);
}

}  // namespace
}  // namespace MorviaRudp
