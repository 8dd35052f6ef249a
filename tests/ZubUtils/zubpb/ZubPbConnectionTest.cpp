// The connection over an in-memory transport, on the real scheduler with a
// fake clock: framing, ids, time-lines of time-outs and resends, responses,
// and the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/transport/ITransportListener.h"
#include "ZubUtils/zubpb/ZubPbConnection.h"
#include "ZubUtils/zubpb/ZubPbWire.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/ScriptedTransport.h"

namespace {

using zub::BasicZubPbMessage;
using zub::ZubPbHeader;
using zub::ZubPbRequestHeader;
using zub::ZubPbResponseHeader;
using zub::ZubPbWire;
using Header = zub::protocols::pb::Header;
using Request = BasicZubPbMessage<ZubPbRequestHeader>;
using Response = BasicZubPbMessage<ZubPbResponseHeader>;

std::string Frame(const Header& header, const std::string& content) {
    std::string frame;
    EXPECT_TRUE(ZubPbWire::EncodeFrame(header, content, frame));
    return frame;
}

std::string RequestFrame(uint32_t sort, uint32_t type, uint32_t oseq, const std::string& content = "") {
    Header h;
    h.set_sort(sort);
    h.set_type(type);
    if (oseq != 0)
        h.set_oseq(oseq);
    if (!content.empty())
        h.set_size(static_cast<uint32_t>(content.size()));
    return Frame(h, content);
}

std::string ResponseFrame(uint32_t sort, uint32_t type, uint32_t rseq, int32_t code, int retryAfter = -1,
                          const std::string& content = "") {
    ZubPbResponseHeader r;
    r.SetSort(sort);
    r.SetType(type);
    r.SetReferenceMessageID(rseq);
    r.SetCode(static_cast<zub::ZubPbResponseCode>(code));
    if (retryAfter >= 0)
        r.SetRetryAfter(static_cast<uint32_t>(retryAfter));
    return Frame(ZubPbWire::ToWireHeader(r, content), content);
}

struct Sent {
    Header header;
    std::string content;
};

std::vector<Sent> Cut(const std::string& bytes) {
    std::vector<Sent> frames;
    size_t at = 0;
    while (at + 2 <= bytes.size()) {
        const uint16_t h = ZubPbWire::ReadHeaderLength(bytes.data() + at);
        Sent s;
        EXPECT_TRUE(ZubPbWire::DecodeHeader(bytes.data() + at + 2, h, s.header));
        const uint32_t size = ZubPbWire::ContentSize(s.header);
        s.content = bytes.substr(at + 2 + h, size);
        frames.push_back(s);
        at += 2 + h + size;
    }
    EXPECT_EQ(bytes.size(), at);
    return frames;
}

struct Event {
    double at;         // seconds since the start
    std::string what;  // "response" or "error"
    uint32_t id;
    int32_t code;
};

class Recorder : public zub::IZubPbMessageListener,
                 public zub::IZubPbResponseListener,
                 public zub::IZubPbConnectionListener {
public:
    explicit Recorder(const testsupport::FakeClock& clock) : m_clock(clock) {}

    void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>& message) override {
        messages.push_back(message);
        if (onMessage)
            onMessage();
    }
    void OnResponse(const std::shared_ptr<const Request>& request,
                    const std::shared_ptr<const Response>& response) override {
        events.push_back(
            {Now(), "response", request->GetMessageID(), static_cast<int32_t>(response->GetCode())});
        if (onEvent)
            onEvent();
    }
    void OnError(const std::shared_ptr<const Request>& request) override {
        events.push_back({Now(), "error", request->GetMessageID(), 0});
        if (onEvent)
            onEvent();
    }
    void OnConnectionClosed() override { events.push_back({Now(), "closed", 0, 0}); }
    void OnConnectionEstablished() override {}

    double Now() const { return static_cast<double>(m_clock.now.load() - kStart) / 1e6; }

    static constexpr uint64_t kStart = 1000000;
    std::vector<std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>> messages;
    std::vector<Event> events;
    std::function<void()> onEvent;
    std::function<void()> onMessage;

private:
    const testsupport::FakeClock& m_clock;
};

class ZubPbConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = zub::ZubPbConnection::Create("Test", root, &scheduler, transport, recorder);
        connection->Initialize(recorder);
    }

    std::shared_ptr<Request> MakeRequest(uint32_t sort, uint32_t type, uint32_t timeout = 3, int mode = -1,
                                         const std::string& content = "") {
        auto r = std::make_shared<Request>();
        r->SetSort(sort);
        r->SetType(type);
        r->SetTimeout(timeout);
        if (mode >= 0)
            r->SetRetryMode(static_cast<ZubPbRequestHeader::RetryMode>(mode));
        r->SetContent(content);
        return r;
    }
    // Advances the clock in steps, with a scheduler pass after each; returns
    // the times (s) at which frames were sent.
    std::vector<double> Run(double seconds, double step = 1.0) {
        std::vector<double> sends;
        const uint64_t end = clock.now + static_cast<uint64_t>(seconds * 1e6);
        while (clock.now < end) {
            clock.now += static_cast<uint64_t>(step * 1e6);
            manager.ProcessData();
            for (const Sent& frame : Cut(transport->TakeSent())) {
                sends.push_back(recorder->Now());
                runFrames.push_back(frame);
            }
        }
        return sends;
    }

    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler{&manager, &clock};
    std::shared_ptr<testsupport::FakeTransport> transport =
        std::make_shared<testsupport::FakeTransport>(root);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(clock);
    std::shared_ptr<zub::ZubPbConnection> connection;
    std::vector<Sent> runFrames;  // what Run saw sent
};

