// The buffered transport's pass, buffers, close and lifetime rules, over a
// scripted transport whose receives and sends the test decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/IDeferredTask.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/transport/AbstractBufferedTransport.h"
#include "ZubUtils/transport/ITransportListener.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/ScriptedTransport.h"

namespace {

using testsupport::ScriptedTransport;

// Counts what is scheduled (the lifetime extender's tasks), and the tasks
// among them that wake a pump waiting idle.
class CountingScheduler : public zub::Scheduler {
public:
    using zub::Scheduler::Scheduler;
    void Schedule(const std::shared_ptr<zub::IDeferredTask>& task) override {
        ++scheduled;
        if (task && task->WakesUpThePump())
            ++waking;
        zub::Scheduler::Schedule(task);
    }
    int scheduled = 0;
    int waking = 0;
};

class Listener : public zub::ITransportListener {
public:
    void OnDataReceived() override {
        ++received;
        if (leaveUnhandled)
            unhandled = true;
    }
    bool HasUnhandledData() const override { return unhandled; }
    void OnClosed() override {
        ++closed;
        if (onClosed)
            onClosed();
    }
    int received = 0;
    int closed = 0;
    bool unhandled = false;
    bool leaveUnhandled = false;  // each receive leaves data for a later turn
    std::function<void()> onClosed;
};

class BufferedTransportTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedTransport> Make(
        size_t receiveChunk = 65536, size_t sendChunk = 65536,
        size_t maxOutgoing = zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE,
        size_t maxReceivePerPass = 0) {
        auto t = ScriptedTransport::Create(root, &scheduler, receiveChunk, sendChunk, maxOutgoing,
                                           maxReceivePerPass);
        t->RegisterAsDataProcessor(&manager);
        return t;
    }

    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    CountingScheduler scheduler{&manager, &clock};
};

TEST_F(BufferedTransportTest, PeekReadAndPop) {
    struct Case {
        const char* name;
        std::string buffered;
        std::function<size_t(zub::ITransport&, std::string&)> op;  // returns the result
        size_t result;
        size_t left;      // bytes still buffered
        std::string out;  // the string argument afterwards
    };
    const std::vector<Case> cases = {
        {"peek 10 of 4 into a buffer", "abcd",
         [](zub::ITransport& t, std::string& out) {
             char b[10];
             const size_t n = t.PeekData(b, 10);
             out.assign(b, n);
             return n;
         },
         4, 4, "abcd"},
        {"peek 2 into an empty string with 1 buffered", "a",
         [](zub::ITransport& t, std::string& out) { return t.PeekData(out, 2); }, 1, 1, "a"},
        {"peek 2 into a longer string", "abcd",
         [](zub::ITransport& t, std::string& out) {
             out = "xxxxx";
             return t.PeekData(out, 2);
         },
         2, 4, "ab"},
        {"read 5 of 4", "abcd",
         [](zub::ITransport& t, std::string&) {
             char b[5];
             return static_cast<size_t>(t.ReadData(b, 5));
         },
         0, 4, ""},
        {"read 5 of 6", "abcdef",
         [](zub::ITransport& t, std::string& out) {
             char b[5];
             const bool ok = t.ReadData(b, 5);
             out.assign(b, 5);
             return static_cast<size_t>(ok);
         },
         1, 1, "abcde"},
        {"read 5 of 4 into a string", "abcd",
         [](zub::ITransport& t, std::string& out) { return static_cast<size_t>(t.ReadData(out, 5)); }, 0, 4,
         std::string(5, '\0')},
        {"pop 100 of 10", "0123456789",
         [](zub::ITransport& t, std::string&) { return static_cast<size_t>(t.PopData(100)); }, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Make();
        t->incoming.push_back(c.buffered);
        manager.ProcessData();
        ASSERT_EQ(c.buffered.size(), t->GetDataSize());
        std::string out;
        EXPECT_EQ(c.result, c.op(*t, out));
        EXPECT_EQ(c.left, t->GetDataSize());
        EXPECT_EQ(c.out, out);
    }
}

TEST_F(BufferedTransportTest, EachPassReceivesOneChunkAndTellsTheListener) {
    auto t = Make(4);
    // No listener: bytes are kept, nothing is scheduled.
    t->incoming.push_back("0123456789");
    manager.ProcessData();
    EXPECT_EQ(4u, t->GetDataSize());
    EXPECT_EQ(0, scheduler.scheduled);

    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    manager.ProcessData();
    EXPECT_EQ(8u, t->GetDataSize());
    EXPECT_EQ(1, listener->received);
    EXPECT_EQ(1, scheduler.scheduled);
    EXPECT_EQ(0, scheduler.waking);  // the listener took what came
    EXPECT_TRUE(t->ReceivesNextPass());
    manager.ProcessData();
    EXPECT_EQ(2, listener->received);
    manager.ProcessData();  // nothing to receive
    EXPECT_EQ(2, listener->received);
    std::string all;
    ASSERT_TRUE(t->ReadData(all, 10));
    EXPECT_EQ("0123456789", all);

    // Consuming at the front keeps the order over many passes.
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        expected += piece;
        t->incoming.push_back(piece);
    }
    std::string got;
    while (!t->incoming.empty()) {
        manager.ProcessData();
        std::string one;
        if (t->ReadData(one, 1))
            got += one;
    }
    std::string rest;
    ASSERT_TRUE(t->ReadData(rest, t->GetDataSize()));
    EXPECT_EQ(expected, got + rest);
}

