// Reliable ordered messages between peers on loopback: ours against ENet
// doing the same work in the same run, per interleaved pair (ours, ENet,
// ours, ...; which side goes first alternates), the ratio reported as the
// median of the pairs with its spread.
//
// Both libraries get the threads their users would give them: our peers run
// their own update and receive threads; every ENet host has a servicing
// thread that services it whenever a datagram arrives and at least every
// 10 ms (our update thread's wait), the application sending and taking
// messages under the host's lock. The application's thread waits the same
// way for both: it looks for a message, naps 50 us when there is none.
//
// BM_Throughput/<size>/<loss %>: a batch (1 MiB of 1 KiB messages, 2 000 of
// 32 bytes) queued on one channel, timed until the other side has all of
// them, each checked to arrive in order, through a seeded relay that drops
// the given share of datagrams. Ours sends at HIGH_PRIORITY (as the overlay
// does; the figure of the ratio) and at IMMEDIATE_PRIORITY (shown beside);
// ENet sends without a flush, its servicing thread sending. Messages/s and
// heap calls per message (every malloc of the process: library, relay and
// bookkeeping) for each.
//
// BM_Latency/<size>/<loss %>: one message at a time, echoed back; round trip
// median and 99th percentile. Ours with IMMEDIATE_PRIORITY (the ratio) and
// HIGH_PRIORITY (shown beside); ENet with a flush after each send.
//
// BM_Hub/<remotes>: one hub, 1 to 1 000 connected remotes (300 and 600 for
// the curve of CPU per message) run by a second
// process pinned to other cores than the hub's (with fewer than four cores,
// on the same ones), which starts and connects them in waves, each remote
// on a loopback address of its own. Per library:
// resident memory per further slot after start-up (the growth of a one-slot
// hub's start-up taken out) and per connection, hub CPU per second
// while idle, then every remote sends 100 reliable ordered 32-byte messages
// and the hub's CPU per message, messages/s and the time until all arrived;
// the burst's traffic per delivered message, ours beside ENet's, each from
// where it is counted: the hub's datagrams each way and acknowledgement
// datagrams (the libraries' statistics), the remotes' resent bytes (ours:
// their statistics; ENet: its peers' lost-command count times the message's
// 32 bytes, a count ENet resets every 10 s), the hub thread's wake-ups (the
// kernel's voluntary context switches of our update thread, of ENet's
// servicing thread) and passes (ours: the update thread's, counted by the
// user update call; ENet: service rounds of its thread; ours beside: the
// reliability-layer passes, one per remote a pass serviced), and drops for a full receive buffer at the hub's
// socket (the kernel's, /proc/net/udp; ours with those of the library's
// queue from its receive thread to its update thread, the peer's count).
// ENet: one host of N peers.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/peer/RudpPeerInterface.h"
#include "MorviaRudp/reliability/RudpStatistics.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "MorviaRudp/threading/IRudpThread.h"
#include "MorviaRudp/threading/IRudpThreadFactory.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/Packet.h"
#include "bench/support/MallocCounter.h"
#include "bench/support/Percentiles.h"
#include "bench/support/Resident.h"
#include "bench/support/Summary.h"
#include "tests/support/UdpRelay.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchsupport::g_mallocs;

constexpr int kPairs = 5;
constexpr int kLatencySamples = 200;
constexpr int kHighLatencySamples = 30;
constexpr int kMessagesPerRemote = 100;
constexpr auto kGiveUp = std::chrono::seconds(30);
// The time the hub's burst may take: a thousand remotes that share the hub's
// two cores with it send theirs slowly on a loaded machine.
constexpr auto kHubGiveUp = std::chrono::seconds(60);
constexpr const char* kRemotesSwitch = "--rudp-remotes";
// The relay's socket buffers: wide enough that the relay, which is not part
// of either library's path, is not the narrowest point of it.
constexpr int kRelayBufferBytes = 4 << 20;

size_t MessagesPerBatch(size_t size) {
    return size >= 1024 ? 1048576 / size : 2000;
}

// Message: the user id byte, two 32-bit words (a sequence number and the
// sender's number), filler to `size`.
void Fill(std::string& message, size_t size, uint32_t sequence, uint32_t sender = 0) {
    message.assign(std::max<size_t>(size, 9), 'f');
    message[0] = static_cast<char>(MorviaRudp::ID_USER_PACKET_ENUM);
    std::memcpy(&message[1], &sequence, sizeof sequence);
    std::memcpy(&message[5], &sender, sizeof sender);
}

uint32_t Word(const unsigned char* data, int index) {
    uint32_t word;
    std::memcpy(&word, data + 1 + 4 * index, sizeof word);
    return word;
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using benchsupport::ResidentBytes;

// Resident bytes with the heap's free memory handed back first, so that
// memory freed by earlier runs does not hide what the next step takes.
double TrimmedResidentBytes() {
    malloc_trim(0);
    return ResidentBytes();
}

struct Received {
    uint32_t sequence = 0;
    uint32_t sender = 0;
};

// ---------------------------------------------------------------- kernel counters

pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The times thread `tid` of this process blocked and was woken (0 when it
// has ended).
long long VoluntarySwitches(pid_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/status";
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        return 0;
    }
    long long switches = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &switches) == 1) {
            break;
        }
    }
    std::fclose(file);
    return switches;
}

// The datagrams the kernel dropped for a full receive buffer at the UDP
// socket bound to 127.0.0.1:`port` (/proc/net/udp's last column).
long long SocketDrops(uint16_t port) {
    FILE* file = std::fopen("/proc/net/udp", "r");
    if (file == nullptr) {
        return 0;
    }
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    long long drops = 0;
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // sl local remote st queues timer retransmits uid time-out inode
        // references pointer drops; the line is padded with spaces.
        char local[64] = {};
        long long count = 0;
        if (std::sscanf(line, "%*s %63s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lld", local, &count) != 2 ||
            std::strcmp(local, wanted) != 0) {
            continue;
        }
        drops = count;
        break;
    }
    std::fclose(file);
    return drops;
}

// ---------------------------------------------------------------- our peer

// Starts the library's threads as the default would, and keeps their kernel
// thread ids in the order they started: a peer starts its receive thread,
// then its update thread.
class RecordingThreadFactory : public MorviaRudp::threading::IRudpThreadFactory {
public:
    MorviaRudp::threading::IRudpThread* SpawnThread(std::function<void()> function, int, const char*,
                                                    int) const override {
        auto* handle = new Handle;
        handle->thread = std::thread([this, function] {
            {
                std::lock_guard<std::mutex> guard(lock);
                started.push_back(ThreadId());
            }
            function();
        });
        return handle;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock);
        started.clear();
    }
    // The latest started thread's id, 0 when none.
    pid_t Last() const {
        std::lock_guard<std::mutex> guard(lock);
        return started.empty() ? 0 : started.back();
    }
    pid_t First() const {
        std::lock_guard<std::mutex> guard(lock);
        return started.empty() ? 0 : started.front();
    }

private:
    struct Handle : MorviaRudp::threading::IRudpThread {
        std::thread thread;
        void Detach() override { thread.detach(); }
        ~Handle() override {
            if (thread.joinable()) {
                thread.detach();
            }
        }
    };
    mutable std::mutex lock;
    mutable std::vector<pid_t> started;
};

// The hub's threads come from here; it outlives them.
RecordingThreadFactory g_hubThreads;

// Starts `peer` on a port of its own; false when it did not start.
bool StartPeer(MorviaRudp::RudpPeerInterface* peer, uint64_t guidValue, unsigned maxConnections,
               unsigned short incoming, const char* host = "127.0.0.1",
               const MorviaRudp::threading::IRudpThreadFactory* threads = nullptr) {
    MorviaRudp::SocketDescriptor descriptor(0, host);
    MorviaRudp::RudpGUID guid;
    guid.value = guidValue;
    if (peer->Startup(maxConnections, &descriptor, 1, guid, -99999, threads) != MorviaRudp::STARTUP_OK) {
        return false;
    }
    peer->SetMaximumIncomingConnections(incoming);
    return true;
}

MorviaRudp::RudpPeerInterface* MakePeer(uint64_t guidValue, unsigned maxConnections, unsigned short incoming,
                                        const MorviaRudp::threading::IRudpThreadFactory* threads = nullptr) {
    MorviaRudp::RudpPeerInterface* peer = MorviaRudp::RudpPeerInterface::GetInstance();
    if (!StartPeer(peer, guidValue, maxConnections, incoming, "127.0.0.1", threads)) {
        MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
        return nullptr;
    }
    return peer;
}

void DestroyPeer(MorviaRudp::RudpPeerInterface* peer) {
    if (peer != nullptr) {
        peer->Shutdown(0, 0, MorviaRudp::LOW_PRIORITY);
        MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
    }
}