TEST_F(ZubPbConnectionTest, UnansweredRequestsFollowTheirTimeLines) {
    struct Case {
        const char* name;
        uint32_t timeout;
        int mode;  // -1: the header's defaults
        std::vector<double> resends;
        double error;
    };
    const std::vector<Case> cases = {
        {"defaults", 3, -1, {3, 9, 21}, 45},
        {"mode 1 at 10 s", 10, 1, {10, 30, 70}, 150},
        {"mode 0 at 10 s", 10, 0, {}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        clock.now = Recorder::kStart;
        connection->SendRequestMessage(MakeRequest(3, 1, c.timeout, c.mode), recorder);
        const std::vector<Sent> first = Cut(transport->TakeSent());
        ASSERT_EQ(1u, first.size());
        EXPECT_EQ(c.resends, Run(200));
        ASSERT_EQ(1u, recorder->events.size());
        EXPECT_EQ("error", recorder->events[0].what);
        EXPECT_EQ(c.error, recorder->events[0].at);
    }
}

TEST_F(ZubPbConnectionTest, ResponsesEndOrDeferTheRequest) {
    struct Case {
        const char* name;
        int mode;
        int32_t code;
        int retryAfter;
        double answerAt;
        std::vector<double> sends;  // resends, in seconds
        std::string outcome;        // "response <code>" at the answer, or "" when resent
        const char* logLine;
    };
    const std::vector<Case> cases = {
        // The 3 s time-out of the first send never fires.
        {"503 with retry-after 2", -1, 503, 2, 2, {4, 10}, "", "after 2.000000 s"},
        {"500 without retry-after", -1, 500, -1, 1, {1.1, 7.1}, "", "after 0.100000 s"},
        {"502 is a server error too", -1, 502, 0, 1, {1.1, 7.1}, "", "after 0.100000 s"},
        {"500 with no retries left", 0, 500, -1, 1, {}, "response 500", "Request finished with a response"},
        {"404 at once", -1, 404, -1, 1, {}, "response 404", "Request finished with a response"},
        {"302 as 302", -1, 302, -1, 1, {}, "response 302", "Request finished with a response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->events.clear();
        root->Clear();
        clock.now = Recorder::kStart;
        auto request = MakeRequest(3, 1, 3, c.mode);
        connection->SendRequestMessage(request, recorder);
        transport->TakeSent();
        std::vector<double> sends = Run(c.answerAt, 0.1);
        EXPECT_TRUE(sends.empty());
        transport->Deliver(ResponseFrame(3, 1, request->GetMessageID(), c.code, c.retryAfter));
        const std::vector<double> later = Run(12, 0.1);
        std::vector<double> rounded;
        for (double t : later)
            rounded.push_back(static_cast<int>(t * 10 + 0.5) / 10.0);
        EXPECT_EQ(c.sends, rounded);
        if (!c.outcome.empty()) {
            ASSERT_FALSE(recorder->events.empty());
            EXPECT_EQ(c.outcome, recorder->events[0].what + " " + std::to_string(recorder->events[0].code));
        } else {
            for (const Event& e : recorder->events)
                EXPECT_NE("response", e.what);
        }
        EXPECT_TRUE(root->Contains(c.logLine)) << testing::PrintToString(root->GetTexts());
        // Finish it so the next case starts clean.
        connection->Close();
        transport = std::make_shared<testsupport::FakeTransport>(root);
        connection = zub::ZubPbConnection::Create("Test", root, &scheduler, transport, recorder);
        connection->Initialize(recorder);
    }
}

TEST_F(ZubPbConnectionTest, IdsAndOutgoingHeaders) {
    auto first = MakeRequest(3, 1);
    connection->SendRequestMessage(first, recorder);
    connection->SendRequestMessage(MakeRequest(7, 2, 10, 1, "xy"), recorder);
    // A caller-chosen id is kept.
    auto chosen = MakeRequest(2, 3);
    chosen->SetMessageID(77);
    connection->SendRequestMessage(chosen);
    auto adHoc = std::make_shared<BasicZubPbMessage<ZubPbHeader>>();
    adHoc->SetSort(6);
    adHoc->SetType(1);
    adHoc->SetMessageID(5);  // never written for an ad-hoc message
    adHoc->SetContent("\x08\x01");
    connection->SendAdHocMessage(adHoc);
    auto response = std::make_shared<Response>();
    response->SetSort(7);
    response->SetType(7);
    response->SetReferenceMessageID(3);
    response->SetCode(zub::ZubPbResponseCode::OK);
    connection->SendResponseMessage(response);
    EXPECT_EQ(5, transport->GetSendCount());  // one transport send per frame

    const std::vector<Sent> sent = Cut(transport->TakeSent());
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(1u, sent[0].header.oseq());
    EXPECT_FALSE(sent[0].header.has_size());
    EXPECT_EQ(2u, sent[1].header.oseq());
    EXPECT_EQ(2u, sent[1].header.size());
    EXPECT_EQ(77u, sent[2].header.oseq());
    EXPECT_FALSE(sent[3].header.has_oseq());
    EXPECT_EQ(2u, sent[3].header.size());
    EXPECT_EQ(3u, sent[4].header.rseq());
    EXPECT_FALSE(sent[4].header.has_code());

    // A resend keeps the id.
    Run(3);
    ASSERT_EQ(1u, runFrames.size());
    EXPECT_EQ(1u, runFrames[0].header.oseq());
    EXPECT_EQ(1u, first->GetMessageID());
}

TEST_F(ZubPbConnectionTest, IncomingFramesAreCutAndDispatched) {
    const std::string a = RequestFrame(6, 4, 9,
                                       "\x0A\x03"
                                       "abc");
    const std::string b = RequestFrame(3, 3, 0);
    transport->Deliver(a + b);
    ASSERT_EQ(2u, recorder->messages.size());
    EXPECT_EQ(4u, recorder->messages[0]->GetType());
    EXPECT_EQ(9u, recorder->messages[0]->GetMessageID());
    EXPECT_EQ(
        "\x0A\x03"
        "abc",
        recorder->messages[0]->GetContent());
    EXPECT_EQ(0u, recorder->messages[1]->GetMessageID());

    // oseq 0 on the wire means no id.
    Header zero;
    zero.set_sort(3);
    zero.set_type(3);
    zero.set_oseq(0);
    transport->Deliver(Frame(zero, ""));
    ASSERT_EQ(3u, recorder->messages.size());
    EXPECT_EQ(0u, recorder->messages[2]->GetMessageID());

    // Every split point: nothing before the whole frame, one message after.
    for (size_t cut = 1; cut < a.size(); ++cut) {
        SCOPED_TRACE(cut);
        recorder->messages.clear();
        transport->Deliver(a.substr(0, cut));
        EXPECT_TRUE(recorder->messages.empty());
        if (cut < 2 + static_cast<size_t>(ZubPbWire::ReadHeaderLength(a.data()))) {
            EXPECT_EQ(cut, transport->GetDataSize());  // nothing consumed yet
        }
        transport->Deliver(a.substr(cut));
        ASSERT_EQ(1u, recorder->messages.size());
        EXPECT_EQ(
            "\x0A\x03"
            "abc",
            recorder->messages[0]->GetContent());
        EXPECT_EQ(0u, transport->GetDataSize());
    }

    // Over three receives, the header parsed once.
    root->Clear();
    recorder->messages.clear();
    transport->Deliver(a.substr(0, 1));
    transport->Deliver(a.substr(1, 8));
    transport->Deliver(a.substr(9));
    EXPECT_EQ(1u, recorder->messages.size());
    int headers = 0;
    for (const std::string& line : root->GetTexts())
        headers += line.rfind("Incoming header:", 0) == 0 ? 1 : 0;
    EXPECT_EQ(1, headers);
}

// The turn's two bounds, each alone: with the clock held only the frame
// count ends a turn; with the clock moved 1 ms per message the time bound
// ends it after two. What is left follows in order over later turns.
TEST_F(ZubPbConnectionTest, ATurnHandsOutABoundedRunOfFramesAndLeavesTheRestInOrder) {
    const unsigned perTime = static_cast<unsigned>(zub::ZubPbConnection::kMaxPassTime.count());
    const struct {
        const char* name;
        unsigned total;
        uint64_t usPerMessage;
        unsigned perTurn;   // frames each turn hands out, the last one the rest
        const char* bound;  // the bound the turns log
    } cases[] = {
        {"clock held", 2 * zub::ZubPbConnection::kMaxFramesPerPass + 10, 0,
         zub::ZubPbConnection::kMaxFramesPerPass, "frame"},
        {"1 ms a message", 20, 1000, perTime, "time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<testsupport::FakeTransport>(root);
        connection = zub::ZubPbConnection::Create("Test", root, &scheduler, transport, recorder);
        connection->Initialize(recorder);
        root->Clear();
        std::vector<size_t> expected;  // handed out after each turn, counted from the start
        for (size_t upTo = c.perTurn; expected.empty() || expected.back() < c.total; upTo += c.perTurn)
            expected.push_back(std::min<size_t>(upTo, c.total));
        std::string burst;
        for (unsigned id = 1; id <= c.total; ++id)
            burst += RequestFrame(2, 5, id, "x");
        const std::shared_ptr<zub::ITransportListener> reader = transport->GetListener();
        recorder->messages.clear();
        recorder->onMessage = [&] { clock.now += c.usPerMessage; };

        std::vector<size_t> handedOut;
        transport->DeliverOneTurn(burst);
        handedOut.push_back(recorder->messages.size());
        while (reader->HasUnhandledData()) {
            ASSERT_LT(handedOut.size(), c.total);
            transport->DeliverOneTurn("");
            handedOut.push_back(recorder->messages.size());
        }
        EXPECT_EQ(expected, handedOut);
        ASSERT_EQ(c.total, recorder->messages.size());
        EXPECT_EQ(0u, transport->GetDataSize());
        for (unsigned i = 0; i < c.total; ++i)
            EXPECT_EQ(i + 1, recorder->messages[i]->GetMessageID());
        // Each turn but the last ended on the bound with bytes left, and says so.
        size_t logged = 0;
        for (const std::string& line : root->GetTexts())
            logged += line.rfind(std::string("The turn ends on its ") + c.bound + " bound", 0) == 0 ? 1 : 0;
        EXPECT_EQ(expected.size() - 1, logged);
        recorder->onMessage = nullptr;
    }

    // A partial frame left behind is not unhandled data.
    const std::shared_ptr<zub::ITransportListener> reader = transport->GetListener();
    transport->DeliverOneTurn(RequestFrame(2, 5, 1).substr(0, 3));
    EXPECT_FALSE(reader->HasUnhandledData());
}

TEST_F(ZubPbConnectionTest, BadHeadersCloseTheTransportAndFailPendingRequestsInOrder) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    };
    Header big;
    big.set_sort(6);
    big.set_type(4);
    big.set_size(zub::ZubPbConnection::kMaxContentSize + 1);
    const std::vector<Case> cases = {
        {"header length 0", std::string("\0\0", 2), "an incoming header of 0 bytes does not parse"},
        {"header without type", std::string("\0\2\x08\x03", 4),
         "an incoming header of 2 bytes does not parse"},
        {"size over the bound",
         std::string(1, '\0') + static_cast<char>(big.ByteSizeLong()) + big.SerializeAsString(),
         "announces 16777217 bytes of content"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<testsupport::FakeTransport>(root);
        connection = zub::ZubPbConnection::Create("Test", root, &scheduler, transport, recorder);
        connection->Initialize(recorder);
        recorder->events.clear();
        root->Clear();
        for (int i = 0; i < 3; ++i)
            connection->SendRequestMessage(MakeRequest(3, 1), recorder);
        transport->TakeSent();
        transport->Deliver(c.bytes + RequestFrame(3, 3, 0));
        EXPECT_FALSE(transport->IsOpen());
        EXPECT_TRUE(recorder->messages.empty());  // nothing after the bad frame
        EXPECT_TRUE(root->Contains(c.line)) << testing::PrintToString(root->GetTexts());
        ASSERT_EQ(4u, recorder->events.size());
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ("error", recorder->events[i].what);
            EXPECT_EQ(i + 1, recorder->events[i].id);
        }
        EXPECT_EQ("closed", recorder->events[3].what);
        // No task of a failed request runs later.
        EXPECT_TRUE(Run(60).empty());
        EXPECT_EQ(4u, recorder->events.size());
    }
}

TEST_F(ZubPbConnectionTest, UnmatchedResponsesAreDropped) {
    auto request = MakeRequest(3, 1, 3, 0);
    connection->SendRequestMessage(request, recorder);
    transport->Deliver(ResponseFrame(6, 1, 1, 200));  // wrong sort
    transport->Deliver(ResponseFrame(3, 1, 9, 200));  // unknown id
    EXPECT_TRUE(recorder->events.empty());
    transport->Deliver(ResponseFrame(3, 5, 1, 200));  // the type is not compared
    ASSERT_EQ(1u, recorder->events.size());
    transport->Deliver(ResponseFrame(3, 1, 1, 200));  // late duplicate
    EXPECT_EQ(1u, recorder->events.size());
    int dropped = 0;
    for (const std::string& line : root->GetTexts())
        dropped += line == "Dropping a response that matches no pending request: sort=3, type=1, rseq=1" ? 1 : 0;
    EXPECT_EQ(1, dropped);

    // Two pending with the same sort and id: the first sent gets it.
    auto a = MakeRequest(2, 3, 3, 0);
    auto b = MakeRequest(2, 3, 5, 0);
    a->SetMessageID(40);
    b->SetMessageID(40);
    connection->SendRequestMessage(a, recorder);
    connection->SendRequestMessage(b, recorder);
    recorder->events.clear();
    transport->Deliver(ResponseFrame(2, 3, 40, 200));
    ASSERT_EQ(1u, recorder->events.size());
    Run(10);
    ASSERT_EQ(2u, recorder->events.size());
    EXPECT_EQ("error", recorder->events[1].what);
    EXPECT_EQ(5.0, recorder->events[1].at);  // b's own time-out
}

TEST_F(ZubPbConnectionTest, ListenersMayCloseOrSendFromTheirCallbacks) {
    // A listener that closes on its response: no second notification.
    auto request = MakeRequest(3, 1);
    connection->SendRequestMessage(request, recorder);
    auto other = MakeRequest(3, 1);
    connection->SendRequestMessage(other, recorder);
    recorder->onEvent = [&] {
        recorder->onEvent = nullptr;
        connection->Close();
    };
    transport->Deliver(ResponseFrame(3, 1, 1, 200) + RequestFrame(3, 3, 0));
    ASSERT_EQ(3u, recorder->events.size());
    EXPECT_EQ("response", recorder->events[0].what);
    EXPECT_EQ("error", recorder->events[1].what);
    EXPECT_EQ(2u, recorder->events[1].id);
    EXPECT_EQ("closed", recorder->events[2].what);
    EXPECT_TRUE(recorder->messages.empty());  // nothing read after the close
}

// The resend after a 500 cannot be queued: a transport whose bound holds one
// frame and whose peer reads nothing. The send only marks the transport, so
// the retry goes on with its own context; the close fails the request once.
TEST_F(ZubPbConnectionTest, ResendPastTheTransportsBoundFailsTheRequestWhenTheTransportCloses) {
    auto request = MakeRequest(3, 1);
    request->SetMessageID(9);
    const size_t frameSize = Frame(ZubPbWire::ToWireHeader(*request, ""), "").size();
    auto pipe = testsupport::ScriptedTransport::Create(root, &scheduler, 65536, 65536, frameSize);
    pipe->stalled = true;
    pipe->RegisterAsDataProcessor(&manager);
    auto link = zub::ZubPbConnection::Create("Bounded", root, &scheduler, pipe, recorder);
    link->Initialize(recorder);

    link->SendRequestMessage(request, recorder);
    ASSERT_EQ(frameSize, pipe->GetOutgoingDataSize());
    pipe->incoming.push_back(ResponseFrame(3, 1, 9, 500));
    manager.ProcessData();  // the 500: resent after 0.1 s
    ASSERT_TRUE(recorder->events.empty());
    ASSERT_TRUE(pipe->open);

    clock.now += 200000;
    manager.ProcessData();  // the resend is refused; the transport closes
    manager.ProcessData();
    ASSERT_EQ(2u, recorder->events.size());
    EXPECT_EQ("error", recorder->events[0].what);
    EXPECT_EQ(9u, recorder->events[0].id);
    EXPECT_EQ("closed", recorder->events[1].what);
    EXPECT_EQ(1, pipe->closeCalls);
    EXPECT_TRUE(root->Contains("more would pass the bound"));
    Run(30);  // no time-out of the failed request is left
    EXPECT_EQ(2u, recorder->events.size());
}

TEST_F(ZubPbConnectionTest, AnAnnouncedFrameGrowsTheIncomingBufferOnce) {
    constexpr size_t kChunk = 65536;
    auto pipe = testsupport::ScriptedTransport::Create(root, &scheduler, kChunk, kChunk);
    pipe->RegisterAsDataProcessor(&manager);
    auto link = zub::ZubPbConnection::Create("Reading", root, &scheduler, pipe, recorder);
    link->Initialize(recorder);

    std::string content(1024 * 1024, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 253);
    const std::string frame = RequestFrame(5, 2, 7, content);
    size_t capacity = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // One chunk a pass; the first holds the header.
        for (size_t at = 0; at < frame.size(); at += kChunk)
            pipe->incoming.push_back(frame.substr(at, kChunk));
        manager.ProcessData();
        if (round == 0)
            capacity = pipe->GetIncommingBuffer().Capacity();
        EXPECT_GE(capacity, frame.size());
        // Until the content is complete and taken.
        while (!pipe->incoming.empty()) {
            manager.ProcessData();
            if (recorder->messages.size() == static_cast<size_t>(round)) {
                ASSERT_EQ(capacity, pipe->GetIncommingBuffer().Capacity());
            }
        }
        ASSERT_EQ(static_cast<size_t>(round + 1), recorder->messages.size());
        EXPECT_TRUE(recorder->messages.back()->GetContent() == content);
        EXPECT_EQ(0u, pipe->GetDataSize());
    }

    // The largest announced content gets its room; one byte more gets none.
    constexpr uint32_t kMax = zub::ZubPbConnection::kMaxContentSize;
    for (const uint32_t size : {kMax, kMax + 1}) {
        SCOPED_TRACE(size);
        auto fresh = testsupport::ScriptedTransport::Create(root, &scheduler, kChunk, kChunk);
        fresh->RegisterAsDataProcessor(&manager);
        auto announced = zub::ZubPbConnection::Create("Announced", root, &scheduler, fresh, recorder);
        announced->Initialize(recorder);
        Header h;
        h.set_sort(5);
        h.set_type(2);
        h.set_size(size);
        fresh->incoming.push_back(std::string(1, '\0') + static_cast<char>(h.ByteSizeLong()) +
                                  h.SerializeAsString() + "first content bytes");
        manager.ProcessData();
        if (size == kMax) {
            EXPECT_TRUE(fresh->open);
            EXPECT_GE(fresh->GetIncommingBuffer().Capacity(), size_t{size});
            EXPECT_EQ(19u, fresh->GetDataSize());
        } else {
            EXPECT_FALSE(fresh->open);
            EXPECT_LT(fresh->GetIncommingBuffer().Capacity(), size_t{size});
        }
    }
}

