/*
 * Runs the Linux UDP socket against real sockets, mostly on loopback. A socket is bound, given an
 * event handler and then a receive thread, which passes datagrams to the handler; the tests wait
 * on the handler's counts and compare what it recorded. The thread has to be stopped before the
 * socket is freed, and several tests target that order: under constant traffic, after a failed
 * thread start and after a failed detach. The rest covers bind errors, the per-datagram TTL and
 * the lookup of local addresses.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "MorviaRudp/sockets/RS2_Berkley.h"
#include "MorviaRudp/sockets/SocketLayer.h"
#include "MorviaRudp/threading/IRudpThreadFactory.h"
#include "tests/support/RecordingRS2Handler.h"

namespace MorviaRudp {
namespace {

using testsupport::RecordingRS2Handler;

// Port 0 lets the system pick a free port, so tests read the real one from GetBoundAddress().
RS2_BerkleyBindParameters LoopbackParameters(RS2EventHandler* handler, const char* host = "127.0.0.1",
                                             unsigned short port = 0) {
    RS2_BerkleyBindParameters parameters;
    parameters.port = port;
    parameters.hostAddress = host;
    parameters.addressFamily = AF_INET;
    parameters.type = SOCK_DGRAM;
    parameters.setBroadcast = 1;
    parameters.eventHandler = handler;
    return parameters;
}

// A bound socket with its receive thread, stopped and freed at the end.
struct StartedSocket {
    // The handler is set before the thread starts, so the loop has one from its first datagram.
    // After a failed bind no thread is created and started stays -1, which is why tests assert
    // bound and started before they use the socket.
    explicit StartedSocket(RecordingRS2Handler* handler, const char* host = "127.0.0.1")
        : socket(static_cast<RS2_Linux*>(RudpSocket2Allocator::AllocRS2())) {
        RS2_BerkleyBindParameters parameters = LoopbackParameters(handler, host);
        bound = socket->Bind(&parameters, __FILE__, __LINE__);
        socket->SetRecvEventHandler(handler);
        if (bound == 0) {
            started = socket->CreateRecvPollingThread(0, nullptr);
        }
    }
    // Runs after a failed bind or thread start too, so the stop call has to return when no loop
    // exists. Freeing comes second because a running loop still uses the socket.
    ~StartedSocket() {
        socket->BlockOnStopRecvPollingThread();
        RudpSocket2Allocator::DeallocRS2(socket);
    }
    // Returns what Send returns, the byte count on success. A ttl of 0 leaves the socket's own TTL
    // in force.
    int SendTo(const SystemAddress& target, const std::string& bytes, int ttl = 0) {
        RS2_SendParameters parameters;
        parameters.data = const_cast<char*>(bytes.data());
        parameters.length = static_cast<int>(bytes.size());
        parameters.systemAddress = target;
        parameters.ttl = ttl;
        return socket->Send(&parameters, __FILE__, __LINE__);
    }

    RS2_Linux* socket;
    int bound = -1;
    int started = -1;
};

TEST(UdpSocketTest, BindsSendsAndReceivesOnLoopback) {
    // Declared before the sockets and therefore destroyed after them, so the receive threads are
    // stopped while their handlers still exist.
    RecordingRS2Handler firstHandler, secondHandler;
    StartedSocket first(&firstHandler, "");  // any address
    StartedSocket second(&secondHandler);
    ASSERT_EQ(0, first.bound);
    ASSERT_EQ(0, first.started);
    ASSERT_EQ(0, second.bound);
    const SystemAddress firstAddress = first.socket->GetBoundAddress();
    EXPECT_STREQ("127.0.0.1", firstAddress.ToString(false));
    EXPECT_NE(0, firstAddress.GetPort());
    EXPECT_EQ(RS2_LINUX, first.socket->GetSocketType());
    EXPECT_TRUE(first.socket->IsBerkleySocket());
    EXPECT_EQ(firstAddress.GetPort(), SocketLayer::GetLocalPort(first.socket->GetSocket()));

    // The bind's own test datagram comes first, from the socket itself.
    ASSERT_TRUE(firstHandler.WaitFor(1));
    // Four zero bytes make up that test datagram. It takes index 0 in each handler, so the
    // datagrams sent below start at index 1 and the WaitFor counts include it.
    EXPECT_EQ(std::string(4, '\0'), firstHandler.At(0).bytes);
    EXPECT_EQ(firstAddress, firstHandler.At(0).sender);
    EXPECT_EQ(first.socket, firstHandler.At(0).socket);

    EXPECT_EQ(5, first.SendTo(firstAddress, "self!"));
    EXPECT_EQ(6, first.SendTo(second.socket->GetBoundAddress(), "other!"));
    ASSERT_TRUE(firstHandler.WaitFor(2));
    EXPECT_EQ("self!", firstHandler.At(1).bytes);
    ASSERT_TRUE(secondHandler.WaitFor(2));
    EXPECT_EQ("other!", secondHandler.At(1).bytes);
    EXPECT_EQ(firstAddress, secondHandler.At(1).sender);

    // A datagram longer than the structure is cut to it.
    const std::string big(3000, 'x');
    // The full length is reported because the sender transmits everything; the cut happens on the
    // receiving side.
    EXPECT_EQ(3000, first.SendTo(second.socket->GetBoundAddress(), big));
    ASSERT_TRUE(secondHandler.WaitFor(3));
    EXPECT_EQ(std::string(RS2RecvStruct::MAX_BYTES, 'x'), secondHandler.At(2).bytes);

    // No structure from the handler: the datagram is dropped, the loop goes on.
    secondHandler.refuse = true;
    first.SendTo(second.socket->GetBoundAddress(), "dropped");
    // The refusal has to be seen before the flag is cleared. Otherwise the receive thread might
    // pick up "dropped" only afterwards and record it.
    ASSERT_TRUE(secondHandler.WaitForRefusals(1));
    secondHandler.refuse = false;
    first.SendTo(second.socket->GetBoundAddress(), "kept");
    ASSERT_TRUE(secondHandler.WaitFor(4));
    // Index 3 directly follows the cut datagram, so neither its lost tail nor "dropped" was
    // recorded as an entry of its own.
    EXPECT_EQ("kept", secondHandler.At(3).bytes);
}

TEST(UdpSocketTest, BindFailuresAndPortInUse) {
    RecordingRS2Handler handler;
    StartedSocket holder(&handler);
    ASSERT_EQ(0, holder.bound);
    const unsigned short port = holder.socket->GetBoundAddress().GetPort();
    EXPECT_TRUE(IRS2_Berkley::IsPortInUse(port, "127.0.0.1", AF_INET, SOCK_DGRAM));

    const struct {
        const char* host;
        unsigned short port;
    } failures[] = {{"127.0.0.1", port}, {"localhost", 0}, {"10.0.0.300", 0}, {"192.0.2.1", 0}};
    // Four ways to fail with the same result 2: a port already held, a host name instead of a
    // numeric address, an octet above 255, and an address from a block reserved for documentation,
    // which no local interface should have. Each must also leave the descriptor at -1.
    for (const auto& f : failures) {
        RudpSocket2* socket = RudpSocket2Allocator::AllocRS2();
        RS2_BerkleyBindParameters parameters = LoopbackParameters(&handler, f.host, f.port);
        EXPECT_EQ(2, static_cast<RS2_Linux*>(socket)->Bind(&parameters, __FILE__, __LINE__)) << f.host;
        EXPECT_EQ(-1, static_cast<RS2_Linux*>(socket)->GetSocket()) << "descriptor left open: " << f.host;
        RudpSocket2Allocator::DeallocRS2(socket);
    }
    RudpSocket2Allocator::DeallocRS2(nullptr);
}

// The receive thread is stopped while a sender keeps the socket busy; the
// socket is freed right after, so ASan sees any late touch.
TEST(UdpSocketTest, StopsWhileDatagramsKeepArriving) {
    RecordingRS2Handler handler;
    std::atomic<uint16_t> target{0};
    std::atomic<bool> sending{true};
    // The lambda works on target and sending by reference, so the thread must be joined before
    // they go out of scope. Port 0 means there is no target yet, and the thread only yields.
    std::thread sender([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        char bytes[64] = "busy";
        while (sending.load()) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(target.load());
            if (to.sin_port != 0) {
                sendto(fd, bytes, sizeof bytes, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
            } else {
                std::this_thread::yield();
            }
        }
        close(fd);
    });
    for (int round = 0; round < 100; ++round) {
        // Its destructor stops the loop and frees the socket at the end of each round. The target
        // is not cleared in between, so datagrams keep coming during the stop.
        StartedSocket busy(&handler);
        ASSERT_EQ(0, busy.bound);
        ASSERT_EQ(0, busy.started);
        // One handler serves all 100 rounds and its count keeps growing, so the wait below is
        // relative to this value.
        const size_t before = handler.Count();
        target = busy.socket->GetBoundAddress().GetPort();
        // Half the rounds stop a loop known to be receiving, the others one
        // that may not have started yet.
        if (round % 2 == 0) {
            ASSERT_TRUE(handler.WaitFor(before + 1));
        }
    }
    target = 0;
    sending = false;
    sender.join();
}

class ThrowingFactory : public threading::IRudpThreadFactory {
public:
    threading::IRudpThread* SpawnThread(std::function<void()>, int, const char*, int) const override {
        throw std::runtime_error("no threads");
    }
};

TEST(UdpSocketTest, AFailedThreadStartLeavesNothingToWaitFor) {
    RecordingRS2Handler handler;
    RS2_Linux* socket = static_cast<RS2_Linux*>(RudpSocket2Allocator::AllocRS2());
    RS2_BerkleyBindParameters parameters = LoopbackParameters(&handler);
    ASSERT_EQ(0, socket->Bind(&parameters, __FILE__, __LINE__));
    ThrowingFactory factory;
    // The factory's exception must not escape: it becomes the result 1, and the socket must not
    // count a loop as running.
    EXPECT_EQ(1, socket->CreateRecvPollingThread(0, &factory));
    socket->BlockOnStopRecvPollingThread();  // returns: no loop runs
    RudpSocket2Allocator::DeallocRS2(socket);
}

// Starts the thread, then fails to detach it.
class DetachThrowingFactory : public threading::IRudpThreadFactory {
public:
    class Handle : public threading::IRudpThread {
    public:
        explicit Handle(std::thread started) : thread(std::move(started)) {}
        // Destroying a std::thread that is still joinable ends the process, so the handle detaches
        // it here, Detach() having thrown.
        ~Handle() override { thread.detach(); }
        void Detach() override { throw std::runtime_error("cannot detach"); }

    private:
        std::thread thread;
    };
    threading::IRudpThread* SpawnThread(std::function<void()> body, int, const char*, int) const override {
        return new Handle(std::thread(std::move(body)));
    }
};

TEST(UdpSocketTest, AThreadStartedBeforeDetachThrowsIsWaitedFor) {
    RecordingRS2Handler handler;
    RS2_Linux* socket = static_cast<RS2_Linux*>(RudpSocket2Allocator::AllocRS2());
    RS2_BerkleyBindParameters parameters = LoopbackParameters(&handler);
    ASSERT_EQ(0, socket->Bind(&parameters, __FILE__, __LINE__));
    socket->SetRecvEventHandler(&handler);
    DetachThrowingFactory factory;
    // Reports success although Detach() threw, because the loop is already running. Treating this
    // as a failed start would let the stop call return early and the socket be freed under the
    // loop.
    EXPECT_EQ(0, socket->CreateRecvPollingThread(0, &factory));
    // No test code sends anything here; the datagram from the bind is enough.
    ASSERT_TRUE(handler.WaitFor(1));  // the loop runs
    socket->BlockOnStopRecvPollingThread();
    RudpSocket2Allocator::DeallocRS2(socket);  // never under the loop (ASan)
}

TEST(UdpSocketTest, TtlAppliesToOneDatagramOnly) {
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    const int on = 1;
    // Makes the kernel attach the TTL of each arriving datagram as a control message, which
    // receivedTtl reads. A plain descriptor is used because the test needs recvmsg itself.
    setsockopt(receiver, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local));
    SystemAddress target;
    SocketLayer::GetSystemAddress(receiver, &target);

    RecordingRS2Handler handler;
    StartedSocket sender(&handler);
    int before = 0;
    socklen_t length = sizeof before;
    getsockopt(sender.socket->GetSocket(), IPPROTO_IP, IP_TTL, &before, &length);

    // Takes one datagram off the queue per call, so calls must pair up with sends. Returns -1 if
    // receiving fails and -2 if no TTL came with the datagram, neither of which can match a real
    // TTL.
    auto receivedTtl = [receiver] {
        char data[16];
        char control[64];
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (recvmsg(receiver, &message, 0) < 0) {
            return -1;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
                int ttl = 0;
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                return ttl;
            }
        }
        return -2;
    };
    EXPECT_EQ(3, sender.SendTo(target, "ttl", 5));
    EXPECT_EQ(5, receivedTtl());
    int after = 0;
    getsockopt(sender.socket->GetSocket(), IPPROTO_IP, IP_TTL, &after, &length);
    // Checked on the socket option as well as on the next datagram, since a TTL of 5 left behind
    // would affect every later send.
    EXPECT_EQ(before, after);
    EXPECT_EQ(3, sender.SendTo(target, "def", 0));
    EXPECT_EQ(before, receivedTtl());
    close(receiver);
}

TEST(UdpSocketTest, LocalAddressesAreTheHostNamesLookup) {
    char host[80] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the lookup may list the same address once per type, which would not
    // match the list from GetMyIP.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    ASSERT_EQ(0, getaddrinfo(host, nullptr, &hints, &results));
    std::vector<std::string> expected;
    for (const addrinfo* entry = results; entry != nullptr && expected.size() < 10; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, text,
                  sizeof text);
        expected.push_back(text);
    }
    freeaddrinfo(results);

    SystemAddress addresses[10];
    RudpSocket2::GetMyIP(addresses);
    // GetMyIP fills the array in lookup order, and slots beyond the results must be unassigned.
    // With two addresses found, indices 2 to 9 are checked for that.
    for (size_t i = 0; i < 10; ++i) {
        if (i < expected.size()) {
            EXPECT_EQ(expected[i], addresses[i].ToString(false)) << i;
        } else {
            EXPECT_EQ(UNASSIGNED_SYSTEM_ADDRESS, addresses[i]) << i;
        }
    }
    char first[128];
    ASSERT_TRUE(SocketLayer::GetFirstBindableIP(first, AF_INET));
    EXPECT_EQ(expected[0], first);
    EXPECT_FALSE(SocketLayer::GetFirstBindableIP(first, AF_INET6));
    // The mask is found from the address alone, as the descriptor is -1. Loopback gives an 8-bit
    // network mask, and an address that belongs to no interface gives an empty string.
    EXPECT_STREQ("255.0.0.0", SocketLayer::GetSubNetForSocketAndIp(-1, RudpString("127.0.0.1")).C_String());
    EXPECT_TRUE(SocketLayer::GetSubNetForSocketAndIp(-1, RudpString("203.0.113.9")).IsEmpty());
}

}  // namespace
}  // namespace MorviaRudp