// Takes the peer's waiting packets: true with the first user message in
// `out`; packets with `controlId` count into `*controls` (and their sender
// into `*from`).
bool TakeOurs(MorviaRudp::RudpPeerInterface* peer, Received* out, unsigned char controlId = 0,
              int* controls = nullptr, MorviaRudp::RudpGUID* from = nullptr) {
    while (MorviaRudp::Packet* packet = peer->Receive()) {
        const bool user = packet->length >= 9 && packet->data[0] == MorviaRudp::ID_USER_PACKET_ENUM;
        if (user && out != nullptr) {
            out->sequence = Word(packet->data, 0);
            out->sender = Word(packet->data, 1);
        } else if (controlId != 0 && packet->length > 0 && packet->data[0] == controlId) {
            if (controls != nullptr) {
                ++*controls;
            }
            if (from != nullptr) {
                *from = packet->guid;
            }
        }
        peer->DeallocatePacket(packet);
        if (user) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- ENet host

// ENet hosts with one servicing thread. The thread services each host under
// `lock` until it has nothing more to do, then waits up to 10 ms for a
// datagram on any of them without the lock; the application sends and takes
// under it. A pair's two hosts get one of these each; the hub's remotes,
// which are not measured, share one.
class EnetService {
public:
    struct Event {
        ENetEventType type;
        size_t host;
        ENetPeer* peer;
        Received message;
    };

    explicit EnetService(std::vector<ENetHost*> created) : hosts(std::move(created)) {
        for (ENetHost* host : hosts) {
            if (host == nullptr) {
                return;
            }
        }
        ok = !hosts.empty();
        if (ok) {
            servicing = std::thread([this] { Run(); });
        }
    }
    ~EnetService() {
        stop.store(true);
        if (servicing.joinable()) {
            servicing.join();
        }
        for (ENetHost* host : hosts) {
            if (host != nullptr) {
                enet_host_destroy(host);
            }
        }
    }
    EnetService(const EnetService&) = delete;
    EnetService& operator=(const EnetService&) = delete;

    bool Ok() const { return ok; }
    uint16_t Port(size_t host = 0) const { return hosts[host]->address.port; }
    // The first host's peers in the connected state.
    size_t ConnectedPeers() {
        std::lock_guard<std::mutex> guard(lock);
        size_t connected = 0;
        for (size_t i = 0; i < hosts[0]->peerCount; ++i) {
            connected += hosts[0]->peers[i].state == ENET_PEER_STATE_CONNECTED ? 1 : 0;
        }
        return connected;
    }

    ENetPeer* Connect(uint16_t port, size_t host = 0) {
        ENetAddress target{};
        enet_address_set_host(&target, "127.0.0.1");
        target.port = port;
        std::lock_guard<std::mutex> guard(lock);
        return enet_host_connect(hosts[host], &target, 1, 0);
    }
    void Send(ENetPeer* peer, const std::string& message, bool flush) {
        std::lock_guard<std::mutex> guard(lock);
        enet_peer_send(peer, 0,
                       enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE));
        if (flush) {
            enet_host_flush(peer->host);
        }
    }
    // What the hosts counted: datagrams sent and received, and their peers'
    // lost reliable commands, each resent.
    struct Totals {
        long long datagramsOut = 0;
        long long datagramsIn = 0;
        long long lostCommands = 0;
    };
    Totals Count() {
        std::lock_guard<std::mutex> guard(lock);
        Totals totals;
        for (ENetHost* host : hosts) {
            totals.datagramsOut += host->totalSentPackets;
            totals.datagramsIn += host->totalReceivedPackets;
            for (size_t i = 0; i < host->peerCount; ++i) {
                totals.lostCommands += host->peers[i].packetsLost;
            }
        }
        return totals;
    }
    // The servicing thread's kernel id (0 before it ran) and its rounds.
    pid_t ServicingThread() const { return servicingId.load(); }
    long long Rounds() const { return rounds.load(); }

    // The next event, if one is waiting.
    bool Take(Event* out) {
        std::lock_guard<std::mutex> guard(lock);
        if (next == events.size()) {
            return false;
        }
        *out = events[next++];
        if (next == events.size()) {
            events.clear();
            next = 0;
        }
        return true;
    }

private:
    void Run() {
        std::vector<pollfd> waiting(hosts.size());
        for (size_t i = 0; i < hosts.size(); ++i) {
            waiting[i] = pollfd{hosts[i]->socket, POLLIN, 0};
        }
        servicingId.store(ThreadId());
        while (!stop.load()) {
            rounds.fetch_add(1, std::memory_order_relaxed);
            {
                std::lock_guard<std::mutex> guard(lock);
                for (size_t i = 0; i < hosts.size(); ++i) {
                    ENetEvent event;
                    while (enet_host_service(hosts[i], &event, 0) > 0) {
                        Event kept{event.type, i, event.peer, {}};
                        if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                            if (event.packet->dataLength >= 9) {
                                kept.message.sequence = Word(event.packet->data, 0);
                                kept.message.sender = Word(event.packet->data, 1);
                            }
                            enet_packet_destroy(event.packet);
                        }
                        events.push_back(kept);
                    }
                }
            }
            poll(waiting.data(), waiting.size(), 10);
        }
    }

    std::vector<ENetHost*> hosts;
    bool ok = false;
    std::mutex lock;
    std::vector<Event> events;
    size_t next = 0;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> servicingId{0};
    std::atomic<long long> rounds{0};
    std::thread servicing;
};

ENetHost* EnetListener(size_t peers) {
    ENetAddress local{};
    enet_address_set_host(&local, "127.0.0.1");
    local.port = 0;
    return enet_host_create(&local, peers, 1, 0, 0);
}

// ---------------------------------------------------------------- links

// A connected pair through the relay; the initiator reaches the responder.
class Link {
public:
    virtual ~Link() = default;
    virtual bool Connected() const = 0;
    // Queues one reliable ordered message; `urgent` is IMMEDIATE_PRIORITY for
    // ours (HIGH_PRIORITY otherwise) and a flush for ENet.
    virtual void Send(bool fromInitiator, const std::string& message, bool urgent) = 0;
    // The next user message at that side, if one is waiting.
    virtual bool Take(bool atInitiator, Received* out) = 0;
};

class OurLink : public Link {
public:
    explicit OurLink(double dropRate) {
        initiator = MakePeer(0x1111222233334444ull, 4, 0);
        responder = MakePeer(0x5555666677778888ull, 4, 4);
        if (initiator == nullptr || responder == nullptr) {
            return;
        }
        testsupport::UdpRelay::Policy policy;
        policy.dropRate = dropRate;
        relay = std::make_unique<testsupport::UdpRelay>(responder->GetMyBoundAddress().GetPort(), policy,
                                                        kRelayBufferBytes);
        initiator->Connect("127.0.0.1", relay->Port(), "", 0, nullptr, MorviaRudp::UNASSIGNED_RUDP_GUID, 0,
                           12, 100, 0);
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        int accepted = 0;
        int incoming = 0;
        while ((accepted == 0 || incoming == 0) && Clock::now() < deadline) {
            TakeOurs(initiator, nullptr, MorviaRudp::ID_CONNECTION_REQUEST_ACCEPTED, &accepted, &toResponder);
            TakeOurs(responder, nullptr, MorviaRudp::ID_NEW_INCOMING_CONNECTION, &incoming, &toInitiator);
            Pause();
        }
        connected = accepted > 0 && incoming > 0;
    }
    ~OurLink() override {
        relay.reset();
        DestroyPeer(initiator);
        DestroyPeer(responder);
    }

    bool Connected() const override { return connected; }
    void Send(bool fromInitiator, const std::string& message, bool urgent) override {
        (fromInitiator ? initiator : responder)
            ->Send(message.data(), static_cast<int>(message.size()),
                   urgent ? MorviaRudp::IMMEDIATE_PRIORITY : MorviaRudp::HIGH_PRIORITY,
                   MorviaRudp::RELIABLE_ORDERED, 0,
                   MorviaRudp::AddressOrGUID(fromInitiator ? toResponder : toInitiator), false);
    }
    bool Take(bool atInitiator, Received* out) override {
        return TakeOurs(atInitiator ? initiator : responder, out);
    }

private:
    MorviaRudp::RudpPeerInterface* initiator = nullptr;
    MorviaRudp::RudpPeerInterface* responder = nullptr;
    std::unique_ptr<testsupport::UdpRelay> relay;
    MorviaRudp::RudpGUID toResponder;
    MorviaRudp::RudpGUID toInitiator;
    bool connected = false;
};

class EnetLink : public Link {
public:
    explicit EnetLink(double dropRate) {
        server = std::make_unique<EnetService>(std::vector<ENetHost*>{EnetListener(4)});
        client = std::make_unique<EnetService>(std::vector<ENetHost*>{enet_host_create(nullptr, 1, 1, 0, 0)});
        if (!server->Ok() || !client->Ok()) {
            return;
        }
        testsupport::UdpRelay::Policy policy;
        policy.dropRate = dropRate;
        relay = std::make_unique<testsupport::UdpRelay>(server->Port(), policy, kRelayBufferBytes);
        toServer = client->Connect(relay->Port());
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        bool clientUp = false;
        while ((!clientUp || toClient == nullptr) && toServer != nullptr && Clock::now() < deadline) {
            EnetService::Event event;
            while (client->Take(&event)) {
                clientUp = clientUp || event.type == ENET_EVENT_TYPE_CONNECT;
            }
            while (server->Take(&event)) {
                if (event.type == ENET_EVENT_TYPE_CONNECT) {
                    toClient = event.peer;
                }
            }
            Pause();
        }
        connected = clientUp && toClient != nullptr;
    }
    ~EnetLink() override {
        relay.reset();
        client.reset();
        server.reset();
    }

