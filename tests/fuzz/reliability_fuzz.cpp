// Two reliability layers over a link that loses, duplicates, reorders and
// cuts acknowledgements as the input says; the input also picks the
// messages (kind, channel, size, priority) and the time between updates.
// Then the link is made clean until the sender has nothing waiting, and
// what the receiver delivered is checked: every message is one that was
// sent, byte for byte; reliable kinds arrive exactly once; ordered kinds in
// their order per channel; sequenced kinds only strictly newer than the
// last delivered on their channel. In one input of eight the input's own
// bytes are also handed to the receiver as datagrams, and only the
// sanitizers judge.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <vector>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/types/PacketPriority.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"
#include "tests/fuzz/FuzzCheck.h"

using layerlink::Bytes;
using layerlink::LayerLink;
using MorviaRudp::PacketReliability;

namespace {

constexpr size_t kHeaderBytes = 4;  // the message's index, little-endian
constexpr unsigned kMaxMessages = 160;
constexpr unsigned kFlushSteps = 3000;

struct Sent {
    PacketReliability reliability;
    uint8_t channel;
    Bytes bytes;
};

Bytes Body(uint32_t index, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i < kHeaderBytes ? static_cast<uint8_t>(index >> (8 * i))
                                    : static_cast<uint8_t>(index * 131 + i * 7);
    return bytes;
}

uint32_t IndexOf(const Bytes& message) {
    uint32_t index = 0;
    for (size_t i = 0; i < kHeaderBytes && i < message.size(); ++i)
        index |= uint32_t{message[i]} << (8 * i);
    return index;
}

bool IsReliable(PacketReliability kind) {
    return kind == MorviaRudp::RELIABLE || kind == MorviaRudp::RELIABLE_ORDERED ||
           kind == MorviaRudp::RELIABLE_SEQUENCED || kind == MorviaRudp::RELIABLE_WITH_ACK_RECEIPT ||
           kind == MorviaRudp::RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}
bool IsOrdered(PacketReliability kind) {
    return kind == MorviaRudp::RELIABLE_ORDERED || kind == MorviaRudp::RELIABLE_ORDERED_WITH_ACK_RECEIPT;
}
bool IsSequenced(PacketReliability kind) {
    return kind == MorviaRudp::UNRELIABLE_SEQUENCED || kind == MorviaRudp::RELIABLE_SEQUENCED;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint32_t seed = input.ConsumeIntegral<uint32_t>();
    const int mtu = input.PickValueInArray(
        {MorviaRudp::datagram::MINIMUM_MTU_SIZE, 1200, MorviaRudp::datagram::MAXIMUM_MTU_SIZE});
    const bool forged = input.ConsumeIntegralInRange<int>(0, 7) == 0;
    LayerLink link(seed, mtu);
    for (layerlink::Side* side : {&link.a, &link.b}) {
        side->outgoing.drop = input.ConsumeIntegralInRange<int>(0, 40) / 100.0;
        side->outgoing.duplicate = input.ConsumeIntegralInRange<int>(0, 30) / 100.0;
        side->outgoing.reorder = input.ConsumeIntegralInRange<int>(0, 40) / 100.0;
        // UDP delivers a data datagram whole or not at all; acknowledgements
        // may be cut.
        side->outgoing.truncate = input.ConsumeIntegralInRange<int>(0, 10) / 100.0;
        side->outgoing.truncateKinds = {layerlink::Kind::Ack, layerlink::Kind::Nak};
    }

    std::vector<Sent> sent;
    std::vector<Bytes> delivered;
    auto collect = [&] {
        for (Bytes& message : link.b.Drain())
            delivered.push_back(std::move(message));
        link.a.Drain();  // the sender's receipts
    };
    while (input.remaining_bytes() > 0 && sent.size() < kMaxMessages) {
        const uint8_t op = input.ConsumeIntegral<uint8_t>();
        if (op % 4 == 3) {
            link.Step(input.ConsumeIntegralInRange<uint64_t>(1, 200) * 1000);
            collect();
            continue;
        }
        if (forged && op % 8 == 2) {
            const Bytes datagram = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(1, 64));
            link.Deliver(link.b, datagram);
            collect();
            continue;
        }
        Sent message;
        message.reliability = static_cast<PacketReliability>(input.ConsumeIntegralInRange<int>(0, 7));
        message.channel = input.PickValueInArray<uint8_t>({0, 1, 2, 31});
        const bool large = input.ConsumeIntegralInRange<int>(0, 15) == 0;
        const size_t length = large ? input.ConsumeIntegralInRange<size_t>(1000, 12000)
                                    : input.ConsumeIntegralInRange<size_t>(kHeaderBytes, 300);
        message.bytes = Body(static_cast<uint32_t>(sent.size()), length);
        const auto priority =
            static_cast<MorviaRudp::PacketPriority>(input.ConsumeIntegralInRange<int>(0, 3));
        const uint32_t receipt = static_cast<uint32_t>(sent.size()) + 1;
        FUZZ_CHECK(link.a.layer.Send(reinterpret_cast<char*>(message.bytes.data()),
                                     static_cast<uint32_t>(message.bytes.size() * 8), priority,
                                     message.reliability, message.channel, true, mtu, link.Now(), receipt));
        sent.push_back(std::move(message));
    }

    // A clean link until everything is acknowledged, then a little longer
    // for what is still held back.
    for (layerlink::Side* side : {&link.a, &link.b})
        side->outgoing = layerlink::LinkPolicy();
    for (unsigned step = 0; step < kFlushSteps && link.a.layer.IsOutgoingDataWaiting() &&
                            !link.a.layer.IsDeadConnection() && !link.b.layer.IsDeadConnection();
         ++step) {
        link.Step(20000);
        collect();
    }
    for (unsigned step = 0; step < 8; ++step) {
        link.Step(20000);
        collect();
    }
    if (forged)
        return 0;

    const bool finished = !link.a.layer.IsOutgoingDataWaiting() && !link.a.layer.IsDeadConnection() &&
                          !link.b.layer.IsDeadConnection();
    std::vector<unsigned> times(sent.size());
    std::map<uint8_t, int64_t> lastOrdered, lastSequenced;
    for (const Bytes& message : delivered) {
        const uint32_t index = IndexOf(message);
        FUZZ_CHECK(message.size() >= kHeaderBytes && index < sent.size());
        const Sent& original = sent[index];
        FUZZ_CHECK(message == original.bytes);
        ++times[index];
        if (IsReliable(original.reliability))
            FUZZ_CHECK(times[index] == 1);
        if (IsOrdered(original.reliability)) {
            auto last = lastOrdered.emplace(original.channel, -1).first;
            FUZZ_CHECK(static_cast<int64_t>(index) > last->second);
            last->second = index;
        }
        if (IsSequenced(original.reliability)) {
            auto last = lastSequenced.emplace(original.channel, -1).first;
            FUZZ_CHECK(static_cast<int64_t>(index) > last->second);
            last->second = index;
        }
    }
    if (finished) {
        for (size_t i = 0; i < sent.size(); ++i)
            if (IsReliable(sent[i].reliability) && !IsSequenced(sent[i].reliability))
                FUZZ_CHECK(times[i] == 1);
    }
    return 0;
}
