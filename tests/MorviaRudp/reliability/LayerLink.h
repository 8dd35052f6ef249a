#pragma once

// Two reliability layers joined by a fake link, with no threads: datagrams
// are captured by fake sockets and carried by Step() under a seeded policy,
// and the library's clock is a fake wall clock that the link advances.

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/containers/RangeList.h"
#include "MorviaRudp/reliability/ReliabilityLayer.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/sockets/RudpSocket2.h"
#include "MorviaRudp/threading/RudpTime.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace layerlink {

using Bytes = std::vector<uint8_t>;

// Keeps every datagram a layer sends.
class CapturingSocket : public MorviaRudp::RudpSocket2 {
public:
    int Send(MorviaRudp::RS2_SendParameters* parameters, const char*, unsigned int) override {
        sent.emplace_back(parameters->data, parameters->data + parameters->length);
        return parameters->length;
    }
    std::vector<Bytes> sent;
};

// The library clock follows `Set`; installed while an object lives.
class FakeWallClock {
public:
    FakeWallClock() {
        timeval now;
        gettimeofday(&now, nullptr);
        wall().store(static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec));
        MorviaRudp::SetWallClockSource(&Read);
        // GetTimeUS counts from its first call: find where that lies.
        origin = wall().load() - MorviaRudp::GetTimeUS();
    }
    ~FakeWallClock() { MorviaRudp::SetWallClockSource(nullptr); }
    FakeWallClock(const FakeWallClock&) = delete;
    FakeWallClock& operator=(const FakeWallClock&) = delete;

    // Library time, µs.
    uint64_t Now() const { return MorviaRudp::GetTimeUS(); }
    void Set(uint64_t libraryTimeUs) { wall().store(origin + libraryTimeUs); }
    void Advance(uint64_t us) { wall().fetch_add(us); }

private:
    static std::atomic<uint64_t>& wall() {
        static std::atomic<uint64_t> value{0};
        return value;
    }
    static uint64_t Read() { return wall().load(); }
    uint64_t origin = 0;
};

enum class Kind { Data, Ack, Nak, Invalid };

inline Kind KindOf(const Bytes& datagram) {
    if (datagram.empty() || (datagram[0] & 0x80) == 0) {
        return Kind::Invalid;
    }
    if (datagram[0] & 0x40) {
        return Kind::Ack;
    }
    return (datagram[0] & 0x20) ? Kind::Nak : Kind::Data;
}

inline uint32_t DataNumber(const Bytes& datagram) {
    return datagram.size() < 4 ? 0xFFFFFFFFu : datagram[1] | (datagram[2] << 8) | (datagram[3] << 16);
}

// What happens to the datagrams of one direction. Probabilities per datagram.
struct LinkPolicy {
    double drop = 0.0;
    double duplicate = 0.0;
    double reorder = 0.0;   // held back for one to three steps
    double truncate = 0.0;  // cut to a random shorter length
    // Truncate only these kinds (all when empty).
    std::vector<Kind> truncateKinds;
    // Dropped without drawing when true.
    std::function<bool(const Bytes&)> dropIf;
};