    bool Connected() const override { return connected; }
    void Send(bool fromInitiator, const std::string& message, bool urgent) override {
        (fromInitiator ? client : server)->Send(fromInitiator ? toServer : toClient, message, urgent);
    }
    bool Take(bool atInitiator, Received* out) override {
        EnetService::Event event;
        while ((atInitiator ? client : server)->Take(&event)) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                *out = event.message;
                return true;
            }
        }
        return false;
    }

private:
    std::unique_ptr<EnetService> server;
    std::unique_ptr<EnetService> client;
    std::unique_ptr<testsupport::UdpRelay> relay;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;
    bool connected = false;
};

// Waits for the next message at one side; false after the deadline.
bool Await(Link& link, bool atInitiator, Clock::time_point deadline, Received* out) {
    for (;;) {
        if (link.Take(atInitiator, out)) {
            return true;
        }
        if (Clock::now() > deadline) {
            return false;
        }
        Pause();
    }
}

// Both libraries' links at one loss rate.
struct LinkPair {
    explicit LinkPair(int lossPercent) : ours(lossPercent / 100.0), enet(lossPercent / 100.0) {}
    // False, with the entry skipped, when either did not connect.
    bool Connected(benchmark::State& state) const {
        if (!ours.Connected() || !enet.Connected()) {
            state.SkipWithError("no connection");
            return false;
        }
        return true;
    }
    OurLink ours;
    EnetLink enet;
};

struct Pairs {
    std::vector<double> ratios;

    double Median() const { return Sorted()[ratios.size() / 2]; }
    double Min() const { return Sorted().front(); }
    double Max() const { return Sorted().back(); }

private:
    std::vector<double> Sorted() const {
        std::vector<double> sorted = ratios;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }
};

std::string Label(size_t size, int loss) {
    return std::to_string(size) + " B, " + std::to_string(loss) + " % loss";
}

// ---------------------------------------------------------------- throughput

struct Transfer {
    double seconds = 0;
    uint64_t mallocs = 0;
    bool complete = false;
};

