#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/processing/IDataProcessor.h"
#include "ZubUtils/transport/AbstractTransport.h"
#include "ZubUtils/transport/ByteQueue.h"
#include "ZubUtils/transport/LifetimeExtender.h"

namespace zub {

class IDataProcessorManager;
class Scheduler;

// A transport driven by the pump: each ProcessData receives without blocking,
// in chunks read straight into the incoming buffer, until the peer has no
// more or maxReceivePerPass bytes came (one chunk unless a transport says
// otherwise), or, while the listener has unhandled data, gives the listener
// its turn instead; then it writes queued bytes from the outgoing buffer as
// far as the peer takes them. A pass right after a receive that found the
// peer drained, with bytes queued since the last pass, only sends (never two
// such passes in a row): the answer is awaited by the idle wait, not by an
// empty read. Concrete transports supply ReceiveInternal, SendInternal and
// CloseInternal, and call CloseImpl(true) when a receive or send fails.
// Single-threaded: use it on the thread that pumps its manager.
class AbstractBufferedTransport : public AbstractTransport, public IDataProcessor {
public:
    // Bytes queued for sending at most, unless a transport says otherwise.
    static constexpr size_t DEFAULT_MAX_OUTGOING_SIZE = 64u * 1024 * 1024;
    // Queued outgoing bytes at which a pass only sends (for a transport
    // whose bound is larger).
    static constexpr size_t READ_PAUSE_OUTGOING_SIZE = 4u * 1024 * 1024;
    // A peer that takes nothing for this long while the read is paused
    // loses the link, as the outgoing bound would have closed it.
    static constexpr uint64_t READ_PAUSE_LIMIT_US = 10u * 1000 * 1000;
    // After a failed send, reading goes on for at most this many bytes: a
    // peer that keeps writing after its reading end went loses the link
    // then. More than a peer may have written before it left: two frames
    // of the largest content behind a FIFO's worth of earlier ones.
    static constexpr size_t FAILED_SEND_READ_LIMIT_BYTES = 64u * 1024 * 1024;
    // A link with no bytes either way for this long gives back the room of
    // its buffers beyond a pass's reads (a large frame's block and spare).
    static constexpr uint64_t IDLE_RELEASE_US = 1000u * 1000;

    // scheduler: for the lifetime extender (not owned, may be null).
    // maxOutgoingSize: a send that would queue more logs an Error and marks
    // the transport for closing: later sends are dropped (logged once) and
    // the close, with its callbacks, runs at the start of the next pass, so
    // a send never calls a listener.
    // maxReceivePerPass: bytes one pass receives at most (0: one chunk); an
    // end or error found after bytes came in the same pass closes only once
    // the listener has had those bytes. A failed send stops the sending,
    // not the receiving: queued and later sends are dropped (logged once),
    // and the passes go on reading until a read finds the end, an error or
    // nothing, or FAILED_SEND_READ_LIMIT_BYTES have come since the failure;
    // the close runs once the listener reports nothing left. Times (the
    // pause limit, the idle release) come from the scheduler's clock, or
    // the process clock without a scheduler.
    AbstractBufferedTransport(const std::string& contextName, const std::shared_ptr<ILoggerRoot>& loggerRoot,
                              Scheduler* scheduler, size_t receiveChunkSize, size_t sendChunkSize,
                              size_t maxOutgoingSize = DEFAULT_MAX_OUTGOING_SIZE,
                              size_t maxReceivePerPass = 0);
    // Unregisters from a remembered manager, whether or not it ever opened.
    ~AbstractBufferedTransport() override;

    // The transport's own shared pointer, for the lifetime extender; called
    // by each Create factory.
    void Initialize(const std::shared_ptr<AbstractBufferedTransport>& self);
    // Requires: the manager outlives the registration.
    void RegisterAsDataProcessor(IDataProcessorManager* manager);
    void UnRegisterAsDataProcessor();

    // Bytes queued and not yet written.
    size_t GetOutgoingDataSize() const { return m_outgoing.Size(); }
    // Bytes written since the transport was made; those a failed send
    // dropped are not.
    uint64_t GetSentDataSize() const { return m_sent; }
    const ByteQueue& GetOutgoingBuffer() const { return m_outgoing; }
    // Forgets the queued bytes, for a caller whose stream framing would not
    // survive their tail reaching a new connection.
    void DiscardOutgoingData() { m_outgoing.Clear(); }

    // Also leaves room for one receive chunk past the content, so reading
    // its last bytes does not grow the buffer again.
    void ReserveForFrame(size_t headSize, size_t contentSize) override;

