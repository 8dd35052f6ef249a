#pragma once

// A receiver and a sender built from the protocol's rules alone, with none
// of this library's resend and acknowledgement choices: what another
// implementation of the same wire may do. The receiver sends each
// acknowledgement once; the sender takes a round-trip sample from every
// acknowledged datagram that still records messages, and waits the same
// time-out on every resend. Reliable ordered messages on channel 0 only.

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/RangeList.h"
#include "MorviaRudp/reliability/CCRudpSlidingWindow.h"
#include "MorviaRudp/reliability/InternalPacket.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"

namespace plainpeers {

using layerlink::Bytes;
using MorviaRudp::uint24_t;

constexpr uint32_t NUMBER_MASK = 0xFFFFFF;
constexpr uint32_t RANGE_BITS = 8 * 1400;
constexpr uint32_t RANGE_VALUES = 1000;

// A header, then as many ranges of `list` as fit; one datagram per call.
inline Bytes RangesDatagram(bool isAck, DataStructures::RangeList<uint24_t>& list) {
    MorviaRudp::BitStream stream;
    MorviaRudp::DatagramHeaderFormat header;
    header.isValid = true;
    header.isACK = isAck;
    header.isNAK = !isAck;
    header.Serialize(&stream);
    list.SerializeAndClear(&stream, RANGE_BITS, RANGE_VALUES);
    return Bytes(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

inline std::vector<uint32_t> RangeValues(const layerlink::ParsedDatagram& parsed) {
    std::vector<uint32_t> values;
    for (const auto& range : parsed.ranges) {
        for (uint32_t value = range.first; value <= range.second && value <= NUMBER_MASK; ++value) {
            values.push_back(value);
        }
    }
    return values;
}

// Takes data datagrams: acknowledges each number once, in the next pass;
// asks for the numbers a datagram skipped; drops duplicate messages and
// hands the ordered ones up in order.
class PlainReceiver {
public:
    void Take(const Bytes& datagram) {
        if (layerlink::KindOf(datagram) != layerlink::Kind::Data) {
            return;
        }
        const uint32_t number = layerlink::DataNumber(datagram);
        if (number == expected) {
            expected = (number + 1) & NUMBER_MASK;
        } else if (((expected - number) & 0x800000) != 0) {  // ahead: a gap
            uint32_t skipped = (number - expected) & NUMBER_MASK;
            skipped = skipped > 1000 ? 1000 : skipped;
            for (uint32_t k = skipped; k >= 1; --k) {
                naks.Insert(uint24_t((number - k) & NUMBER_MASK));
            }
            expected = (number + 1) & NUMBER_MASK;
        }
        acks.Insert(uint24_t(number));
        for (auto& message : layerlink::Parse(datagram).messages) {
            if (!seen.insert(message.messageNumber).second || message.orderingIndex < nextOrder) {
                continue;
            }
            early.emplace(message.orderingIndex, std::move(message.data));
            while (!early.empty() && early.begin()->first == nextOrder) {
                delivered.push_back(std::move(early.begin()->second));
                early.erase(early.begin());
                ++nextOrder;
            }
        }
    }

    // One pass: every pending acknowledgement, then one datagram of NAKs.
    std::vector<Bytes> Update() {
        std::vector<Bytes> out;
        while (!acks.IsEmpty()) {
            out.push_back(RangesDatagram(true, acks));
        }
        if (!naks.IsEmpty()) {
            out.push_back(RangesDatagram(false, naks));
        }
        return out;
    }

    std::vector<Bytes> delivered;

private:
    uint32_t expected = 0;
    DataStructures::RangeList<uint24_t> acks;
    DataStructures::RangeList<uint24_t> naks;
    std::set<uint32_t> seen;
    uint32_t nextOrder = 0;
    std::map<uint32_t, Bytes> early;
};

// Sends queued messages within the congestion window, resends each one
// the estimate's time-out after its last send (the same on every resend),
// takes a sample from every acknowledged datagram, makes a message due at
// once when its datagram is asked for, and gives up after 10 s without a
// datagram while messages await acknowledgement.
class PlainSender {
public:
    static constexpr uint32_t MTU = 1464;
    static constexpr uint32_t DATAGRAM_BYTES = 1400;
    static constexpr uint64_t TIMEOUT_MS = 10000;
    static constexpr uint32_t WINDOW_SLOTS = 512;

    PlainSender() { window.Init(0, MTU); }

    void Queue(Bytes data) { queued.push_back(std::move(data)); }

    void Take(const Bytes& datagram, uint64_t now) {
        lastArrivalMs = now / 1000;
        const layerlink::Kind kind = layerlink::KindOf(datagram);
        if (kind != layerlink::Kind::Ack && kind != layerlink::Kind::Nak) {
            return;
        }
        for (const uint32_t number : RangeValues(layerlink::Parse(datagram))) {
            auto entry = history.find(number);
            if (kind == layerlink::Kind::Nak) {
                window.OnNAK(now, uint24_t(number));
                if (entry != history.end()) {
                    for (const uint32_t message : entry->second.messages) {
                        auto waiting = pending.find(message);
                        if (waiting != pending.end()) {
                            waiting->second->nextActionTime = now;
                        }
                    }
                }
                continue;
            }
            if (entry == history.end() || entry->second.messages.empty()) {
                continue;
            }
            const uint64_t rtt = now > entry->second.sent ? now - entry->second.sent : 0;
            window.OnAck(now, rtt, false, 0.0, 0.0, 0.0, bandwidthExceeded, uint24_t(number));
            for (const uint32_t message : entry->second.messages) {
                auto waiting = pending.find(message);
                if (waiting != pending.end()) {
                    unacknowledged -= waiting->second->bytes;
                    resendList.erase(waiting->second);
                    pending.erase(waiting);
                }
            }
            history.erase(entry);
        }
    }

    std::vector<Bytes> Update(uint64_t now) {
        std::vector<Bytes> out;
        if (!pending.empty() && now / 1000 > lastArrivalMs + TIMEOUT_MS) {
            dead = true;
        }
        if (dead) {
            return out;
        }
        const bool isContinuousSend = bandwidthExceeded;
        bandwidthExceeded = !queued.empty();
        const int transmission = window.GetTransmissionBandwidth(now, 0, unacknowledged, isContinuousSend);
        std::vector<std::vector<Waiting*>> datagrams(1);
        uint32_t datagramBytes = 0;
        uint32_t passBytes = 0;
        auto add = [&](Waiting* message) {
            if (datagramBytes + message->bytes > DATAGRAM_BYTES) {
                datagrams.emplace_back();
                datagramBytes = 0;
            }
            datagrams.back().push_back(message);
            datagramBytes += message->bytes;
            passBytes += message->bytes;
        };
        // Due resends from the list's head, each moved to its tail.
        while (!resendList.empty() && passBytes < unacknowledged &&
               resendList.front().nextActionTime <= now) {
            resendList.splice(resendList.end(), resendList, resendList.begin());
            Waiting* message = &resendList.back();
            window.OnResend(now, message->nextActionTime);
            ++message->timesSent;
            message->nextActionTime = now + window.GetRTOForRetransmission(message->timesSent);
            add(message);
        }
        passBytes = 0;
        while (transmission > 0 && passBytes < static_cast<uint32_t>(transmission) && !queued.empty() &&
               pending.count(nextMessage - WINDOW_SLOTS) == 0) {
            resendList.push_back(Waiting{nextMessage, nextMessage, std::move(queued.front()), 0, 1, 0});
            queued.pop_front();
            Waiting* message = &resendList.back();
            message->bytes = static_cast<uint32_t>(message->data.size()) + HEADER_BYTES;
            message->nextActionTime = now + window.GetRTOForRetransmission(1);
            pending[message->number] = std::prev(resendList.end());
            unacknowledged += message->bytes;
            ++nextMessage;
            add(message);
        }
        bool first = true;
        for (const auto& messages : datagrams) {
            if (messages.empty()) {
                continue;
            }
            const uint32_t number = window.GetAndIncrementNextDatagramSequenceNumber().val;
            MorviaRudp::BitStream stream;
            MorviaRudp::DatagramHeaderFormat header;
            header.isValid = true;
            header.datagramNumber = uint24_t(number);
            header.isContinuousSend = first ? isContinuousSend : true;
            header.needsBAndAs = window.IsInSlowStart();
            header.Serialize(&stream);
            // The history keeps the last 512 datagrams.
            while (!history.empty() && history.begin()->first + HISTORY_LENGTH <= number) {
                history.erase(history.begin());
            }
            Sent& record = history[number];
            record.sent = now;
            for (Waiting* message : messages) {
                MorviaRudp::InternalPacket wire =
                    layerlink::MessageRecord(MorviaRudp::RELIABLE_ORDERED, message->number, message->data);
                wire.orderingIndex = uint24_t(message->order);
                wire.orderingChannel = 0;
                Writer().WriteToBitStreamFromInternalPacket(&stream, &wire, now);
                record.messages.push_back(message->number);
            }
            out.emplace_back(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
            first = false;
        }
        bandwidthExceeded = !queued.empty();
        return out;
    }

    bool dead = false;

private:
    // Flags and length, message number, ordering index and channel.
    static constexpr uint32_t HEADER_BYTES = 10;
    static constexpr uint32_t HISTORY_LENGTH = 512;

    struct Waiting {
        uint32_t number;
        uint32_t order;
        Bytes data;
        uint64_t nextActionTime;
        uint8_t timesSent;
        uint32_t bytes;
    };
    struct Sent {
        uint64_t sent = 0;
        std::vector<uint32_t> messages;
    };

    static MorviaRudp::ReliabilityLayer& Writer() {
        static MorviaRudp::ReliabilityLayer writer;
        return writer;
    }

    MorviaRudp::CCRudpSlidingWindow window;
    std::deque<Bytes> queued;
    std::list<Waiting> resendList;
    std::map<uint32_t, std::list<Waiting>::iterator> pending;
    std::map<uint32_t, Sent> history;
    uint32_t nextMessage = 0;
    uint32_t unacknowledged = 0;
    bool bandwidthExceeded = false;
    uint64_t lastArrivalMs = 0;
};

}  // namespace plainpeers