// A pass right after a read that found the peer drained, with bytes queued
// since, only sends them (the answer comes after the idle wait); never two
// passes in a row, and not after a read that filled its chunk.
TEST_F(BufferedTransportTest, ASendPassAfterADrainedReadSkipsOneRead) {
    auto t = Make(8);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->incoming.push_back("abc");
    manager.ProcessData();  // a short read: drained
    ASSERT_EQ(1, listener->received);

    t->Send("ping", 4);
    t->incoming.push_back("def");
    manager.ProcessData();
    EXPECT_EQ("ping", t->sent);
    EXPECT_EQ(1, listener->received);
    EXPECT_EQ(1u, t->incoming.size());   // not read
    EXPECT_TRUE(t->ReceivesNextPass());  // the idle wait watches for it
    manager.ProcessData();
    EXPECT_EQ(2, listener->received);
    EXPECT_EQ(6u, t->GetDataSize());

    // A sender that queues before every pass still gets every other pass
    // read.
    for (int i = 0; i < 6; ++i)
        t->incoming.push_back("x");
    for (int pass = 0; pass < 12; ++pass) {
        t->Send("y", 1);
        manager.ProcessData();
    }
    EXPECT_EQ(8, listener->received);
    EXPECT_TRUE(t->incoming.empty());

    // After a read that filled its chunk the peer may have more: read.
    t->incoming.push_back("0123456789");
    manager.ProcessData();
    ASSERT_EQ(9, listener->received);
    t->Send("z", 1);
    manager.ProcessData();
    EXPECT_EQ(10, listener->received);
}

// With a bound per pass above one chunk: chunks until a short one (the peer
// has no more for now) or the bound, the listener told once per pass; an
// end found after bytes in the same pass waits until the listener has
// handled them.
TEST_F(BufferedTransportTest, ReadsUntilDrainedWithinThePassBoundAndEndsAfterTheBytes) {
    auto t = Make(4, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, 10);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->incoming = {"0123456789abcdef", "gh", "ij"};
    manager.ProcessData();  // 4 + 4 + 2: the bound
    EXPECT_EQ(10u, t->GetDataSize());
    EXPECT_EQ(1, listener->received);
    manager.ProcessData();  // 4, then a short 2
    EXPECT_EQ(16u, t->GetDataSize());
    EXPECT_EQ(2, listener->received);
    manager.ProcessData();  // a short 2 at once
    EXPECT_EQ(18u, t->GetDataSize());
    std::string all;
    ASSERT_TRUE(t->ReadData(all, 18));
    EXPECT_EQ("0123456789abcdefgh", all);

    t->incoming = {"wxyz"};
    t->endWhenDrained = true;
    manager.ProcessData();  // a full chunk, then the end
    EXPECT_EQ(4u, t->GetDataSize());
    EXPECT_EQ(4, listener->received);
    EXPECT_EQ(0, listener->closed);
    listener->unhandled = true;
    manager.ProcessData();  // the listener's turn
    EXPECT_EQ(5, listener->received);
    EXPECT_EQ(0, listener->closed);
    listener->unhandled = false;
    manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(1, t->closeCalls);

    // An end with nothing before it in the pass closes at once.
    auto u = Make(4, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, 10);
    auto second = std::make_shared<Listener>();
    u->SetListener(second);
    u->endWhenDrained = true;
    manager.ProcessData();
    EXPECT_EQ(1, second->closed);
    EXPECT_EQ(0, second->received);
}