std::string Content(size_t size, unsigned seed) {
    std::string content(size, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7 + seed) % 253);
    return content;
}

// Records each content's storage and a digest of its bytes; keeps the
// messages only when asked.
class ContentProbe : public zub::IZubPbMessageListener {
public:
    explicit ContentProbe(bool keep) : m_keep(keep) {}
    void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>& message) override {
        storage.push_back(message->GetContent().data());
        digests.push_back(std::hash<std::string>()(message->GetContent()));
        if (m_keep)
            kept.push_back(message);
    }
    std::vector<const char*> storage;
    std::vector<size_t> digests;
    std::vector<std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>> kept;

private:
    bool m_keep;
};

// A connection over a scripted transport that receives kChunk bytes a pass.
struct ChunkedLink {
    static constexpr size_t kChunk = 65536;

    ChunkedLink(zub::DataProcessorManager& manager,
                const std::shared_ptr<testsupport::RecordingLoggerRoot>& root, zub::Scheduler& scheduler,
                const std::shared_ptr<Recorder>& recorder,
                const std::shared_ptr<zub::IZubPbMessageListener>& listener)
        : m_manager(manager) {
        pipe = testsupport::ScriptedTransport::Create(root, &scheduler, kChunk, kChunk);
        pipe->RegisterAsDataProcessor(&manager);
        link = zub::ZubPbConnection::Create("Chunked", root, &scheduler, pipe, recorder);
        link->Initialize(listener);
    }
    // Feeds the bytes a chunk a pass, then passes until every frame is
    // handled (a turn ends on its time bound on a loaded machine); returns
    // the incoming buffer's held bytes as the last chunk is about to come.
    const char* Feed(const std::string& bytes) {
        const char* beforeLast = nullptr;
        for (size_t at = 0; at < bytes.size(); at += kChunk) {
            beforeLast = pipe->GetIncommingBuffer().Data();
            pipe->incoming.push_back(bytes.substr(at, kChunk));
            m_manager.ProcessData();
        }
        for (int pass = 0; pass < 1000 && (!pipe->incoming.empty() || pipe->GetListener()->HasUnhandledData());
             ++pass)
            m_manager.ProcessData();
        return beforeLast;
    }

