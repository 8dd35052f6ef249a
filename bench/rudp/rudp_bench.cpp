// Two peers on loopback exchanging reliable ordered messages: ours against
// ENet doing the same work in the same run. Every datagram of both passes a
// seeded relay on 127.0.0.1 that drops the given share of them (0 % or 5 %).
//
// BM_Throughput/<library>/<size>/<loss %>: one iteration queues a batch of
// messages of `size` bytes (1 MiB of 1 KiB messages, 2,000 of 32 bytes) on
// one channel and ends when the other side has received all of them, each
// checked to arrive in order. Counter MB/s (payload bytes).
//
// BM_Latency/<library>/<size>/<loss %>: one message at a time, echoed back
// by the other side; counters median_us and p99_us are the round trip of a
// message and its echo over 200 samples.
//
// BM_IdleCpu/<library>: CPU time of the process per second of wall time
// while one started host waits with nothing to do: our peer with its own
// threads, ENet serviced by a thread that waits up to 10 ms per call.
//
// At the end, a table puts both libraries side by side.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include "MorviaRudp/peer/MessageIdentifiers.h"
#include "MorviaRudp/peer/Packet.h"
#include "MorviaRudp/peer/RudpPeerInterface.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/Summary.h"
#include "tests/support/UdpRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOurs = 0;
constexpr int kEnet = 1;
const char* const kLibraryName[] = {"ours", "enet"};
constexpr int kLatencySamples = 200;
constexpr auto kGiveUp = std::chrono::seconds(60);

size_t MessagesPerBatch(size_t size) {
    return size >= 1024 ? 1048576 / size : 2000;
}

// Message: the user id byte, a 32-bit sequence number, filler to `size`.
void Fill(std::string& message, size_t size, uint32_t sequence) {
    message.assign(std::max<size_t>(size, 5), 'f');
    message[0] = static_cast<char>(MorviaRudp::ID_USER_PACKET_ENUM);
    std::memcpy(&message[1], &sequence, sizeof sequence);
}