Transfer RunBatch(Link& link, size_t size, bool urgent, uint32_t& next) {
    const size_t batch = MessagesPerBatch(size);
    std::string message;
    Transfer result;
    const uint64_t mallocs0 = g_mallocs.load();
    const Clock::time_point start = Clock::now();
    const uint32_t first = next;
    for (size_t i = 0; i < batch; ++i) {
        Fill(message, size, next++);
        link.Send(true, message, urgent);
    }
    const Clock::time_point deadline = start + kGiveUp;
    Received got;
    for (uint32_t expected = first; expected != next; ++expected) {
        if (!Await(link, false, deadline, &got) || got.sequence != expected) {
            return result;
        }
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.mallocs = g_mallocs.load() - mallocs0;
    result.complete = true;
    return result;
}

void BM_Throughput(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int loss = static_cast<int>(state.range(1));
    LinkPair links(loss);
    if (!links.Connected(state)) {
        return;
    }
    OurLink& ours = links.ours;
    EnetLink& enet = links.enet;
    const double batch = static_cast<double>(MessagesPerBatch(size));
    uint32_t oursNext = 0;
    uint32_t enetNext = 0;
    Pairs pairs;
    double rates[3] = {0, 0, 0};  // ours HIGH, ours IMMEDIATE, ENet: summed messages/s
    double mallocs[3] = {0, 0, 0};
    for (auto _ : state) {
        for (int p = 0; p < kPairs; ++p) {
            Transfer high;
            Transfer immediate;
            Transfer reference;
            if (p % 2 == 0) {
                high = RunBatch(ours, size, false, oursNext);
                reference = RunBatch(enet, size, false, enetNext);
            } else {
                reference = RunBatch(enet, size, false, enetNext);
                high = RunBatch(ours, size, false, oursNext);
            }
            immediate = RunBatch(ours, size, true, oursNext);
            if (!high.complete || !immediate.complete || !reference.complete) {
                state.SkipWithError(!reference.complete ? "enet: messages missing or out of order"
                                                        : "ours: messages missing or out of order");
                return;
            }
            const Transfer* runs[3] = {&high, &immediate, &reference};
            for (int k = 0; k < 3; ++k) {
                rates[k] += batch / runs[k]->seconds;
                mallocs[k] += static_cast<double>(runs[k]->mallocs) / batch;
            }
            pairs.ratios.push_back(reference.seconds / high.seconds);
        }
    }
    const char* names[3] = {"ours_msg/s", "immediate_msg/s", "enet_msg/s"};
    const char* heap[3] = {"ours_malloc/msg", "immediate_malloc/msg", "enet_malloc/msg"};
    for (int k = 0; k < 3; ++k) {
        state.counters[names[k]] = rates[k] / kPairs;
        state.counters[heap[k]] = BENCH_COUNT_MALLOC ? mallocs[k] / kPairs : -1;
    }
    state.counters["ratio_median"] = pairs.Median();
    state.counters["ratio_min"] = pairs.Min();
    state.counters["ratio_max"] = pairs.Max();
    std::printf(
        "rudp throughput %s: ours %.0f msg/s (%.1f MB/s, %.2f mallocs/msg), IMMEDIATE %.0f msg/s, "
        "enet %.0f msg/s (%.1f MB/s, %.2f mallocs/msg); ours/enet per pair median %.2f (%.2f..%.2f)\n",
        Label(size, loss).c_str(), rates[0] / kPairs, rates[0] / kPairs * size / 1e6, mallocs[0] / kPairs,
        rates[1] / kPairs, rates[2] / kPairs, rates[2] / kPairs * size / 1e6, mallocs[2] / kPairs,
        pairs.Median(), pairs.Min(), pairs.Max());
    char what[160];
    std::snprintf(what, sizeof what, "rudp throughput %s, ours/enet (%.0f against %.0f msg/s)",
                  Label(size, loss).c_str(), rates[0] / kPairs, rates[2] / kPairs);
    benchsupport::Summary(what, pairs.Median(), "x", "at least 1.0");
    std::snprintf(what, sizeof what, "rudp throughput %s, IMMEDIATE ours/enet (beside)",
                  Label(size, loss).c_str());
    benchsupport::Summary(what, rates[1] / rates[2], "x", "shown beside");
}

// ---------------------------------------------------------------- latency

// Round trips in microseconds; empty when a message or echo was lost.
std::vector<double> RoundTrips(Link& link, size_t size, bool urgent, int samples, uint32_t& next) {
    std::vector<double> trips;
    std::string message;
    Received got;
    for (int i = 0; i < samples; ++i) {
        const Clock::time_point start = Clock::now();
        const Clock::time_point deadline = start + kGiveUp;
        Fill(message, size, next);
        link.Send(true, message, urgent);
        if (!Await(link, false, deadline, &got) || got.sequence != next) {
            return {};
        }
        link.Send(false, message, urgent);
        if (!Await(link, true, deadline, &got) || got.sequence != next) {
            return {};
        }
        ++next;
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return trips;
}

void BM_Latency(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const int loss = static_cast<int>(state.range(1));
    LinkPair links(loss);
    if (!links.Connected(state)) {
        return;
    }
    OurLink& ours = links.ours;
    EnetLink& enet = links.enet;
    uint32_t oursNext = 0;
    uint32_t enetNext = 0;
    Pairs medians;
    Pairs tails;
    std::vector<double> all[3];  // ours IMMEDIATE, ENet, ours HIGH
    for (auto _ : state) {
        for (int p = 0; p < kPairs; ++p) {
            std::vector<double> immediate;
            std::vector<double> reference;
            if (p % 2 == 0) {
                immediate = RoundTrips(ours, size, true, kLatencySamples, oursNext);
                reference = RoundTrips(enet, size, true, kLatencySamples, enetNext);
            } else {
                reference = RoundTrips(enet, size, true, kLatencySamples, enetNext);
                immediate = RoundTrips(ours, size, true, kLatencySamples, oursNext);
            }
            const std::vector<double> high = RoundTrips(ours, size, false, kHighLatencySamples, oursNext);
            if (immediate.empty() || reference.empty() || high.empty()) {
                state.SkipWithError(reference.empty() ? "enet: message lost" : "ours: message lost");
                return;
            }
            const benchsupport::Figures a = benchsupport::Percentiles(immediate);
            const benchsupport::Figures b = benchsupport::Percentiles(reference);
            medians.ratios.push_back(a.median / b.median);
            tails.ratios.push_back(a.p99 / b.p99);
            all[0].insert(all[0].end(), immediate.begin(), immediate.end());
            all[1].insert(all[1].end(), reference.begin(), reference.end());
            all[2].insert(all[2].end(), high.begin(), high.end());
        }
    }
    const benchsupport::Figures immediate = benchsupport::Percentiles(all[0]);
    const benchsupport::Figures reference = benchsupport::Percentiles(all[1]);
    const benchsupport::Figures high = benchsupport::Percentiles(all[2]);
    state.counters["immediate_median_us"] = immediate.median;
    state.counters["immediate_p99_us"] = immediate.p99;
    state.counters["enet_median_us"] = reference.median;
    state.counters["enet_p99_us"] = reference.p99;
    state.counters["high_median_us"] = high.median;
    state.counters["median_ratio"] = medians.Median();
    state.counters["p99_ratio"] = tails.Median();
    std::printf(
        "rudp round trip %s: ours IMMEDIATE median %.0f us p99 %.0f us, enet (flushed) median %.0f us p99 "
        "%.0f us, ours HIGH median %.0f us p99 %.0f us; IMMEDIATE/enet per pair: median %.2f (%.2f..%.2f), "
        "p99 %.2f (%.2f..%.2f)\n",
        Label(size, loss).c_str(), immediate.median, immediate.p99, reference.median, reference.p99,
        high.median, high.p99, medians.Median(), medians.Min(), medians.Max(), tails.Median(), tails.Min(),
        tails.Max());
    char what[160];
    std::snprintf(what, sizeof what, "rudp round trip median %s, IMMEDIATE ours/enet (%.0f against %.0f us)",
                  Label(size, loss).c_str(), immediate.median, reference.median);
    benchsupport::Summary(what, medians.Median(), "x", "at most 1.2");
    if (loss > 0) {
        std::snprintf(what, sizeof what, "rudp round trip p99 %s, IMMEDIATE ours/enet (%.0f against %.0f us)",
                      Label(size, loss).c_str(), immediate.p99, reference.p99);
        benchsupport::Summary(what, tails.Median(), "x", "at most 2");
    }
    std::snprintf(what, sizeof what, "rudp round trip median %s, HIGH ours/enet (beside)",
                  Label(size, loss).c_str());
    benchsupport::Summary(what, high.median / reference.median, "x", "shown beside");
}

// ---------------------------------------------------------------- hub

// The remotes' cores while a hub entry runs.
std::vector<int> g_remoteCpus;

// The processor numbers this process may run on.
std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

void PinTo(const std::vector<int>& cpus) {
    if (cpus.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
        CPU_SET(cpu, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// The hub's cores (the first two allowed) and the remotes' (the rest); with
// fewer than four cores nobody is pinned.
void SplitCpus(std::vector<int>* hub, std::vector<int>* remotes) {
    const std::vector<int> cpus = AllowedCpus();
    if (cpus.size() < 4) {
        return;
    }
    hub->assign(cpus.begin(), cpus.begin() + 2);
    remotes->assign(cpus.begin() + 2, cpus.end());
}

// The remotes connect in groups of 20, 10 ms apart: a thousand first
// handshake datagrams at once (ours probe the path with full-sized ones)
// would overflow the hub's socket buffer again on every retry.
void PaceConnects(size_t index) {
    if (index % 20 == 19) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Remote i's own loopback address, 127.1.0.1 on: the remotes stand for
// machines of their own, and what the hub decides by IP address (a ban for
// a protocol breach, the recent-connection limit) is each one's alone, as
// it would be. All of 127/8 reaches the loopback interface.
std::string RemoteHost(int remote) {
    return "127.1." + std::to_string(remote / 250) + "." + std::to_string(remote % 250 + 1);
}

void ConnectToHub(MorviaRudp::RudpPeerInterface* peer, uint16_t hubPort) {
    peer->Connect("127.0.0.1", hubPort, "", 0, nullptr, MorviaRudp::UNASSIGNED_RUDP_GUID, 0, 20, 250, 0);
}

// When a remote that lost its connection or was refused connects again:
// 250 ms after its first loss, twice as long after each further one up to
// 8 s, each stretched by up to 7/8 by the remote's number so that the
// remotes refused together do not come back together. A hub still holds a connection that a remote
// gave up until its own time-out ends it (10 s): retries every 250 ms
// meanwhile only crowd the hub's cores and queue.
class Backoff {
public:
    explicit Backoff(int count) : losses(static_cast<size_t>(count), 0) {}
    Clock::duration Next(int remote) {
        int& lost = losses[static_cast<size_t>(remote)];
        const int64_t base = int64_t{250} << std::min(lost, 5);
        lost = std::min(lost + 1, 5);
        return std::chrono::milliseconds(base + base * (remote % 8) / 8);
    }
    void Connected(int remote) { losses[static_cast<size_t>(remote)] = 0; }

private:
    std::vector<int> losses;
};

// Remotes are started and connected in waves of kWave: a wave's handshakes
// complete before the next wave starts, so that the started remotes' threads
// and the handshakes in flight stay few when the remotes share the hub's
// cores. The same for both libraries.
constexpr int kWave = 50;
// The time the remotes have to connect, counted from the first connect.
constexpr auto kConnectWindow = std::chrono::seconds(120);
// The time our remotes' construction may take (each draws its identifier,
// about 16 ms of sleeps) before the hub gives up on them.
constexpr auto kRemotesBuildBound = std::chrono::seconds(90);

// Starts and connects remotes 0..count-1 wave by wave: `start(i)` starts
// remote i (false: it could not), `take()` takes what arrived and returns
// how many are connected. Returns the number connected when it stopped.
template <typename Start, typename Take>
int ConnectInWaves(int count, Start start, Take take) {
    const Clock::time_point deadline = Clock::now() + kConnectWindow;
    int connected = 0;
    for (int first = 0; first < count; first += kWave) {
        const int end = std::min(count, first + kWave);
        for (int i = first; i < end; ++i) {
            if (!start(i)) {
                return connected;
            }
            PaceConnects(static_cast<size_t>(i));
        }
        while ((connected = take()) < end && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Each wave's time and the process's CPU so far, for the diagnosis.
        std::fprintf(stderr, "remotes: %d connected after %.1f s, %.1f s CPU\n", connected,
                     std::chrono::duration<double>(Clock::now() - (deadline - kConnectWindow)).count(),
                     ProcessCpuSeconds());
        if (connected < end) {
            break;
        }
    }
    return connected;
}

// The traffic of a set of connections, summed from their statistics:
// message bytes sent for the first time and resent, received and ignored
// (duplicates), datagram bytes out and in. For the diagnosis only.
std::string TrafficOf(MorviaRudp::RudpPeerInterface* const* peers, size_t count, unsigned connections) {
    uint64_t totals[MorviaRudp::RNS_PER_SECOND_METRICS_COUNT] = {};
    for (size_t p = 0; p < count; ++p) {
        for (unsigned i = 0; i < connections; ++i) {
            MorviaRudp::RudpStatistics statistics;
            if (peers[p]->GetStatistics(i, &statistics)) {
                for (int k = 0; k < MorviaRudp::RNS_PER_SECOND_METRICS_COUNT; ++k) {
                    totals[k] += statistics.totals[k];
                }
            }
        }
    }
    char text[200];
    std::snprintf(
        text, sizeof text,
        "message bytes sent %llu, resent %llu, received %llu, ignored %llu; datagram bytes out %llu, "
        "in %llu",
        static_cast<unsigned long long>(totals[MorviaRudp::MESSAGE_BYTES_SENT]),
        static_cast<unsigned long long>(totals[MorviaRudp::MESSAGE_BYTES_RESENT]),
        static_cast<unsigned long long>(totals[MorviaRudp::MESSAGE_BYTES_RECEIVED_PROCESSED]),
        static_cast<unsigned long long>(totals[MorviaRudp::MESSAGE_BYTES_RECEIVED_IGNORED]),
        static_cast<unsigned long long>(totals[MorviaRudp::DATAGRAM_BYTES_SENT]),
        static_cast<unsigned long long>(totals[MorviaRudp::DATAGRAM_BYTES_RECEIVED]));
    return text;
}

// The second process: N remotes of one library connected to the hub. It
// prints "connected" once all are (else "failed" with how many were), sends
// the load on a "send" line, and ends on "quit" or when its input closes.
int RunRemotes(bool useOurs, int count, uint16_t hubPort) {
    const Clock::time_point begun = Clock::now();
    std::vector<MorviaRudp::RudpPeerInterface*> peers;
    std::vector<MorviaRudp::RudpGUID> hubGuids(static_cast<size_t>(count));
    std::unique_ptr<EnetService> clients;
    std::vector<ENetPeer*> enetPeers;
    int connected = 0;
    int failures = 0;
    int byId[256] = {};  // the failures by the packet that told them
    // Per remote: connected, when to connect again; how many have started
    // and how many are connected.
    std::vector<int> accepted(static_cast<size_t>(count), 0);
    std::vector<Clock::time_point> retryAt(static_cast<size_t>(count));
    Backoff backoff(count);
    int started = 0;
    int accepting = 0;
    // Takes what arrived; a remote that lost its connection connects again.
    std::function<int()> takeArrived;
    if (useOurs) {
        // All are built before any starts: a built peer runs no thread. One
        // by one, as the library's shared tables are counted unlocked.
        for (int i = 0; i < count; ++i) {
            peers.push_back(MorviaRudp::RudpPeerInterface::GetInstance());
        }
        const auto start = [&](int i) {
            if (!StartPeer(peers[i], 0x10000ull + static_cast<uint64_t>(i), 1, 0, RemoteHost(i).c_str())) {
                return false;
            }
            ConnectToHub(peers[i], hubPort);
            started = i + 1;
            return true;
        };
        Clock::time_point nextSweep;
        const auto take = [&] {
            // The connected ones are looked at every 100 ms only: a thousand
            // calls to Receive each millisecond would take the cores the
            // handshakes need.
            const bool sweep = Clock::now() >= nextSweep;
            if (sweep) {
                nextSweep = Clock::now() + std::chrono::milliseconds(100);
            }
            for (int i = 0; i < started; ++i) {
                if (accepted[i] == 1 && !sweep) {
                    continue;
                }
                while (MorviaRudp::Packet* packet = peers[i]->Receive()) {
                    const unsigned char id = packet->length > 0 ? packet->data[0] : 0;
                    if (id == MorviaRudp::ID_CONNECTION_REQUEST_ACCEPTED && accepted[i] == 0) {
                        accepted[i] = 1;
                        hubGuids[i] = packet->guid;
                        ++accepting;
                        backoff.Connected(i);
                    } else if (id == MorviaRudp::ID_FAILED_CONNECTION_ATTEMPT ||
                               id == MorviaRudp::ID_ALREADY_CONNECTED ||
                               id == MorviaRudp::ID_CONNECTION_DROPPED ||
                               id == MorviaRudp::ID_DISCONNECTION_NOTIFICATION ||
                               id == MorviaRudp::ID_BANNED ||
                               id == MorviaRudp::ID_NO_FREE_INCOMING_CONNECTIONS ||
                               id == MorviaRudp::ID_IP_RECENTLY_CONNECTED) {
                        // Its datagrams were lost in a crowd, the hub still
                        // holds the attempt it gave up, refused it, or it
                        // dropped the connection: again, later.
                        ++failures;
                        ++byId[id];
                        accepting -= accepted[i];
                        accepted[i] = 0;
                        retryAt[i] = Clock::now() + backoff.Next(i);
                    }
                    peers[i]->DeallocatePacket(packet);
                }
                if (accepted[i] == 0 && retryAt[i] != Clock::time_point() && Clock::now() >= retryAt[i]) {
                    retryAt[i] = Clock::time_point();
                    ConnectToHub(peers[i], hubPort);
                }
            }
            return accepting;
        };
        takeArrived = take;
        connected = ConnectInWaves(count, start, take);
    } else {
        std::vector<ENetHost*> created;
        for (int i = 0; i < count; ++i) {
            ENetAddress local{};
            enet_address_set_host(&local, RemoteHost(i).c_str());
            local.port = 0;
            created.push_back(enet_host_create(&local, 1, 1, 0, 0));
        }
        clients = std::make_unique<EnetService>(created);
        const auto start = [&](int i) {
            enetPeers.push_back(clients->Ok() ? clients->Connect(hubPort, static_cast<size_t>(i)) : nullptr);
            return enetPeers.back() != nullptr;
        };
        takeArrived = [&] {
            EnetService::Event event;
            while (clients->Take(&event)) {
                const int i = static_cast<int>(event.host);
                if (event.type == ENET_EVENT_TYPE_CONNECT && accepted[i] == 0) {
                    accepted[i] = 1;
                    ++accepting;
                    backoff.Connected(i);
                } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                    // As ours: connects again, later.
                    ++failures;
                    accepting -= accepted[i];
                    accepted[i] = 0;
                    retryAt[i] = Clock::now() + backoff.Next(i);
                }
            }
            for (size_t i = 0; i < enetPeers.size(); ++i) {
                if (accepted[i] == 0 && retryAt[i] != Clock::time_point() && Clock::now() >= retryAt[i]) {
                    retryAt[i] = Clock::time_point();
                    enetPeers[i] = clients->Connect(hubPort, i);
                }
            }
            return accepting;
        };
        connected = ConnectInWaves(count, start, takeArrived);
    }
    const bool up = connected == count;
    std::fprintf(
        stderr,
        "remotes: %d attempts failed or connections lost (failed %d, already connected %d, dropped %d, "
        "disconnected %d, banned %d, no free connection %d, recently connected %d)\n",
        failures, byId[MorviaRudp::ID_FAILED_CONNECTION_ATTEMPT], byId[MorviaRudp::ID_ALREADY_CONNECTED],
        byId[MorviaRudp::ID_CONNECTION_DROPPED], byId[MorviaRudp::ID_DISCONNECTION_NOTIFICATION],
        byId[MorviaRudp::ID_BANNED], byId[MorviaRudp::ID_NO_FREE_INCOMING_CONNECTIONS],
        byId[MorviaRudp::ID_IP_RECENTLY_CONNECTED]);
    if (up) {
        std::printf("connected\n");
    } else {
        // What the remotes' own process took of the cores it had: where it
        // shares the hub's cores and takes nearly all of them, the hub's
        // handshakes and keep-alives come too late on either side.
        const double wall = std::chrono::duration<double>(Clock::now() - begun).count();
        std::printf(
            "failed: %d of %d connected in %d s, %d attempts failed (%d banned); their process took %.1f "
            "of %zu cores\n",
            connected, count,
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kConnectWindow).count()),
            failures, byId[MorviaRudp::ID_BANNED], wall > 0 ? ProcessCpuSeconds() / wall : 0.0,
            AllowedCpus().size());
    }
    std::fflush(stdout);
    // Until the hub asks for the load, connections lost meanwhile (the hub
    // may have given up a handshake that completed here) are made again.
    pollfd input{0, POLLIN, 0};
    while (up && poll(&input, 1, 100) == 0) {
        takeArrived();
    }
    char line[64];
    while (up && std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "report", 6) == 0) {
            // The remotes' resent message bytes and datagrams sent so far.
            unsigned long long resent = 0;
            unsigned long long datagrams = 0;
            for (MorviaRudp::RudpPeerInterface* peer : peers) {
                MorviaRudp::RudpStatistics statistics;
                if (peer->GetStatistics(0u, &statistics)) {
                    resent += statistics.totals[MorviaRudp::MESSAGE_BYTES_RESENT];
                    datagrams += statistics.datagramsSent;
                }
            }
            if (clients != nullptr) {
                const EnetService::Totals totals = clients->Count();
                resent = static_cast<unsigned long long>(totals.lostCommands) * 32;
                datagrams = static_cast<unsigned long long>(totals.datagramsOut);
            }
            std::printf("traffic %llu %llu\n", resent, datagrams);
            std::fflush(stdout);
            continue;
        }
        if (std::strncmp(line, "send", 4) != 0) {
            break;
        }
        std::string message;
        for (int m = 0; m < kMessagesPerRemote; ++m) {
            for (size_t i = 0; i < peers.size(); ++i) {
                Fill(message, 32, static_cast<uint32_t>(m), static_cast<uint32_t>(i));
                peers[i]->Send(message.data(), static_cast<int>(message.size()), MorviaRudp::HIGH_PRIORITY,
                               MorviaRudp::RELIABLE_ORDERED, 0, MorviaRudp::AddressOrGUID(hubGuids[i]),
                               false);
            }
            for (size_t i = 0; i < enetPeers.size(); ++i) {
                Fill(message, 32, static_cast<uint32_t>(m), static_cast<uint32_t>(i));
                clients->Send(enetPeers[i], message, false);
            }
        }
    }
    if (up && !peers.empty()) {
        std::fprintf(stderr, "ours remotes: %s\n", TrafficOf(peers.data(), peers.size(), 1).c_str());
    }
    // The remotes are not measured: the process ends without closing each
    // one (stopping a thousand peers one by one takes many seconds).
    std::fflush(stdout);
    std::_Exit(up ? 0 : 1);
}

// The second process, started from this program with kRemotesSwitch.
class RemoteProcess {
public:
    // Started on `cpus` (all when empty).
    RemoteProcess(bool useOurs, int count, uint16_t hubPort, const std::vector<int>& cpus) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (const int cpu : cpus) {
            CPU_SET(cpu, &set);
        }
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0) {
            return;
        }
        if (pipe(fromChild) != 0) {
            close(toChild[0]);
            close(toChild[1]);
            return;
        }
        const std::string countText = std::to_string(count);
        const std::string portText = std::to_string(hubPort);
        const char* arguments[] = {"rudp_bench",      kRemotesSwitch,   useOurs ? "ours" : "enet",
                                   countText.c_str(), portText.c_str(), nullptr};
        pid = fork();
        if (pid == 0) {
            // The remotes end with the benchmark, even in their connect phase.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The remotes stand for machines of their own: in a session of
            // their own (an autogroup of the scheduler) they share the cores
            // with the hub's process as one process, not thread by thread,
            // where two thousand threads of idle peers leave the hub's three
            // almost nothing.
            setsid();
            if (!cpus.empty()) {
                sched_setaffinity(0, sizeof set, &set);
            }
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[0]);
            close(toChild[1]);
            close(fromChild[0]);
            close(fromChild[1]);
            // Nothing of the hub's (its socket above all) stays open in the remotes.
            closefrom(3);
            execv("/proc/self/exe", const_cast<char* const*>(arguments));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        if (pid < 0) {
            close(toChild[1]);
            close(fromChild[0]);
            return;
        }
        commands = fdopen(toChild[1], "w");
        answers = fromChild[0];
    }
    ~RemoteProcess() {
        if (commands != nullptr) {
            std::fputs("quit\n", commands);
            std::fclose(commands);
        }
        if (answers >= 0) {
            close(answers);
        }
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    RemoteProcess(const RemoteProcess&) = delete;
    RemoteProcess& operator=(const RemoteProcess&) = delete;

    // The remotes' answer line ("connected", or "failed: ..." with the
    // reason), once it has come within `waitMs`; empty while it has not (or
    // "failed: the remotes ended" when they did without one).
    std::string Answer(int waitMs) {
        if (answered) {
            return answer;
        }
        if (!ReadLine(waitMs, &answer)) {
            return std::string();
        }
        answered = true;
        if (answers < 0) {
            answer = "failed: the remotes ended";
        }
        return answer;
    }
    void StartLoad() {
        std::fputs("send\n", commands);
        std::fflush(commands);
    }
    // The remotes' resent message bytes and datagrams sent so far; false when
    // they did not answer within `waitMs`.
    bool Report(int waitMs, long long* resentBytes, long long* datagrams) {
        std::fputs("report\n", commands);
        std::fflush(commands);
        std::string line;
        return ReadLine(waitMs, &line) &&
               std::sscanf(line.c_str(), "traffic %lld %lld", resentBytes, datagrams) == 2;
    }

private:
    // Reads up to the next line end into `*line` within `waitMs` (true), or
    // until the remotes' output ends (true, `answers` closed).
    bool ReadLine(int waitMs, std::string* line) {
        pollfd ready{answers, POLLIN, 0};
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
        while (answers >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) {
                return false;
            }
            char byte = 0;
            if (read(answers, &byte, 1) != 1) {
                close(answers);
                answers = -1;
                break;
            }
            if (byte == '\n') {
                return true;
            }
            line->push_back(byte);
        }
        return true;
    }

    pid_t pid = -1;
    FILE* commands = nullptr;
    int answers = -1;
    std::string answer;
    bool answered = false;
};