    std::shared_ptr<testsupport::ScriptedTransport> pipe;
    std::shared_ptr<zub::ZubPbConnection> link;

private:
    zub::DataProcessorManager& m_manager;
};

TEST_F(ZubPbConnectionTest, ALargeContentIsTakenWithTheIncomingBuffersStorageAndASmallOneCopied) {
    ChunkedLink chunked(manager, root, scheduler, recorder, recorder);
    struct Case {
        size_t size;
        bool taken;  // with the buffer's storage
    };
    // Each content from 4 KiB up is taken: the buffer makes the room its
    // head announces, from the block's front. The messages are kept, so
    // every large one needs a block of its own.
    const Case cases[] = {{1, false},          {4095, false},  {600000, true},
                          {1024 * 1024, true}, {300000, true}, {1024 * 1024, true}};
    std::vector<std::string> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        sent.push_back(Content(c.size, static_cast<unsigned>(sent.size())));
        const char* const held = chunked.Feed(RequestFrame(5, 2, 7, sent.back()));
        ASSERT_EQ(sent.size(), recorder->messages.size());
        const std::string& content = recorder->messages.back()->GetContent();
        EXPECT_TRUE(content == sent.back());
        EXPECT_EQ(c.taken, content.data() == held);
        EXPECT_EQ(0u, chunked.pipe->GetDataSize());
    }
    // Kept messages keep their bytes: no later frame landed in them.
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(recorder->messages[i]->GetContent() == sent[i]) << i;
    EXPECT_TRUE(chunked.pipe->open);
}