TEST_F(BufferedTransportTest, AListenerWithUnhandledDataGetsThePassInsteadOfAReceive) {
    auto t = Make(4);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->incoming.push_back("01234567");
    manager.ProcessData();
    ASSERT_EQ(1, listener->received);

    // Called without new bytes, and the pump is woken for the pass after;
    // an idle wait leaves the incoming side alone meanwhile.
    listener->unhandled = true;
    EXPECT_FALSE(t->ReceivesNextPass());
    const int scheduledBefore = scheduler.scheduled;
    const int wakingBefore = scheduler.waking;
    t->Send("out");
    manager.ProcessData();
    EXPECT_EQ(2, listener->received);
    EXPECT_EQ(4u, t->GetDataSize());
    EXPECT_EQ(scheduledBefore + 1, scheduler.scheduled);
    EXPECT_EQ(wakingBefore + 1, scheduler.waking);
    EXPECT_EQ("out", t->sent);  // sending goes on meanwhile

    listener->unhandled = false;
    EXPECT_TRUE(t->ReceivesNextPass());
    manager.ProcessData();
    EXPECT_EQ(3, listener->received);
    EXPECT_EQ(8u, t->GetDataSize());

    // A receive after which the listener still has data wakes the pump too.
    listener->leaveUnhandled = true;
    t->incoming.push_back("89");
    const int wakingBeforeReceive = scheduler.waking;
    manager.ProcessData();
    EXPECT_EQ(4, listener->received);
    EXPECT_EQ(wakingBeforeReceive + 1, scheduler.waking);
    EXPECT_FALSE(t->ReceivesNextPass());
}

TEST_F(BufferedTransportTest, APeerNotTakingWhatWasSentIsNotReadFrom) {
    auto t = Make();
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->stalled = true;
    t->Send(std::string(zub::AbstractBufferedTransport::READ_PAUSE_OUTGOING_SIZE, 'a'));
    t->incoming.push_back("request");
    manager.ProcessData();
    manager.ProcessData();
    EXPECT_EQ(0, listener->received);
    EXPECT_EQ(1u, t->incoming.size());  // left with the peer
    // An idle wait must not end on the bytes the paused read leaves alone.
    EXPECT_FALSE(t->ReceivesNextPass());

    // Once the peer takes the bytes, reading goes on.
    t->stalled = false;
    manager.ProcessData();
    EXPECT_EQ(0u, t->GetOutgoingDataSize());
    manager.ProcessData();
    EXPECT_EQ(1, listener->received);
    EXPECT_EQ(7u, t->GetDataSize());
}

// Takes whole frames of kFrame bytes, at most perTurn a turn (0: all),
// answering each turn; what it leaves is its data for a later turn.
class FrameTaker : public zub::ITransportListener {
public:
    static constexpr size_t kFrame = 1000;
    explicit FrameTaker(zub::ITransport& transport, size_t perTurn = 0)
        : m_transport(transport), m_perTurn(perTurn) {}
    void OnDataReceived() override {
        if (onTurn)
            onTurn();
        size_t turn = 0;
        std::string frame;
        while ((m_perTurn == 0 || turn < m_perTurn) && m_transport.ReadData(frame, kFrame)) {
            taken += frame;
            ++turn;
        }
        m_transport.Send("answer");
    }
    bool HasUnhandledData() const override { return m_transport.GetDataSize() >= kFrame; }
    void OnClosed() override {
        ++closed;
        takenAtClose = taken.size();
        leftAtClose = m_transport.GetDataSize();
    }
    std::function<void()> onTurn;  // at the start of each turn
    std::string taken;
    int closed = 0;
    size_t takenAtClose = 0;
    size_t leftAtClose = 0;

private:
    zub::ITransport& m_transport;
    size_t m_perTurn;
};