// The machine's UDP counters (/proc/net/snmp): datagrams in and out, and
// those the kernel dropped for a full receive buffer. Machine-wide, for the
// diagnosis only.
struct UdpCounters {
    long long in = 0;
    long long out = 0;
    long long bufferDrops = 0;
};

UdpCounters ReadUdpCounters() {
    UdpCounters counters;
    FILE* file = std::fopen("/proc/net/snmp", "r");
    if (file == nullptr) {
        return counters;
    }
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, "Udp: ", 5) != 0) {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        long long noPorts = 0;
        long long inErrors = 0;
        std::sscanf(line + 5, "%lld %lld %lld %lld %lld", &counters.in, &noPorts, &inErrors, &counters.out,
                    &counters.bufferDrops);
        break;
    }
    std::fclose(file);
    return counters;
}

// A hub's counts (see the file's head for where each is kept); -1 where a
// library has no such count.
struct HubCounts {
    double datagramsIn = 0;
    double datagramsOut = 0;
    double acknowledgementDatagrams = -1;
    double wakeUps = 0;
    double cycles = 0;           // passes of the hub's thread: ours the update thread's, ENet's rounds
    double layerPasses = -1;     // ours: reliability-layer update passes, one per remote a pass serviced
    double receiveWakeUps = -1;  // ours: the receive thread's
    double drops = 0;
    double remotesResentBytes = 0;
    double remotesDatagrams = 0;