// Up to the largest content: a content nobody kept is the next one's room.
TEST_F(ZubPbConnectionTest, AContentNoOneKeptGivesItsStorageToALaterOne) {
    for (const size_t size : {size_t{1024 * 1024}, size_t{zub::ZubPbConnection::kMaxContentSize}}) {
        SCOPED_TRACE(size);
        auto probe = std::make_shared<ContentProbe>(false);
        ChunkedLink chunked(manager, root, scheduler, recorder, probe);
        // A freed block may come straight back from the heap: holding a
        // block of the frame's room after each frame leaves only a
        // given-back storage to land in twice.
        std::vector<std::string> hold;
        std::vector<const char*> held;
        std::vector<size_t> digests;
        for (unsigned frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            const std::string content = Content(size, frame);
            digests.push_back(std::hash<std::string>()(content));
            held.push_back(chunked.Feed(RequestFrame(5, 2, 7, content)));
            ASSERT_EQ(frame + 1, probe->storage.size());
            hold.emplace_back(content.size() + ChunkedLink::kChunk, '\0');
        }
        EXPECT_EQ(held, probe->storage);
        EXPECT_EQ(digests, probe->digests);
        // One block goes round: each content's storage is the next one's room.
        EXPECT_EQ(std::vector<const char*>(3, held[0]), held);
    }
}