std::string Frames(size_t count, char first) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i)
        bytes += std::string(FrameTaker::kFrame, static_cast<char>(first + i % 50));
    return bytes;
}

// A failed send stops the sending, not the receiving: the passes go on
// reading until a read finds the end or nothing, the listener gets every
// frame, and the close comes once, after the last one. Later sends are
// dropped with one Warning.
TEST_F(BufferedTransportTest, AFailedSendStopsTheSendingNotTheReceiving) {
    struct Case {
        const char* name;
        bool endAfterTheBytes;  // else the peer's writer stays open
    };
    for (const Case& c : {Case{"the end follows", true}, Case{"the writer stays open", false}}) {
        SCOPED_TRACE(c.name);
        root->Clear();
        // As the desktop pipe: 64 KiB reads, 1 MiB a pass. The listener
        // takes all it is given, so nothing is unhandled when the send fails.
        auto t = Make(65536, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, 1024 * 1024);
        auto listener = std::make_shared<FrameTaker>(*t);
        t->SetListener(listener);
        // 1.5 MiB of frames, the last one a shutdown.
        const std::string bytes = Frames(1572, 'a') + std::string(FrameTaker::kFrame, 'S');
        t->incoming.push_back(bytes);
        t->endWhenDrained = c.endAfterTheBytes;
        t->failSends = true;
        manager.ProcessData();  // 1 MiB, then the answer's send fails
        ASSERT_EQ(1u, t->sendCalls.size());
        EXPECT_EQ(0, listener->closed);
        EXPECT_TRUE(t->ReceivesNextPass());
        for (int pass = 0; pass < 10 && listener->closed == 0; ++pass)
            manager.ProcessData();
        EXPECT_EQ(1, listener->closed);
        EXPECT_EQ(bytes.size(), listener->takenAtClose);
        EXPECT_TRUE(listener->taken == bytes);
        EXPECT_EQ(1u, t->sendCalls.size());  // nothing written after the failure
        EXPECT_EQ(0u, t->GetSentDataSize());  // the dropped answer was not written
        EXPECT_EQ(1, t->closeCalls);
        EXPECT_EQ(std::vector<std::string>({"Dropping data sent while the transport closes: 6 bytes"}),
                  root->GetTexts(zub::LogLevel::WARNING));
        manager.ProcessData();
        EXPECT_EQ(1, listener->closed);
    }
}

// However long the listener's turns take (a second each, on the
// transport's clock), a failed send with 3 MiB still to be read loses none
// of it: every frame reaches the listener before the close, and no Warning
// but the dropped answers'.
TEST_F(BufferedTransportTest, AFailedSendReadsAllThePeerWroteHoweverLongTheListenerTakes) {
    constexpr size_t kPass = 1024 * 1024;
    for (const bool endAfterTheBytes : {true, false}) {
        SCOPED_TRACE(endAfterTheBytes ? "the end follows" : "the writer stays open");
        root->Clear();
        auto t = Make(65536, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, kPass);
        // 100 frames a turn: each pass's 1 MiB takes the listener 11 turns.
        auto listener = std::make_shared<FrameTaker>(*t, 100);
        listener->onTurn = [this] { clock.now += 1000000; };
        t->SetListener(listener);
        const std::string bytes = Frames(4 * kPass / FrameTaker::kFrame, 'a') + std::string(FrameTaker::kFrame, 'S');
        t->incoming.push_back(bytes);
        t->endWhenDrained = endAfterTheBytes;
        t->failSends = true;
        manager.ProcessData();  // 1 MiB, then the answer's send fails
        ASSERT_EQ(kPass, t->received);
        ASSERT_EQ(1u, t->sendCalls.size());
        for (int pass = 0; pass < 200 && listener->closed == 0; ++pass)
            manager.ProcessData();
        EXPECT_EQ(1, listener->closed);
        EXPECT_EQ(bytes.size(), listener->takenAtClose);
        EXPECT_TRUE(listener->taken == bytes);
        EXPECT_EQ(std::vector<std::string>({"Dropping data sent while the transport closes: 6 bytes"}),
                  root->GetTexts(zub::LogLevel::WARNING));
    }
}