    HubCounts Less(const HubCounts& before) const {
        HubCounts burst = *this;
        double* to[] = {&burst.datagramsIn,
                        &burst.datagramsOut,
                        &burst.acknowledgementDatagrams,
                        &burst.wakeUps,
                        &burst.cycles,
                        &burst.layerPasses,
                        &burst.receiveWakeUps,
                        &burst.drops,
                        &burst.remotesResentBytes,
                        &burst.remotesDatagrams};
        const double* from[] = {&before.datagramsIn,
                                &before.datagramsOut,
                                &before.acknowledgementDatagrams,
                                &before.wakeUps,
                                &before.cycles,
                                &before.layerPasses,
                                &before.receiveWakeUps,
                                &before.drops,
                                &before.remotesResentBytes,
                                &before.remotesDatagrams};
        for (size_t i = 0; i < sizeof to / sizeof to[0]; ++i) {
            if (*from[i] >= 0 && *to[i] >= 0) {
                *to[i] -= *from[i];
            }
        }
        return burst;
    }
};

struct HubFigures {
    double fixedBytes = 0;       // resident growth of a one-slot hub's start-up
    double slotBytes = 0;        // resident growth per further slot
    double startupBytes = 0;     // the run's whole start-up growth, per slot
    double connectionBytes = 0;  // resident per connected remote beyond that
    double idleCpu = 0;          // share of one core
    double cpuPerMessage = 0;    // seconds
    double messagesPerSecond = 0;
    double loadSeconds = 0;
    uint64_t delivered = 0;
    bool connected = false;
    bool ordered = true;
    std::string failure;  // why they did not connect, or the burst did not arrive
    HubCounts burst;      // the burst's counts
};