    // One pass of the kind NextPass chooses.
    void ProcessData() override;

    // Whether the next pass would receive: not while a close or an end is
    // pending, the read is paused for a peer that takes nothing, or the
    // listener still has data to handle (that pass is the listener's, and
    // it wakes the pump itself). An idle wait watches the incoming side
    // only then; otherwise a paused link's readable side would end every
    // wait at once.
    bool ReceivesNextPass() const;

protected:
    // Queues the bytes; nothing reaches the system before the next pass.
    void SendImpl(const char* data, size_t length) override;
    void SendPartsImpl(const char* head, size_t headLength, const char* body, size_t bodyLength) override;
    // CloseInternal; when something was open: unregister, then tell the
    // listener (after extending the transport's lifetime). Ends a pending
    // close.
    void CloseImpl(bool error) override;

    // At most capacity bytes without blocking; 0 for none (or after a close).
    virtual size_t ReceiveInternal(char* buffer, size_t capacity) = 0;
    // At most length bytes without blocking; 0 for none.
    virtual size_t SendInternal(const char* data, size_t length) = 0;
    // True when something was open and is now closed.
    virtual bool CloseInternal(bool error) = 0;

    // Reads up to limit bytes (a pass's bound) and hands them to the
    // listener; returns the bytes read. Once an announced frame's content is
    // all held, the reads fill only the room already made, so that the
    // content stays large enough a share of its block to be taken with it.
    size_t ReceiveOnce(size_t limit);
    void SendOnce();
    // Asks for the pump's next pass at once (a pump waiting idle wakes).
    void WakeThePump() { m_lifetimeExtender.ExtendLifetimeOnce(true); }

private:
    // The kinds of pass, in the order NextPass tests for them.
    enum class Pass {
        Close,         // a send passed the bound: close, nothing else
        Paused,        // the peer takes nothing of a full queue: send only
        ListenerTurn,  // the listener has data left: its turn, then send
        End,           // an end found after bytes: close
        Drain,         // a send failed: receive only, then close
        SendOnly,      // right after a drained read, with bytes queued since
        Receive,       // receive, then send
    };
    Pass NextPass() const;

    // False (the send dropped, the close set pending) past the bound, or
    // after a send failed.
    bool AdmitSend(size_t length);
    bool ReadPaused() const;
    // A pass while the read is paused: sends, and closes once the peer has
    // taken nothing for READ_PAUSE_LIMIT_US.
    void PausedPass();
    // A pass after a failed send: receives until a read finds the end, an
    // error or nothing (then the end is pending), or the passes since the
    // failure have read FAILED_SEND_READ_LIMIT_BYTES.
    void DrainPass();
    // The end after the listener has had what is buffered; wakes the pump,
    // as no read will end an idle wait for it.
    void SetEndPending();
    void SendQueued();
    uint64_t NowUs() const;
    bool ListenerHasData() const;
    // On a pass that received nothing: the buffers' room goes back once the
    // link has been idle for IDLE_RELEASE_US.
    void ReleaseIdleRoom();

    const size_t m_receiveChunkSize;
    const size_t m_sendChunkSize;
    const size_t m_maxOutgoingSize;
    const size_t m_maxReceivePerPass;
    ByteQueue m_outgoing;
    bool m_closePending = false;    // a send passed the bound
    bool m_dropLogged = false;      // since then
    bool m_receivedInPass = false;  // during ReceiveOnce: bytes came
    bool m_endPending = false;      // an end found after them; closes later
    bool m_inSend = false;          // during SendOnce
    bool m_sendFailed = false;      // a send failed; only receiving goes on
    bool m_paused = false;          // the last pass found the read paused
    bool m_queuedSincePass = false;  // bytes were queued since the last pass
    bool m_lastReadShort = false;    // the last receive found the peer drained
    bool m_lastReadEmpty = false;    // the last receive found nothing
    bool m_readSkipped = false;      // the last pass only sent
    uint64_t m_pauseProgressUs = 0;  // since then, when the peer last took bytes
    size_t m_readSinceFailure = 0;   // bytes read since the send failed
    uint64_t m_lastBytesUs = 0;      // when bytes last came or went
    uint64_t m_sent = 0;             // bytes written, since made
    bool m_roomReleased = true;      // nothing moved since the room went back
    Scheduler* m_scheduler;
    IDataProcessorManager* m_manager = nullptr;
    LifetimeExtender<AbstractBufferedTransport> m_lifetimeExtender;
};

}  // namespace zub