// A peer that keeps writing after a send failed is read from until
// FAILED_SEND_READ_LIMIT_BYTES have come since the failure, however long
// that takes, and not one byte more; then the link closes with one Warning,
// every whole frame read before it handed to the listener.
TEST_F(BufferedTransportTest, AfterAFailedSendAPeerThatKeepsWritingLosesTheLinkAtTheBound) {
    constexpr size_t kLimit = zub::AbstractBufferedTransport::FAILED_SEND_READ_LIMIT_BYTES;
    auto t = Make(65536, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, 1024 * 1024);
    auto listener = std::make_shared<FrameTaker>(*t, 100);
    listener->onTurn = [this] { clock.now += 1000000; };
    t->SetListener(listener);
    t->writesForever = Frames(7, 'a');
    t->failSends = true;
    manager.ProcessData();  // the send fails now
    const size_t atFailure = t->received;
    for (int pass = 0; pass < 5000 && listener->closed == 0; ++pass)
        manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(1, t->closeCalls);
    EXPECT_EQ(kLimit, t->received - atFailure);
    // What was read went out in whole frames.
    EXPECT_EQ(t->received / FrameTaker::kFrame * FrameTaker::kFrame, listener->takenAtClose);
    EXPECT_LT(listener->leftAtClose, FrameTaker::kFrame);
    const auto warnings = root->GetTexts(zub::LogLevel::WARNING);
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ("Read 67108864 bytes since a send failed; closing", warnings[1]);
}

// A send that fails without a listener's data left, and with nothing more
// to read: the close comes with the next pass's empty read.
TEST_F(BufferedTransportTest, AFailedSendWithNothingMoreToReadClosesAtTheNextPass) {
    auto t = Make();
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->failSends = true;
    t->Send("answer");
    const int wakingBefore = scheduler.waking;
    manager.ProcessData();
    EXPECT_EQ(0, listener->closed);
    EXPECT_EQ(wakingBefore + 1, scheduler.waking);  // the next pass comes at once
    manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(0, listener->received);
}

// While the read is paused, a peer that takes nothing for 10 s (the
// scheduler's clock) loses the link with one Warning; one that takes
// something meanwhile starts the 10 s again.
TEST_F(BufferedTransportTest, APausedReadEndsWhenThePeerTakesNothingForTenSeconds) {
    constexpr uint64_t kSecond = 1000000;
    auto t = Make(65536, 65536, zub::AbstractBufferedTransport::READ_PAUSE_OUTGOING_SIZE * 4);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->stalled = true;
    t->Send(std::string(zub::AbstractBufferedTransport::READ_PAUSE_OUTGOING_SIZE + 10, 'a'));
    manager.ProcessData();  // the pause starts
    clock.now += 9 * kSecond;
    manager.ProcessData();
    EXPECT_EQ(0, listener->closed);

    t->stalled = false;
    t->accept = {5};  // the peer takes a little: still paused
    manager.ProcessData();
    t->stalled = true;
    clock.now += 9 * kSecond;
    manager.ProcessData();
    EXPECT_EQ(0, listener->closed);
    clock.now += kSecond - 1;
    manager.ProcessData();
    EXPECT_EQ(0, listener->closed);
    clock.now += 1;
    manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(0, listener->received);
    const auto warnings = root->GetTexts(zub::LogLevel::WARNING);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ("The peer has taken nothing for 10 s while 4194309 bytes wait to be sent; closing", warnings[0]);
}