// Responses that match no request give their storage back too: 100 of them
// land in one block instead of costing one each. A block of the frame's
// room held after each frame keeps a freed block from coming straight back
// from the heap.
TEST_F(ZubPbConnectionTest, AResponseNobodyAskedForGivesItsStorageBack) {
    ChunkedLink chunked(manager, root, scheduler, recorder, recorder);
    const std::string content = Content(600000, 1);
    std::vector<std::string> hold;
    std::set<const char*> blocks;
    for (unsigned frame = 0; frame < 100; ++frame) {
        blocks.insert(chunked.Feed(ResponseFrame(3, 1, 1000 + frame, 200, -1, content)));
        hold.emplace_back(content.size() + ChunkedLink::kChunk, '\0');
    }
    EXPECT_TRUE(recorder->events.empty());
    EXPECT_EQ(1u, blocks.size());
}

TEST_F(ZubPbConnectionTest, AKeptLargeContentStaysIntactAfterLaterFrames) {
    auto probe = std::make_shared<ContentProbe>(true);
    ChunkedLink chunked(manager, root, scheduler, recorder, probe);
    std::vector<std::string> sent;
    for (unsigned frame = 0; frame < 3; ++frame) {
        sent.push_back(Content(1024 * 1024, frame));
        chunked.Feed(RequestFrame(5, 2, 7, sent.back()));
    }
    ASSERT_EQ(3u, probe->kept.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(probe->kept[i]->GetContent() == sent[i]);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(probe->storage[j], probe->storage[i]);
    }
}