// Records what the layer tells its plugins.
class RecordingPlugin : public MorviaRudp::PluginInterface2 {
public:
    void OnReliabilityLayerNotification(const char* text, const uint32_t, MorviaRudp::SystemAddress,
                                        bool isError) override {
        notifications.emplace_back(text, isError);
    }
    void OnInternalPacket(MorviaRudp::InternalPacket* packet, unsigned, MorviaRudp::SystemAddress, uint32_t,
                          int isSend) override {
        if (isSend) {
            sends.push_back({packet->messageNumber.val, packet->timesSent});
        }
    }
    bool Saw(const std::string& text) const {
        for (const auto& entry : notifications) {
            if (entry.first == text) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::pair<std::string, bool>> notifications;
    struct SentMessage {
        uint32_t messageNumber;
        unsigned timesSent;
    };
    std::vector<SentMessage> sends;  // every message put into a datagram
};

// One side of the link.
struct Side {
    MorviaRudp::ReliabilityLayer layer;
    CapturingSocket socket;
    MorviaRudp::SystemAddress address;
    RecordingPlugin plugin;
    DataStructures::List<MorviaRudp::PluginInterface2*> plugins;
    MorviaRudp::BitStream scratch;
    LinkPolicy outgoing;           // what happens to what this side sends
    std::vector<Bytes> everySent;  // every datagram this side sent, before the policy
    bool keepSent = false;

    // Received messages in delivery order (data blocks copied and freed).
    std::vector<Bytes> Drain() {
        std::vector<Bytes> messages;
        unsigned char* data = nullptr;
        while (uint32_t bits = layer.Receive(&data)) {
            messages.emplace_back(data, data + (bits + 7) / 8);
            MorviaRudp::rudpFree_Ex(data, __FILE__, __LINE__);
        }
        return messages;
    }
};

// One message as read back from a datagram.
struct ParsedMessage {
    uint8_t wireReliability;
    uint32_t messageNumber, orderingIndex, sequencingIndex;
    uint8_t channel;
    uint32_t splitCount, splitId, splitIndex;
    uint32_t bits;
    Bytes data;
};

struct ParsedDatagram {
    MorviaRudp::DatagramHeaderFormat header;
    std::vector<ParsedMessage> messages;                // data datagrams
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // ACK and NAK datagrams
};

inline ParsedDatagram Parse(const Bytes& datagram) {
    ParsedDatagram parsed;
    MorviaRudp::BitStream stream(const_cast<uint8_t*>(datagram.data()),
                                 static_cast<uint32_t>(datagram.size()), false);
    parsed.header.Deserialize(&stream);
    if (parsed.header.isACK || parsed.header.isNAK) {
        DataStructures::RangeList<MorviaRudp::uint24_t> ranges;
        if (ranges.Deserialize(&stream)) {
            for (unsigned i = 0; i < ranges.Size(); ++i) {
                parsed.ranges.emplace_back(ranges[i].minIndex.val, ranges[i].maxIndex.val);
            }
        }
        return parsed;
    }
    static MorviaRudp::ReliabilityLayer reader;
    while (MorviaRudp::InternalPacket* p = reader.CreateInternalPacketFromBitStream(&stream, 0)) {
        parsed.messages.push_back({static_cast<uint8_t>(p->reliability), p->messageNumber.val,
                                   p->orderingIndex.val, p->sequencingIndex.val, p->orderingChannel,
                                   p->splitPacketCount, p->splitPacketId, p->splitPacketIndex,
                                   p->dataBitLength, Bytes(p->data, p->data + (p->dataBitLength + 7) / 8)});
        reader.FreeInternalPacketData(p, __FILE__, __LINE__);
        reader.ReleaseToInternalPacketPool(p);
    }
    return parsed;
}

// A data datagram made by hand: a header with `number`, then `messages`.
inline Bytes DataDatagram(uint32_t number, const std::vector<MorviaRudp::InternalPacket>& messages) {
    MorviaRudp::BitStream stream;
    MorviaRudp::DatagramHeaderFormat header;
    header.isValid = true;
    header.datagramNumber = MorviaRudp::uint24_t(number);
    header.Serialize(&stream);
    static MorviaRudp::ReliabilityLayer writer;
    for (const MorviaRudp::InternalPacket& message : messages) {
        writer.WriteToBitStreamFromInternalPacket(&stream, &message, 0);
    }
    return Bytes(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// A message record over `data` (which must outlive it).
inline MorviaRudp::InternalPacket MessageRecord(MorviaRudp::PacketReliability reliability,
                                                uint32_t messageNumber, Bytes& data, uint32_t bits = 0) {
    MorviaRudp::InternalPacket record;
    record.reliability = reliability;
    record.messageNumber = MorviaRudp::uint24_t(messageNumber);
    record.data = data.data();
    record.dataBitLength = bits != 0 ? bits : static_cast<uint32_t>(data.size() * 8);
    return record;
}

class LayerLink {
public:
    explicit LayerLink(uint32_t seed, int mtu = 1492, uint64_t startUs = 1000000) : random(seed), mtu(mtu) {
        clock.Set(startUs);
        for (Side* side : {&a, &b}) {
            side->layer.Reset(true, mtu, false);
            side->plugins.Insert(&side->plugin, __FILE__, __LINE__);
        }
        a.address.FromStringExplicitPort("127.0.0.1", 1001);
        b.address.FromStringExplicitPort("127.0.0.1", 1002);
    }

    FakeWallClock clock;
    Side a;
    Side b;

    uint64_t Now() const { return clock.Now(); }

    // Both layers update, then each direction's datagrams are carried.
    void Step(uint64_t stepUs = 10000) {
        clock.Advance(stepUs);
        const uint64_t now = Now();
        a.layer.Update(&a.socket, b.address, mtu, now, 0, a.plugins, a.scratch);
        b.layer.Update(&b.socket, a.address, mtu, now, 0, b.plugins, b.scratch);
        Carry(a, b, heldForB);
        Carry(b, a, heldForA);
    }

    // One side's update alone; its datagrams stay in its socket.
    void UpdateOnly(Side& side, uint64_t advanceUs = 0) {
        clock.Advance(advanceUs);
        Side& other = &side == &a ? b : a;
        side.layer.Update(&side.socket, other.address, mtu, Now(), 0, side.plugins, side.scratch);
    }

    // Takes what a side sent since the last take.
    static std::vector<Bytes> TakeSent(Side& side) {
        std::vector<Bytes> sent;
        sent.swap(side.socket.sent);
        return sent;
    }

    void Run(unsigned steps, uint64_t stepUs = 10000) {
        for (unsigned i = 0; i < steps; ++i) {
            Step(stepUs);
        }
    }

    // Hands `datagram` to `to` as if it came from the other side.
    void Deliver(Side& to, const Bytes& datagram) {
        Side& from = &to == &a ? b : a;
        Bytes copy = datagram;
        to.layer.HandleSocketReceiveFromConnectedPlayer(reinterpret_cast<char*>(copy.data()),
                                                        static_cast<uint32_t>(copy.size()), from.address,
                                                        to.plugins, mtu, &to.socket, Now(), to.scratch);
    }

    bool Draw(double probability) { return probability > 0.0 && unit(random) < probability; }

private:
    struct Held {
        Bytes datagram;
        int stepsLeft;
    };

    void Carry(Side& from, Side& to, std::deque<Held>& held) {
        std::vector<Bytes> sent;
        sent.swap(from.socket.sent);
        // Datagrams the receiver sends while handling these (acknowledgements
        // of a completed split message) go out in the next step.
        std::vector<Bytes> ready;
        for (auto it = held.begin(); it != held.end();) {
            if (--it->stepsLeft <= 0) {
                ready.push_back(std::move(it->datagram));
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        const LinkPolicy& policy = from.outgoing;
        for (Bytes& datagram : sent) {
            if (from.keepSent) {
                from.everySent.push_back(datagram);
            }
            if (policy.dropIf && policy.dropIf(datagram)) {
                continue;
            }
            if (Draw(policy.drop)) {
                continue;
            }
            if (datagram.size() > 1 && Draw(policy.truncate) && Truncatable(policy, datagram)) {
                datagram.resize(std::uniform_int_distribution<size_t>(1, datagram.size() - 1)(random));
            }
            const int copies = Draw(policy.duplicate) ? 2 : 1;
            for (int c = 0; c < copies; ++c) {
                if (Draw(policy.reorder)) {
                    held.push_back({datagram, std::uniform_int_distribution<int>(1, 3)(random)});
                } else {
                    ready.push_back(datagram);
                }
            }
        }
        for (const Bytes& datagram : ready) {
            Deliver(to, datagram);
        }
    }

    static bool Truncatable(const LinkPolicy& policy, const Bytes& datagram) {
        if (policy.truncateKinds.empty()) {
            return true;
        }
        for (Kind kind : policy.truncateKinds) {
            if (kind == KindOf(datagram)) {
                return true;
            }
        }
        return false;
    }

    std::mt19937 random;
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    int mtu;
    std::deque<Held> heldForA;
    std::deque<Held> heldForB;
};

}  // namespace layerlink