// After a large frame, a link with no bytes either way for a second of the
// transport's clock gives back its buffers' room beyond a pass's reads.
TEST_F(BufferedTransportTest, AnIdleLinkGivesBackItsLargeRoomAfterASecond) {
    constexpr uint64_t kIdle = zub::AbstractBufferedTransport::IDLE_RELEASE_US;
    constexpr size_t kPass = 1024 * 1024;
    constexpr size_t kLarge = 16u * 1024 * 1024;
    auto t = Make(65536, 65536, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, kPass);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->incoming.push_back("head");
    manager.ProcessData();
    t->ReserveForFrame(4, kLarge);  // as a reader that parsed a large head
    t->GiveBackData(std::string(kLarge + 100000, 's'));
    t->Send(std::string(kLarge, 'o'));
    manager.ProcessData();  // sends it all: the last bytes moved now
    ASSERT_EQ(0u, t->GetOutgoingDataSize());
    ASSERT_GE(t->GetIncommingBuffer().Capacity(), kLarge);
    ASSERT_GE(t->GetIncommingBuffer().SpareCapacity(), kLarge);
    ASSERT_GE(t->GetOutgoingBuffer().Capacity(), kLarge);

    clock.now += kIdle - 1;
    manager.ProcessData();
    EXPECT_GE(t->GetIncommingBuffer().Capacity(), kLarge);
    clock.now += 1;
    manager.ProcessData();
    EXPECT_EQ(kPass, t->GetIncommingBuffer().Capacity());
    EXPECT_LE(t->GetIncommingBuffer().SpareCapacity(), kPass);
    EXPECT_EQ(kPass, t->GetOutgoingBuffer().Capacity());

    // The room grows again for the next large frame.
    t->incoming.push_back("next");
    manager.ProcessData();
    t->ReserveForFrame(4, kLarge);
    EXPECT_GE(t->GetIncommingBuffer().Capacity(), kLarge);
}

// Reads frames of an 8-byte head (the content's size) and the content, as
// the desktop link's reader does: the head announces the content's room,
// the content is taken from the buffer and its storage given back. Counts
// the contents copied instead of taken with the buffer's block, and the
// largest block seen.
class ContentReader : public zub::ITransportListener {
public:
    static constexpr size_t kHead = 8;
    explicit ContentReader(zub::AbstractBufferedTransport& transport) : m_transport(transport) {}
    void OnDataReceived() override {
        Watch();
        for (;;) {
            if (m_pending == 0) {
                if (m_transport.GetDataSize() < kHead)
                    return;
                for (size_t b = 0; b < kHead; ++b)
                    m_pending |= size_t{static_cast<unsigned char>(m_transport.GetData()[b])} << (8 * b);
                m_transport.ReserveForFrame(kHead, m_pending);
                Watch();
            }
            if (m_transport.GetDataSize() < m_pending)
                return;
            const char* const front = m_transport.GetData();
            std::string content;
            m_transport.TakeData(content, m_pending);
            if (content.data() != front)
                copied.push_back(sizes.size());
            sizes.push_back(content.size());
            // Each content is its frame's number over and over.
            if (content.find_first_not_of(static_cast<char>(sizes.size())) != std::string::npos)
                ++corrupted;
            m_transport.GiveBackData(std::move(content));
            m_pending = 0;
        }
    }
    bool HasUnhandledData() const override { return false; }
    void OnClosed() override {}

    std::vector<size_t> sizes;   // of the contents read, in order
    std::vector<size_t> copied;  // the numbers of the contents copied
    size_t corrupted = 0;
    size_t largestBlock = 0;

private:
    void Watch() { largestBlock = std::max(largestBlock, m_transport.GetIncommingBuffer().Capacity()); }
    zub::AbstractBufferedTransport& m_transport;
    size_t m_pending = 0;
};

std::string ContentFrames(const std::vector<size_t>& sizes) {
    size_t total = 0;
    for (const size_t size : sizes)
        total += ContentReader::kHead + size;
    std::string stream;
    stream.reserve(total);
    for (size_t i = 0; i < sizes.size(); ++i) {
        for (size_t b = 0; b < ContentReader::kHead; ++b)
            stream += static_cast<char>(sizes[i] >> (8 * b));
        stream.append(sizes[i], static_cast<char>(i + 1));
    }
    return stream;
}