// Frames that follow a large content in the same receives: the bytes after
// a taken content go on to the next frame.
TEST_F(ZubPbConnectionTest, FramesBehindALargeContentArriveWhole) {
    const std::string large = Content(1024 * 1024, 1);
    const std::string small = Content(100, 2);
    const std::string other = Content(700000, 3);
    const std::string bytes = RequestFrame(5, 2, 7, large) + RequestFrame(6, 3, 8, small) +
                              RequestFrame(7, 4, 9, other) + RequestFrame(8, 5, 10);
    const std::vector<std::string> expected = {large, small, other, ""};

    for (const bool oneDelivery : {false, true}) {
        SCOPED_TRACE(oneDelivery);
        recorder->messages.clear();
        if (oneDelivery) {
            transport->Deliver(bytes);
        } else {
            ChunkedLink chunked(manager, root, scheduler, recorder, recorder);
            chunked.Feed(bytes);
            EXPECT_EQ(0u, chunked.pipe->GetDataSize());
        }
        ASSERT_EQ(expected.size(), recorder->messages.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(5u + i, recorder->messages[i]->GetSort());
            EXPECT_EQ(7u + i, recorder->messages[i]->GetMessageID());
            EXPECT_TRUE(recorder->messages[i]->GetContent() == expected[i]);
        }
    }
}

TEST_F(ZubPbConnectionTest, DestroyedConnectionRunsNoTask) {
    connection->SendRequestMessage(MakeRequest(3, 1), recorder);
    transport->Deliver(ResponseFrame(3, 1, 1, 500));  // a resend task is armed
    transport->TakeSent();
    connection.reset();
    EXPECT_TRUE(Run(60).empty());
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(ZubPbConnectionTest, AHeaderTooLargeForTheFrameIsNotSent) {
    auto response = std::make_shared<Response>();
    response->SetSort(3);
    response->SetType(1);
    response->SetCode(zub::ZubPbResponseCode::INTERNAL_ERROR);
    response->SetDescription(std::string(70000, 'x'));
    connection->SendResponseMessage(response);
    EXPECT_EQ("", transport->TakeSent());
    EXPECT_TRUE(root->Contains("Failed to send message: its header of 70016 bytes does not fit the frame"))
        << testing::PrintToString(root->GetTexts(zub::LogLevel::ERROR));
}

}  // namespace