// What the hub sees, whichever library: connections counted and messages
// taken until the wanted number or the give-up time.
// `heldNow()` is the number of connections the library itself holds as
// connected, shown beside the count of events when the remotes fail.
template <typename TakeEvents, typename HeldNow, typename CountNow>
void MeasureHub(int count, uint16_t port, bool useOurs, double residentBeforeStartup, TakeEvents takeEvents,
                HeldNow heldNow, CountNow countNow, HubFigures* figures) {
    const double startedResident = ResidentBytes();
    figures->startupBytes = (startedResident - residentBeforeStartup) / count;
    RemoteProcess remotes(useOurs, count, port, g_remoteCpus);
    int connections = 0;
    std::vector<uint32_t> expected(static_cast<size_t>(count), 0);
    uint64_t delivered = 0;
    bool ordered = true;
    const auto onMessage = [&](const Received& message) {
        if (message.sender < expected.size()) {
            ordered = ordered && message.sequence == expected[message.sender];
            expected[message.sender] = message.sequence + 1;
        }
        ++delivered;
    };
    // The remotes' construction is included: a thousand of ours take some
    // seconds. The hub waits until all connected or the remotes gave up.
    const Clock::time_point begun = Clock::now();
    Clock::time_point deadline = begun + kRemotesBuildBound + kConnectWindow;
    std::string answer;
    while (connections < count && Clock::now() < deadline) {
        answer = remotes.Answer(0);
        if (!answer.empty() && answer != "connected") {
            break;
        }
        if (!takeEvents(&connections, onMessage)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (connections == count) {
        answer = remotes.Answer(static_cast<int>(std::chrono::milliseconds(kConnectWindow).count()));
    }
    if (connections < count || answer != "connected") {
        char why[320];
        std::snprintf(
            why, sizeof why, "connection: hub saw %d of %d remotes connect (holds %d) in %.0f s; remotes %s",
            connections, count, heldNow(), std::chrono::duration<double>(Clock::now() - begun).count(),
            answer.empty() ? "still connecting" : answer.c_str());
        std::fprintf(stderr, "%s\n", why);
        figures->failure = why;
        return;
    }
    figures->connected = true;
    figures->connectionBytes = (ResidentBytes() - startedResident) / count;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu = ProcessCpuSeconds();
    Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    figures->idleCpu =
        (ProcessCpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - start).count();

    const uint64_t wanted = static_cast<uint64_t>(count) * kMessagesPerRemote;
    // The counts at the burst's start: the remotes' first, they answer on
    // the pipe.
    const auto counts = [&] {
        HubCounts now = countNow();
        now.drops += static_cast<double>(SocketDrops(port));
        long long resent = 0;
        long long datagrams = 0;
        if (remotes.Report(5000, &resent, &datagrams)) {
            now.remotesResentBytes = static_cast<double>(resent);
            now.remotesDatagrams = static_cast<double>(datagrams);
        }
        return now;
    };
    const HubCounts before = counts();
    cpu = ProcessCpuSeconds();
    const UdpCounters udp0 = ReadUdpCounters();
    start = Clock::now();
    remotes.StartLoad();
    deadline = start + kHubGiveUp;
    while (delivered < wanted && Clock::now() < deadline) {
        if (!takeEvents(&connections, onMessage)) {
            Pause();
        }
    }
    figures->loadSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double loadCpu = ProcessCpuSeconds() - cpu;
    const UdpCounters udp1 = ReadUdpCounters();
    figures->burst = counts().Less(before);
    if (delivered < wanted) {
        char why[200];
        std::snprintf(why, sizeof why, "burst: the hub took %llu of %llu messages in %.0f s",
                      static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(wanted),
                      figures->loadSeconds);
        figures->failure = why;
    }
    std::fprintf(stderr,
                 "%s burst, %d remotes: %.2f s; the machine's UDP datagrams in %lld, out %lld, dropped for a "
                 "full receive buffer %lld\n",
                 useOurs ? "ours" : "enet", count, figures->loadSeconds, udp1.in - udp0.in,
                 udp1.out - udp0.out, udp1.bufferDrops - udp0.bufferDrops);
    figures->delivered = delivered;
    figures->ordered = ordered;
    figures->messagesPerSecond = static_cast<double>(delivered) / figures->loadSeconds;
    figures->cpuPerMessage = delivered > 0 ? loadCpu / static_cast<double>(delivered) : 0;
}

// The resident growth of starting a hub of `slots` slots with no remote.
double StartupGrowth(bool ours, int slots) {
    const double before = TrimmedResidentBytes();
    double after = before;
    if (ours) {
        MorviaRudp::RudpPeerInterface* hub =
            MakePeer(0x0123456789abcdefull, static_cast<unsigned>(slots), static_cast<unsigned short>(slots));
        after = ResidentBytes();
        DestroyPeer(hub);
    } else {
        EnetService hub(std::vector<ENetHost*>{EnetListener(static_cast<size_t>(slots))});
        after = ResidentBytes();
    }
    return after - before;
}

// A hub's start-up has a fixed part whatever its slots (threads, their
// stacks and heap arenas, the library's own tables): what a further slot
// costs is the growth of a `slots`-slot start-up less a one-slot one's,
// measured back to back after a first start-up that warms the caches the
// threads' stacks and arenas come from.
void MeasureSlots(bool ours, int slots, HubFigures* figures) {
    StartupGrowth(ours, 1);
    figures->fixedBytes = StartupGrowth(ours, 1);
    figures->slotBytes = slots > 1 ? (StartupGrowth(ours, slots) - figures->fixedBytes) / (slots - 1) : 0;
}

HubFigures RunOurHub(int count) {
    HubFigures figures;
    MeasureSlots(true, count, &figures);
    const double before = TrimmedResidentBytes();
    g_hubThreads.Clear();
    MorviaRudp::RudpPeerInterface* hub = MakePeer(0x0123456789abcdefull, static_cast<unsigned>(count),
                                                  static_cast<unsigned short>(count), &g_hubThreads);
    if (hub == nullptr) {
        return figures;
    }
    const pid_t receiveThread = g_hubThreads.First();
    const pid_t updateThread = g_hubThreads.Last();
    // The user update call runs once at the start of each update-thread pass.
    std::atomic<long long> updateThreadPasses{0};
    hub->SetUserUpdateThread(
        [](MorviaRudp::RudpPeerInterface*, void* data) {
            static_cast<std::atomic<long long>*>(data)->fetch_add(1, std::memory_order_relaxed);
        },
        &updateThreadPasses);
    const auto takeEvents = [hub](int* connections, const auto& onMessage) {
        bool any = false;
        while (MorviaRudp::Packet* packet = hub->Receive()) {
            any = true;
            if (packet->length >= 9 && packet->data[0] == MorviaRudp::ID_USER_PACKET_ENUM) {
                onMessage(Received{Word(packet->data, 0), Word(packet->data, 1)});
            } else if (packet->length > 0 && packet->data[0] == MorviaRudp::ID_NEW_INCOMING_CONNECTION) {
                ++*connections;
            } else if (packet->length > 0 && (packet->data[0] == MorviaRudp::ID_CONNECTION_DROPPED ||
                                              packet->data[0] == MorviaRudp::ID_DISCONNECTION_NOTIFICATION)) {
                --*connections;
            }
            hub->DeallocatePacket(packet);
        }
        return any;
    };
    const auto held = [hub] { return static_cast<int>(hub->NumberOfConnections()); };
    const auto countNow = [&] {
        HubCounts now;
        now.acknowledgementDatagrams = 0;
        now.layerPasses = 0;
        for (int i = 0; i < count; ++i) {
            MorviaRudp::RudpStatistics statistics;
            if (hub->GetStatistics(static_cast<unsigned>(i), &statistics)) {
                now.datagramsIn += static_cast<double>(statistics.datagramsReceived);
                now.datagramsOut += static_cast<double>(statistics.datagramsSent);
                now.acknowledgementDatagrams += static_cast<double>(statistics.acknowledgementDatagramsSent);
                now.layerPasses += static_cast<double>(statistics.updatePasses);
            }
        }
        now.cycles = static_cast<double>(updateThreadPasses.load(std::memory_order_relaxed));
        now.wakeUps = static_cast<double>(VoluntarySwitches(updateThread));
        now.receiveWakeUps = static_cast<double>(VoluntarySwitches(receiveThread));
        now.drops = static_cast<double>(hub->GetBufferedDatagramsDropped());
        return now;
    };
    MeasureHub(count, hub->GetMyBoundAddress().GetPort(), true, before, takeEvents, held, countNow, &figures);
    if (figures.connected) {
        std::fprintf(stderr, "ours hub: %s\n", TrafficOf(&hub, 1, static_cast<unsigned>(count)).c_str());
    }
    DestroyPeer(hub);
    return figures;
}

HubFigures RunEnetHub(int count) {
    HubFigures figures;
    MeasureSlots(false, count, &figures);
    const double before = TrimmedResidentBytes();
    EnetService hub(std::vector<ENetHost*>{EnetListener(static_cast<size_t>(count))});
    if (!hub.Ok()) {
        return figures;
    }
    const auto takeEvents = [&hub](int* connections, const auto& onMessage) {
        bool any = false;
        EnetService::Event event;
        while (hub.Take(&event)) {
            any = true;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                onMessage(event.message);
            } else if (event.type == ENET_EVENT_TYPE_CONNECT) {
                ++*connections;
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                --*connections;
            }
        }
        return any;
    };
    const auto held = [&hub] { return static_cast<int>(hub.ConnectedPeers()); };
    const auto countNow = [&hub] {
        HubCounts now;
        const EnetService::Totals totals = hub.Count();
        now.datagramsIn = static_cast<double>(totals.datagramsIn);
        now.datagramsOut = static_cast<double>(totals.datagramsOut);
        now.wakeUps = static_cast<double>(VoluntarySwitches(hub.ServicingThread()));
        now.cycles = static_cast<double>(hub.Rounds());
        return now;
    };
    MeasureHub(count, hub.Port(), false, before, takeEvents, held, countNow, &figures);
    return figures;
}

void BM_Hub(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<int> all = AllowedCpus();
    std::vector<int> hubCpus;
    std::vector<int> remoteCpus;
    SplitCpus(&hubCpus, &remoteCpus);
    // The hub's threads start from this one and keep its cores; the remotes
    // get the others.
    g_remoteCpus = remoteCpus;
    PinTo(hubCpus);
    const int pairs = count >= 1000 ? 3 : kPairs;
    HubFigures sums[2];
    Pairs idle;
    Pairs perMessage;
    // Per side: the bursts' counts summed, and per burst the remotes' resent
    // bytes and the hub's drops.
    HubCounts burstSums[2];
    for (HubCounts& total : burstSums) {
        total.acknowledgementDatagrams = total.receiveWakeUps = total.layerPasses = 0;
    }
    Pairs resentPerBurst[2];
    Pairs dropsPerBurst[2];
    std::string failure;
    for (auto _ : state) {
        for (int p = 0; p < pairs && failure.empty(); ++p) {
            HubFigures figures[2];
            if (p % 2 == 0) {
                figures[0] = RunOurHub(count);
                figures[1] = RunEnetHub(count);
            } else {
                figures[1] = RunEnetHub(count);
                figures[0] = RunOurHub(count);
            }
            for (int k = 0; k < 2; ++k) {
                if (!figures[k].failure.empty()) {
                    failure = std::string(k == 0 ? "ours: " : "enet: ") + figures[k].failure;
                }
                const HubCounts& burst = figures[k].burst;
                HubCounts& total = burstSums[k];
                total.datagramsIn += burst.datagramsIn;
                total.datagramsOut += burst.datagramsOut;
                total.acknowledgementDatagrams += burst.acknowledgementDatagrams;
                total.wakeUps += burst.wakeUps;
                total.cycles += burst.cycles;
                total.layerPasses += burst.layerPasses;
                total.receiveWakeUps += burst.receiveWakeUps;
                total.drops += burst.drops;
                total.remotesResentBytes += burst.remotesResentBytes;
                total.remotesDatagrams += burst.remotesDatagrams;
                resentPerBurst[k].ratios.push_back(burst.remotesResentBytes);
                dropsPerBurst[k].ratios.push_back(burst.drops);
                if (!figures[k].ordered) {
                    failure = k == 0 ? "ours: out of order" : "enet: out of order";
                }
                sums[k].fixedBytes += figures[k].fixedBytes / pairs;
                sums[k].startupBytes += figures[k].startupBytes / pairs;
                sums[k].slotBytes += figures[k].slotBytes / pairs;
                sums[k].connectionBytes += figures[k].connectionBytes / pairs;
                sums[k].idleCpu += figures[k].idleCpu / pairs;
                sums[k].cpuPerMessage += figures[k].cpuPerMessage / pairs;
                sums[k].messagesPerSecond += figures[k].messagesPerSecond / pairs;
                sums[k].loadSeconds += figures[k].loadSeconds / pairs;
                sums[k].delivered += figures[k].delivered;
            }
            idle.ratios.push_back(figures[0].idleCpu / std::max(figures[1].idleCpu, 1e-6));
            perMessage.ratios.push_back(figures[0].cpuPerMessage / std::max(figures[1].cpuPerMessage, 1e-12));
        }
    }
    PinTo(all);
    // Where the remotes ran: a thousand of ours take nearly two cores by
    // themselves (a 10 ms update thread each), so on the hub's own two cores
    // they leave it too little under any other load.
    const std::string placement = remoteCpus.empty()
                                      ? "hub and remotes sharing " + std::to_string(all.size()) + " cores"
                                      : "hub on " + std::to_string(hubCpus.size()) + " cores, remotes on " +
                                            std::to_string(remoteCpus.size()) + " others";
    if (!failure.empty()) {
        const std::string what = "rudp hub " + std::to_string(count) + " remotes (" + placement + ")";
        std::printf("FAILED: %s: %s\n", what.c_str(), failure.c_str());
        benchsupport::SummaryFailed(what, failure);
        state.SkipWithError(failure.c_str());
        return;
    }
    const char* side[2] = {"ours", "enet"};
    for (int k = 0; k < 2; ++k) {
        const std::string prefix = side[k];
        state.counters[prefix + "_idle_cpu_%"] = sums[k].idleCpu * 100;
        state.counters[prefix + "_us_cpu/msg"] = sums[k].cpuPerMessage * 1e6;
        state.counters[prefix + "_msg/s"] = sums[k].messagesPerSecond;
        state.counters[prefix + "_B/slot"] = sums[k].slotBytes;
        state.counters[prefix + "_B/slot_with_fixed"] = sums[k].startupBytes;
        state.counters[prefix + "_B/connection"] = sums[k].connectionBytes;
        state.counters[prefix + "_delivered_%"] = 100.0 * static_cast<double>(sums[k].delivered) /
                                                  (static_cast<double>(count) * kMessagesPerRemote * pairs);
    }
    state.counters["idle_ratio"] = idle.Median();
    state.counters["cpu/msg_ratio"] = perMessage.Median();
    // The bursts' counts per delivered message.
    double per[2][10];
    for (int k = 0; k < 2; ++k) {
        const HubCounts& c = burstSums[k];
        const double messages = std::max<double>(static_cast<double>(sums[k].delivered), 1.0);
        const double values[10] = {c.datagramsIn,
                                   c.datagramsOut,
                                   c.acknowledgementDatagrams,
                                   c.remotesResentBytes,
                                   c.remotesDatagrams,
                                   c.wakeUps,
                                   c.cycles,
                                   c.receiveWakeUps,
                                   c.drops,
                                   c.layerPasses};
        const bool counted[10] = {true, true, k == 0, true, true, true, true, k == 0, true, k == 0};
        static const char* const names[10] = {
            "hub_datagrams_in/msg", "hub_datagrams_out/msg", "hub_ack_datagrams/msg", "remotes_resent_B/msg",
            "remotes_datagrams/msg", "hub_wakeups/msg", "hub_thread_passes/msg", "hub_recv_wakeups/msg",
            "hub_drops/msg", "hub_layer_passes/msg"};
        for (int i = 0; i < 10; ++i) {
            per[k][i] = counted[i] ? values[i] / messages : -1;
            state.counters[std::string(side[k]) + "_" + names[i]] = per[k][i];
        }
    }
    std::printf(
        "rudp hub, %d remotes, burst per delivered message, ours / enet: hub datagrams in %.3f / %.3f, out "
        "%.3f / %.3f (library statistics: our layers' datagram counts, ENet's host totals); hub "
        "acknowledgement datagrams %.3f / - (our layers' count; ENet sends its acknowledgements inside its "
        "other datagrams); remotes' resent bytes %.2f / %.2f (our remotes' MESSAGE_BYTES_RESENT; ENet's "
        "peers' packetsLost x 32 B, which ENet resets every 10 s: a burst across a reset counts too few) and "
        "datagrams out %.3f / %.3f; hub thread wake-ups %.3f / %.3f (kernel: voluntary context switches of "
        "our update thread, ENet's servicing thread), our receive thread's %.3f; hub thread passes %.3f / "
        "%.3f (our update thread's passes; ENet's service rounds), our reliability-layer update passes "
        "(one per remote a pass serviced) %.3f; hub's receive-buffer drops %.3f / %.3f (kernel: "
        "/proc/net/udp; ours with the peer's GetBufferedDatagramsDropped). Per burst, median (min..max): "
        "remotes' resent bytes ours %.0f (%.0f..%.0f), enet %.0f (%.0f..%.0f); hub drops ours %.0f "
        "(%.0f..%.0f), enet %.0f (%.0f..%.0f)\n",
        count, per[0][0], per[1][0], per[0][1], per[1][1], per[0][2], per[0][3], per[1][3], per[0][4],
        per[1][4], per[0][5], per[1][5], per[0][7], per[0][6], per[1][6], per[0][9], per[0][8], per[1][8],
        resentPerBurst[0].Median(), resentPerBurst[0].Min(), resentPerBurst[0].Max(),
        resentPerBurst[1].Median(), resentPerBurst[1].Min(), resentPerBurst[1].Max(),
        dropsPerBurst[0].Median(), dropsPerBurst[0].Min(), dropsPerBurst[0].Max(), dropsPerBurst[1].Median(),
        dropsPerBurst[1].Min(), dropsPerBurst[1].Max());
    std::printf(
        "rudp hub, %d remotes: idle CPU ours %.2f %% enet %.2f %% of a core (per pair median %.2f, "
        "%.2f..%.2f); "
        "load: ours %.0f msg/s, %.2f us CPU/msg, %.0f %% delivered in %.2f s; enet %.0f msg/s, %.2f us "
        "CPU/msg, "
        "%.0f %% delivered in %.2f s (CPU/msg per pair median %.2f, %.2f..%.2f); resident per further slot "
        "after start-up ours %.0f B enet %.0f B (start-up's fixed part ours %.0f B enet %.0f B; the whole "
        "growth "
        "per slot ours %.0f B enet %.0f B), per connection ours %.0f B enet %.0f B\n",
        count, sums[0].idleCpu * 100, sums[1].idleCpu * 100, idle.Median(), idle.Min(), idle.Max(),
        sums[0].messagesPerSecond, sums[0].cpuPerMessage * 1e6, state.counters["ours_delivered_%"].value,
        sums[0].loadSeconds, sums[1].messagesPerSecond, sums[1].cpuPerMessage * 1e6,
        state.counters["enet_delivered_%"].value, sums[1].loadSeconds, perMessage.Median(), perMessage.Min(),
        perMessage.Max(), sums[0].slotBytes, sums[1].slotBytes, sums[0].fixedBytes, sums[1].fixedBytes,
        sums[0].startupBytes, sums[1].startupBytes, sums[0].connectionBytes, sums[1].connectionBytes);
    char what[200];
    std::snprintf(what, sizeof what, "rudp hub %d remotes, idle CPU ours/enet (%.2f against %.2f %%)", count,
                  sums[0].idleCpu * 100, sums[1].idleCpu * 100);
    benchsupport::Summary(what, idle.Median(), "x",
                          idle.Median() <= 1.5 ? "at most 1.5" : "at most 1.5 (unmet)");
    // One line per hub size: the CPU-per-message curve against the target.
    std::snprintf(what, sizeof what, "rudp hub %d remotes, CPU per message ours/enet (%.2f against %.2f us)",
                  count, sums[0].cpuPerMessage * 1e6, sums[1].cpuPerMessage * 1e6);
    benchsupport::Summary(what, perMessage.Median(), "x",
                          perMessage.Median() <= 1.5 ? "at most 1.5" : "at most 1.5 (unmet)");
    std::snprintf(what, sizeof what,
                  "rudp hub %d remotes, ours delivered (in %.2f s; enet %.0f %% in %.2f s; %s)", count,
                  sums[0].loadSeconds, state.counters["enet_delivered_%"].value, sums[1].loadSeconds,
                  placement.c_str());
    benchsupport::Summary(what, state.counters["ours_delivered_%"].value, "%", "100");
    std::snprintf(what, sizeof what,
                  "rudp hub %d remotes, hub receive-buffer drops per burst, median ours (enet %.0f)", count,
                  dropsPerBurst[1].Median());
    benchsupport::Summary(
        what, dropsPerBurst[0].Median(), "datagrams",
        dropsPerBurst[0].Median() <= dropsPerBurst[1].Median() ? "at most enet's" : "at most enet's (unmet)");
    std::snprintf(what, sizeof what,
                  "rudp hub %d remotes, remotes' resent bytes per burst, median ours (enet about %.0f)",
                  count, resentPerBurst[1].Median());
    benchsupport::Summary(what, resentPerBurst[0].Median(), "B", "shown beside");
    if (count >= 100) {
        std::snprintf(
            what, sizeof what,
            "rudp hub %d slots, resident per idle slot, start-up's fixed %.0f KiB out (enet %.0f B)", count,
            sums[0].fixedBytes / 1024, sums[1].slotBytes);
        benchsupport::Summary(what, sums[0].slotBytes, "B", "at most 1024");
    }
}

void SizesAndLosses(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"size", "loss"});
    for (const int loss : {0, 5}) {
        // 900 bytes travel in one datagram for both libraries; 1 024 are
        // split by ours (the handshake's largest MTU is 1 000).
        for (const int size : {32, 900, 1024}) {
            benchmark->Args({size, loss});
        }
    }
    benchmark->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Throughput)->Apply(SizesAndLosses);
BENCHMARK(BM_Latency)->Apply(SizesAndLosses);
BENCHMARK(BM_Hub)
    ->ArgName("remotes")
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "enet_initialize failed\n");
        return 1;
    }
    int result = 0;
    if (argc == 5 && std::strcmp(argv[1], kRemotesSwitch) == 0) {
        result = RunRemotes(std::strcmp(argv[2], "ours") == 0, std::atoi(argv[3]),
                            static_cast<uint16_t>(std::atoi(argv[4])));
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    enet_deinitialize();
    return result;
}