// Large contents queued back to back, read as the desktop pipe reads (64 KiB
// reads, 1 MiB a pass): each one of the largest size after the first is
// taken with its block, never copied, and the block stays within the
// largest frame and a read.
TEST_F(BufferedTransportTest, LargeContentsBackToBackAreTakenWithTheirBlock) {
    constexpr size_t kChunk = 65536;
    constexpr size_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
    };
    std::vector<size_t> mixed;
    std::mt19937 random(91u);
    std::uniform_int_distribution<size_t> draw(4096, 4 * kMiB);
    for (int i = 0; i < 60; ++i)
        mixed.push_back(i % 4 == 0 ? 4 * kMiB : draw(random));
    const Case cases[] = {
        {"12 of 16 MiB", std::vector<size_t>(12, 16 * kMiB)},
        {"40 of 4 MiB", std::vector<size_t>(40, 4 * kMiB)},
        {"100 of 1 MiB", std::vector<size_t>(100, kMiB)},
        {"4 KiB to 4 MiB", mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = Make(kChunk, kChunk, zub::AbstractBufferedTransport::DEFAULT_MAX_OUTGOING_SIZE, kMiB);
        auto reader = std::make_shared<ContentReader>(*t);
        t->SetListener(reader);
        t->incoming.push_back(ContentFrames(c.sizes));
        for (int pass = 0; pass < 10000 && reader->sizes.size() < c.sizes.size(); ++pass)
            manager.ProcessData();
        EXPECT_EQ(c.sizes, reader->sizes);
        EXPECT_EQ(0u, reader->corrupted);
        const size_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
        EXPECT_LE(reader->largestBlock, ContentReader::kHead + largest + kChunk);
        // Copied: only the first, or contents smaller than the largest.
        for (const size_t n : reader->copied)
            EXPECT_TRUE(n == 0 || c.sizes[n] < largest) << "content " << n << " of " << c.sizes[n];
        t->incoming.clear();
    }
}

