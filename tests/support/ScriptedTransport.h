// A buffered transport whose receives and sends the test decides: each
// receive takes from the front of `incoming`, each send takes what `accept`
// says (everything when it is empty, nothing while the peer is stalled).
// With endWhenDrained, a receive that finds `incoming` empty is the peer's
// end (an error close); with failSends, every send fails (an error close).
// A peer with `writesForever` set fills every receive with it, over and
// over, once `incoming` is empty.
// Single-threaded.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ZubUtils/transport/AbstractBufferedTransport.h"

namespace testsupport {

class ScriptedTransport : public zub::AbstractBufferedTransport {
public:
    static std::shared_ptr<ScriptedTransport> Create(const std::shared_ptr<zub::ILoggerRoot>& root,
                                                     zub::Scheduler* scheduler, size_t receiveChunk,
                                                     size_t sendChunk,
                                                     size_t maxOutgoing = DEFAULT_MAX_OUTGOING_SIZE,
                                                     size_t maxReceivePerPass = 0) {
        std::shared_ptr<ScriptedTransport> t(
            new ScriptedTransport(root, scheduler, receiveChunk, sendChunk, maxOutgoing, maxReceivePerPass));
        t->Initialize(t);
        return t;
    }
    ~ScriptedTransport() override { CloseImpl(false); }

    std::deque<std::string> incoming;  // each receive takes from the front
    std::deque<size_t> accept;         // bytes each send takes (all when empty)
    std::vector<size_t> sendCalls;
    std::string sent;
    int closeCalls = 0;
    bool open = true;
    bool stalled = false;  // the peer reads nothing
    bool endWhenDrained = false;
    bool failSends = false;  // a send fails: the peer's reading end is gone
    std::string writesForever;
    size_t received = 0;  // bytes the receives handed out
    size_t foreverAt = 0;  // where the next receive goes on in writesForever
    size_t frontAt = 0;    // bytes of incoming.front() already received

protected:
    ScriptedTransport(const std::shared_ptr<zub::ILoggerRoot>& root, zub::Scheduler* scheduler,
                      size_t receiveChunk, size_t sendChunk, size_t maxOutgoing, size_t maxReceivePerPass)
        : AbstractBufferedTransport("Scripted", root, scheduler, receiveChunk, sendChunk, maxOutgoing,
                                    maxReceivePerPass) {}

    size_t ReceiveInternal(char* buffer, size_t capacity) override {
        if (incoming.empty() && !writesForever.empty()) {
            for (size_t done = 0; done < capacity;) {
                const size_t n = std::min(capacity - done, writesForever.size() - foreverAt);
                std::copy_n(writesForever.data() + foreverAt, n, buffer + done);
                done += n;
                foreverAt = (foreverAt + n) % writesForever.size();
            }
            received += capacity;
            return capacity;
        }
        if (incoming.empty()) {
            if (endWhenDrained)
                CloseImpl(true);
            return 0;
        }
        const size_t n = std::min(capacity, incoming.front().size() - frontAt);
        std::copy_n(incoming.front().data() + frontAt, n, buffer);
        frontAt += n;
        if (frontAt == incoming.front().size()) {
            incoming.pop_front();
            frontAt = 0;
        }
        received += n;
        return n;
    }
    size_t SendInternal(const char* data, size_t length) override {
        sendCalls.push_back(length);
        if (failSends) {
            CloseImpl(true);
            return 0;
        }
        if (stalled)
            return 0;
        size_t n = length;
        if (!accept.empty()) {
            n = std::min(length, accept.front());
            accept.pop_front();
        }
        sent.append(data, n);
        return n;
    }
    bool CloseInternal(bool) override {
        ++closeCalls;
        const bool was = open;
        open = false;
        return was;
    }
};

}  // namespace testsupport