uint32_t SequenceOf(const unsigned char* data) {
    uint32_t sequence;
    std::memcpy(&sequence, data + 1, sizeof sequence);
    return sequence;
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// One side of a connected pair; the initiator reaches the responder
// through the relay.
class Link {
public:
    virtual ~Link() = default;
    virtual bool Connected() const = 0;
    // Queues one reliable ordered message from the initiator (or the responder).
    virtual void Send(bool fromInitiator, const std::string& message) = 0;
    // The sequence of the next user message received by that side, or -1
    // when none is waiting; also services the link.
    virtual int64_t Poll(bool atInitiator) = 0;
};

class OurLink : public Link {
public:
    explicit OurLink(double dropRate) {
        initiator = MakePeer(0x1111222233334444ull, 0);
        responder = MakePeer(0x5555666677778888ull, 4);
        if (initiator == nullptr || responder == nullptr) {
            return;
        }
        testsupport::UdpRelay::Policy policy;
        policy.dropRate = dropRate;
        relay = std::make_unique<testsupport::UdpRelay>(responder->GetMyBoundAddress().GetPort(), policy);
        initiator->Connect("127.0.0.1", relay->Port(), "", 0, nullptr, MorviaRudp::UNASSIGNED_RUDP_GUID, 0,
                           12, 100, 0);
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        bool accepted = false;
        bool incoming = false;
        while ((!accepted || !incoming) && Clock::now() < deadline) {
            accepted =
                accepted || Control(initiator, MorviaRudp::ID_CONNECTION_REQUEST_ACCEPTED, &toResponder);
            incoming = incoming || Control(responder, MorviaRudp::ID_NEW_INCOMING_CONNECTION, &toInitiator);
            Pause();
        }
        connected = accepted && incoming;
    }
    ~OurLink() override {
        relay.reset();
        for (MorviaRudp::RudpPeerInterface* peer : {initiator, responder}) {
            if (peer != nullptr) {
                peer->Shutdown(0, 0, MorviaRudp::LOW_PRIORITY);
                MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
            }
        }
    }

    bool Connected() const override { return connected; }
    void Send(bool fromInitiator, const std::string& message) override {
        (fromInitiator ? initiator : responder)
            ->Send(message.data(), static_cast<int>(message.size()), MorviaRudp::HIGH_PRIORITY,
                   MorviaRudp::RELIABLE_ORDERED, 0,
                   MorviaRudp::AddressOrGUID(fromInitiator ? toResponder : toInitiator), false);
    }
    int64_t Poll(bool atInitiator) override {
        MorviaRudp::RudpPeerInterface* peer = atInitiator ? initiator : responder;
        while (MorviaRudp::Packet* packet = peer->Receive()) {
            const bool user = packet->length >= 5 && packet->data[0] == MorviaRudp::ID_USER_PACKET_ENUM;
            const int64_t sequence = user ? SequenceOf(packet->data) : -1;
            peer->DeallocatePacket(packet);
            if (user) {
                return sequence;
            }
        }
        return -1;
    }

    static MorviaRudp::RudpPeerInterface* MakePeer(uint64_t guidValue, unsigned short incoming) {
        MorviaRudp::RudpPeerInterface* peer = MorviaRudp::RudpPeerInterface::GetInstance();
        MorviaRudp::SocketDescriptor descriptor(0, "127.0.0.1");
        MorviaRudp::RudpGUID guid;
        guid.value = guidValue;
        if (peer->Startup(4, &descriptor, 1, guid, -99999, nullptr) != MorviaRudp::STARTUP_OK) {
            MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
            return nullptr;
        }
        peer->SetMaximumIncomingConnections(incoming);
        return peer;
    }

private:
    // True when a packet with `id` came; its sender's GUID into `from`.
    static bool Control(MorviaRudp::RudpPeerInterface* peer, unsigned char id, MorviaRudp::RudpGUID* from) {
        bool seen = false;
        while (MorviaRudp::Packet* packet = peer->Receive()) {
            if (packet->length > 0 && packet->data[0] == id) {
                *from = packet->guid;
                seen = true;
            }
            peer->DeallocatePacket(packet);
        }
        return seen;
    }

    MorviaRudp::RudpPeerInterface* initiator = nullptr;
    MorviaRudp::RudpPeerInterface* responder = nullptr;
    std::unique_ptr<testsupport::UdpRelay> relay;
    MorviaRudp::RudpGUID toResponder;
    MorviaRudp::RudpGUID toInitiator;
    bool connected = false;
};

// Both hosts are serviced from the polling thread; ENet sends only then.
class EnetLink : public Link {
public:
    explicit EnetLink(double dropRate) {
        ENetAddress local{};
        enet_address_set_host(&local, "127.0.0.1");
        local.port = 0;
        server = enet_host_create(&local, 4, 1, 0, 0);
        client = enet_host_create(nullptr, 1, 1, 0, 0);
        if (server == nullptr || client == nullptr) {
            return;
        }
        testsupport::UdpRelay::Policy policy;
        policy.dropRate = dropRate;
        relay = std::make_unique<testsupport::UdpRelay>(server->address.port, policy);
        ENetAddress target{};
        enet_address_set_host(&target, "127.0.0.1");
        target.port = relay->Port();
        toServer = enet_host_connect(client, &target, 1, 0);
        const Clock::time_point deadline = Clock::now() + kGiveUp;
        bool clientUp = false;
        while ((!clientUp || toClient == nullptr) && toServer != nullptr && Clock::now() < deadline) {
            ENetEvent event;
            while (enet_host_service(client, &event, 0) > 0) {
                clientUp = clientUp || event.type == ENET_EVENT_TYPE_CONNECT;
            }
            while (enet_host_service(server, &event, 0) > 0) {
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
        if (client != nullptr) {
            enet_host_destroy(client);
        }
        if (server != nullptr) {
            enet_host_destroy(server);
        }
    }

    bool Connected() const override { return connected; }
    void Send(bool fromInitiator, const std::string& message) override {
        ENetPacket* packet = enet_packet_create(message.data(), message.size(), ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(fromInitiator ? toServer : toClient, 0, packet);
    }
    int64_t Poll(bool atInitiator) override {
        ENetHost* mine = atInitiator ? client : server;
        ENetHost* other = atInitiator ? server : client;
        // The other side must be serviced too: it acknowledges and resends
        // only inside its own service calls.
        ENetEvent event;
        while (enet_host_service(other, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                // Kept for the other side's next Poll.
                (atInitiator ? atServer : atClient).push_back(SequenceOf(event.packet->data));
                enet_packet_destroy(event.packet);
            }
        }
        std::vector<uint32_t>& waiting = atInitiator ? atClient : atServer;
        while (waiting.empty() && enet_host_service(mine, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                waiting.push_back(SequenceOf(event.packet->data));
                enet_packet_destroy(event.packet);
            }
        }
        if (waiting.empty()) {
            return -1;
        }
        const uint32_t sequence = waiting.front();
        waiting.erase(waiting.begin());
        return sequence;
    }

private:
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;
    std::unique_ptr<testsupport::UdpRelay> relay;
    std::vector<uint32_t> atServer;
    std::vector<uint32_t> atClient;
    bool connected = false;
};

std::unique_ptr<Link> MakeLink(int library, double dropRate) {
    if (library == kOurs) {
        return std::make_unique<OurLink>(dropRate);
    }
    return std::make_unique<EnetLink>(dropRate);
}

// Waits for the next message at one side; -1 after the give-up time.
int64_t Await(Link& link, bool atInitiator, Clock::time_point deadline) {
    for (;;) {
        const int64_t sequence = link.Poll(atInitiator);
        if (sequence >= 0 || Clock::now() > deadline) {
            return sequence;
        }
        Pause();
    }
}

// The pair for the arguments library, size, loss %; null (the run
// skipped) when it does not connect.
std::unique_ptr<Link> ConnectedLink(benchmark::State& state) {
    std::unique_ptr<Link> link =
        MakeLink(static_cast<int>(state.range(0)), static_cast<double>(state.range(2)) / 100.0);
    if (!link->Connected()) {
        state.SkipWithError("no connection");
        return nullptr;
    }
    return link;
}

void BM_Throughput(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(1));
    const std::unique_ptr<Link> link = ConnectedLink(state);
    if (link == nullptr) {
        return;
    }
    const size_t batch = MessagesPerBatch(size);
    std::string message;
    uint32_t next = 0;
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const uint32_t first = next;
        for (size_t i = 0; i < batch; ++i) {
            Fill(message, size, next++);
            link->Send(true, message);
        }
        const Clock::time_point deadline = start + kGiveUp;
        for (uint32_t expected = first; expected != next; ++expected) {
            const int64_t got = Await(*link, false, deadline);
            if (got != static_cast<int64_t>(expected)) {
                state.SkipWithError(got < 0 ? "messages missing" : "out of order");
                return;
            }
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        seconds += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["MB/s"] =
        static_cast<double>(state.iterations()) * static_cast<double>(batch * size) / 1e6 / seconds;
}

void BM_Latency(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(1));
    const std::unique_ptr<Link> link = ConnectedLink(state);
    if (link == nullptr) {
        return;
    }
    std::vector<double> samples;
    std::string message;
    uint32_t next = 0;
    for (auto _ : state) {
        const Clock::time_point batchStart = Clock::now();
        for (int i = 0; i < kLatencySamples; ++i) {
            const Clock::time_point start = Clock::now();
            const Clock::time_point deadline = start + kGiveUp;
            Fill(message, size, next);
            link->Send(true, message);
            if (Await(*link, false, deadline) != next) {
                state.SkipWithError("message lost");
                return;
            }
            link->Send(false, message);
            if (Await(*link, true, deadline) != next) {
                state.SkipWithError("echo lost");
                return;
            }
            ++next;
            samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - batchStart).count());
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleCpu(benchmark::State& state) {
    const int library = static_cast<int>(state.range(0));
    MorviaRudp::RudpPeerInterface* peer = nullptr;
    ENetHost* host = nullptr;
    std::atomic<bool> stop{false};
    std::thread servicing;
    if (library == kOurs) {
        peer = OurLink::MakePeer(0x9999aaaabbbbccccull, 4);
    } else {
        ENetAddress local{};
        enet_address_set_host(&local, "127.0.0.1");
        host = enet_host_create(&local, 4, 1, 0, 0);
        servicing = std::thread([&] {
            ENetEvent event;
            while (!stop.load()) {
                enet_host_service(host, &event, 10);
            }
        });
    }
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpuStart;
        wall += elapsed;
        state.SetIterationTime(elapsed);
    }
    state.counters["cpu_%"] = 100.0 * cpu / wall;
    stop.store(true);
    if (servicing.joinable()) {
        servicing.join();
    }
    if (host != nullptr) {
        enet_host_destroy(host);
    }
    if (peer != nullptr) {
        peer->Shutdown(0, 0, MorviaRudp::LOW_PRIORITY);
        MorviaRudp::RudpPeerInterface::DestroyInstance(peer);
    }
}

void PairArguments(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"library", "size", "loss"});
    for (const int loss : {0, 5}) {
        for (const int size : {32, 1024}) {
            for (const int library : {kOurs, kEnet}) {
                benchmark->Args({library, size, loss});
            }
        }
    }
}

BENCHMARK(BM_Throughput)->Apply(PairArguments)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Latency)->Apply(PairArguments)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCpu)
    ->ArgName("library")
    ->Arg(kOurs)
    ->Arg(kEnet)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void PrintSideBySide(const benchsupport::RatioReporter& reporter) {
    std::printf("\n%-34s %14s %14s\n", "loopback through the relay", "ours", "enet");
    const auto row = [&](const std::string& what, const std::string& function, const std::string& args,
                         const std::string& counter, const char* unit) {
        double values[2] = {0, 0};
        for (const int library : {kOurs, kEnet}) {
            const std::string run = function + "/library:" + std::to_string(library) + args;
            values[library] = reporter.Has(run, counter) ? reporter.Value(run, counter) : -1;
        }
        std::printf("%-34s %14.2f %14.2f  %s\n", what.c_str(), values[kOurs], values[kEnet], unit);
        if (values[kOurs] >= 0 && values[kEnet] > 0) {
            benchsupport::Summary("rudp " + what + " (ours, enet " + std::to_string(values[kEnet]) + ")",
                                  values[kOurs], unit, "side by side with enet");
        }
    };
    for (const int loss : {0, 5}) {
        for (const int size : {32, 1024}) {
            const std::string args = "/size:" + std::to_string(size) + "/loss:" + std::to_string(loss);
            const std::string label = std::to_string(size) + " B, " + std::to_string(loss) + " % loss";
            row("throughput " + label, "BM_Throughput", args, "MB/s", "MB/s");
            row("latency median " + label, "BM_Latency", args, "median_us", "us round trip");
            row("latency p99 " + label, "BM_Latency", args, "p99_us", "us round trip");
        }
    }
    row("idle CPU of a started host", "BM_IdleCpu", "", "cpu_%", "% of one core");
    std::printf("(-1: the run did not complete)\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (enet_initialize() != 0) {
        std::fprintf(stderr, "enet_initialize failed\n");
        return 1;
    }
    const int result = benchsupport::RunWithRatios(argc, argv, PrintSideBySide);
    enet_deinitialize();
    return result;
}