TEST_F(BufferedTransportTest, SendsInChunksAndKeepsOrderOverShortWrites) {
    auto t = Make();
    std::string big(150000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    t->Send(big);
    EXPECT_TRUE(t->sendCalls.empty());  // nothing before the pass
    manager.ProcessData();
    EXPECT_EQ((std::vector<size_t>{65536, 65536, 18928}), t->sendCalls);
    EXPECT_EQ(big, t->sent);
    EXPECT_EQ(0u, t->GetOutgoingDataSize());

    auto s = Make();
    s->accept = {1000, 0};
    s->Send(big.data(), 70000);
    manager.ProcessData();  // 1,000 of the first chunk, then stop
    EXPECT_EQ((std::vector<size_t>{65536}), s->sendCalls);
    EXPECT_EQ(69000u, s->GetOutgoingDataSize());
    EXPECT_EQ(1000u, s->GetSentDataSize());
    manager.ProcessData();  // the peer takes nothing
    EXPECT_EQ(69000u, s->GetOutgoingDataSize());
    manager.ProcessData();  // everything
    EXPECT_EQ(big.substr(0, 70000), s->sent);
    EXPECT_EQ(70000u, s->GetSentDataSize());
}

TEST_F(BufferedTransportTest, ClosingUnregistersAndTellsTheListenerOnce) {
    auto t = Make();
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->Close();
    t->Close();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(2, t->closeCalls);
    // Unregistered: the pump no longer receives for it.
    t->incoming.push_back("x");
    manager.ProcessData();
    EXPECT_EQ(0u, t->GetDataSize());
}

TEST_F(BufferedTransportTest, ListenerDroppingTheLastReferenceKeepsTheTransportUntilTheNextPass) {
    auto t = Make();
    std::weak_ptr<ScriptedTransport> weak = t;
    auto listener = std::make_shared<Listener>();
    listener->onClosed = [&] { t.reset(); };
    t->SetListener(listener);
    t->Close();
    EXPECT_FALSE(weak.expired());
    manager.ProcessData();  // the scheduler drops its task
    EXPECT_TRUE(weak.expired());
}

TEST_F(BufferedTransportTest, DestroyedWithoutOpeningIsNeverCalledAgain) {
    {
        auto t = Make();
        t->open = false;  // as a transport that never opened: the close does nothing
    }
    manager.ProcessData();  // would call freed memory if still registered
    SUCCEED();
}

// A send never calls the listener: past the bound it marks the transport,
// later sends are dropped, and the next pass closes it before anything else.
TEST_F(BufferedTransportTest, SendPastTheBoundClosesAtTheNextPass) {
    auto t = Make(65536, 65536, 100);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->accept = {0};  // the peer takes nothing in the first pass
    t->Send(std::string(60, 'a'));
    manager.ProcessData();
    t->Send(std::string(40, 'b'));  // exactly the bound
    t->Send(std::string(1, 'c'));
    t->Send(std::string(2, 'd'));
    t->Send(std::string(3, 'e'));
    EXPECT_EQ(0, listener->closed);
    EXPECT_FALSE(t->ReceivesNextPass());  // that pass closes
    EXPECT_EQ(100u, t->GetOutgoingDataSize());
    EXPECT_EQ(std::vector<std::string>({"Failed to queue data: 100 bytes queued and 1 more would pass the "
                                        "bound of 100 bytes; closing at the next pass"}),
              root->GetTexts(zub::LogLevel::ERROR));
    EXPECT_EQ(std::vector<std::string>({"Dropping data sent while the transport closes: 2 bytes"}),
              root->GetTexts(zub::LogLevel::WARNING));

    t->incoming.push_back("in");
    manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
    EXPECT_EQ(0, listener->received);  // no receive in the closing pass
    EXPECT_EQ(std::vector<size_t>{60}, t->sendCalls);
    EXPECT_EQ(1, t->closeCalls);
    manager.ProcessData();  // unregistered
    EXPECT_EQ(1, t->closeCalls);

    // A close asked for meanwhile ends the pending one: told once, and a
    // transport opened again starts afresh.
    auto again = Make(65536, 65536, 10);
    auto second = std::make_shared<Listener>();
    again->SetListener(second);
    again->Send(std::string(11, 'x'));
    again->Close();
    EXPECT_EQ(1, second->closed);
    again->open = true;
    again->RegisterAsDataProcessor(&manager);
    again->Send(std::string(10, 'y'));
    manager.ProcessData();
    EXPECT_EQ(1, second->closed);
    EXPECT_EQ(std::string(10, 'y'), again->sent);
}

// Two parts go as one send: both queued, or neither past the bound.
TEST_F(BufferedTransportTest, APartedSendIsQueuedWholeOrNotAtAll) {
    auto t = Make(65536, 65536, 100);
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->Send("he", 2, "llo", 3);
    t->Send("", 0, "!", 1);
    manager.ProcessData();
    EXPECT_EQ("hello!", t->sent);
    EXPECT_EQ(std::vector<size_t>{6}, t->sendCalls);

    t->accept = {0};
    const std::string head(60, 'h');
    const std::string body(41, 'b');
    t->Send(head.data(), head.size(), body.data(), 40);
    EXPECT_EQ(100u, t->GetOutgoingDataSize());
    t->Send(head.data(), 0, body.data(), 1);  // one past the bound
    EXPECT_EQ(100u, t->GetOutgoingDataSize());
    manager.ProcessData();
    EXPECT_EQ(1, listener->closed);
}

// With no scheduler nothing holds the transport past its last reference.
TEST_F(BufferedTransportTest, WithoutASchedulerNothingIsExtended) {
    auto t = ScriptedTransport::Create(root, nullptr, 16, 16);
    std::weak_ptr<ScriptedTransport> weak = t;
    auto listener = std::make_shared<Listener>();
    t->SetListener(listener);
    t->incoming.push_back("x");
    t->ProcessData();
    EXPECT_EQ(1, listener->received);
    t->Close();
    EXPECT_EQ(1, listener->closed);
    t.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
