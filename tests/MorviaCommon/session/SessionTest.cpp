// The session base's dispatch through the registry and its 501/500 echoes,
// with a connection that records what would be sent.
#include <gtest/gtest.h>

#include <boost/exception/exception.hpp>
#include <boost/throw_exception.hpp>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "MorviaCommon/session/BaseZubPbMessageHandler.h"
#include "MorviaCommon/session/BaseZubPbSession.h"
#include "MorviaCommon/session/ZubPbSortHandler.h"
#include "MorviaProtocols/proto/morvia_overlay_for_peer.pb.h"
#include "ZubUtils/error/Error.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using morvia::common::BaseZubPbMessageHandler;
using morvia::common::BaseZubPbSession;
using zub::BasicZubPbMessage;
using zub::ZubPbHeader;
using zub::ZubPbResponseHeader;
using Message = BasicZubPbMessage<ZubPbHeader>;
using Response = BasicZubPbMessage<ZubPbResponseHeader>;

// Stands in for the network side. Only responses are kept; listeners and requests are ignored, so
// a test feeds messages in through the session's own message listener instead.
class RecordingConnection : public zub::IZubPbConnection {
public:
    void Initialize(const std::shared_ptr<zub::IZubPbMessageListener>&) override {}
    bool IsInitialized() const override { return true; }
    void SetListener(const std::shared_ptr<zub::IZubPbConnectionListener>&) override {}
    void SendAdHocMessage(const std::shared_ptr<Message>&) override {}
    void SendRequestMessage(const std::shared_ptr<BasicZubPbMessage<zub::ZubPbRequestHeader>>&,
                            const std::shared_ptr<zub::IZubPbResponseListener>&) override {}
    void SendResponseMessage(const std::shared_ptr<Response>& response) override {
        responses.push_back(response);
    }
    void Close() override {}
    void SendRequestMessage(const std::shared_ptr<BasicZubPbMessage<zub::ZubPbRequestHeader>>&) override {}

    std::vector<std::shared_ptr<Response>> responses;
};

class Handler : public BaseZubPbMessageHandler {
public:
    // Without a body the handler only counts its calls, which is enough for the tests that ask
    // whether a message arrived.
    Handler(const std::shared_ptr<zub::ILoggerRoot>& root, uint32_t sort, uint32_t type,
            std::function<void(const std::shared_ptr<const Message>&)> body = nullptr)
        : BaseZubPbMessageHandler("Handler", root), m_sort(sort), m_type(type), m_body(std::move(body)) {}
    void HandleMessage(const std::shared_ptr<const Message>& message) override {
        // Counted before the body runs, so a body that throws still leaves its call recorded.
        ++handled;
        if (m_body)
            m_body(message);
    }
    uint32_t GetMessageSort() const override { return m_sort; }
    uint32_t GetMessageType() const override { return m_type; }
    int handled = 0;

private:
    uint32_t m_sort;
    uint32_t m_type;
    std::function<void(const std::shared_ptr<const Message>&)> m_body;
};

// An id of 0 stands for an ad-hoc message, one whose sender expects no response.
std::shared_ptr<const Message> MakeMessage(uint32_t sort, uint32_t type, uint32_t id) {
    auto m = std::make_shared<Message>();
    m->SetSort(sort);
    m->SetType(type);
    m->SetMessageID(id);
    return m;
}

// The members are initialized in the order of declaration, so root and connection must stay above
// the session that is built from them.
class SessionTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::shared_ptr<BaseZubPbSession> session =
        std::make_shared<BaseZubPbSession>("Session", root, connection);
};

TEST_F(SessionTest, UnhandledAndFailingRequestsAreAnswered) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<const Message>&)> body;  // of the (3, 4) handler
        uint32_t sort;
        uint32_t type;
        uint32_t id;
        std::vector<std::string> lines;
        int code;  // of the one echo; 0: no response
    };
    // The only handler is registered for sort 3, type 4. Sort 9 therefore fails at the sort lookup
    // and type 5 at the type lookup, both giving 501, while an exception thrown by the handler
    // gives 500. In either case id 0 leaves just the log lines. The expected boost line stops at
    // the equals sign, so the diagnostic text after it is not pinned down.
    const std::vector<Case> cases = {
        {"no handler for the sort",
         nullptr,
         9,
         1,
         9,
         {"No handlers registered for message sort 9", "Failed to handle request: sort=9, type=1, id=9"},
         501},
        {"the same without an id",
         nullptr,
         9,
         1,
         0,
         {"No handlers registered for message sort 9", "Failed to handle request: sort=9, type=1, id=0"},
         0},
        {"no handler for the type",
         nullptr,
         3,
         5,
         4,
         {"No handlers registered for message type 5", "Failed to handle request: sort=3, type=5, id=4"},
         501},
        {"a zub error",
         [](const auto&) { throw zub::InvalidStateError("bad %d", 1); },
         3,
         4,
         6,
         {"Caught exception while handling request: sort=3, type=4, id=6, zub::IError=InvalidStateError: bad "
          "1"},
         500},
        {"a boost exception",
         [](const auto&) { boost::throw_exception(std::runtime_error("boom"), BOOST_CURRENT_LOCATION); },
         3,
         4,
         6,
         {"Caught exception while handling request: sort=3, type=4, id=6, boost::exception="},
         500},
        {"a standard exception",
         [](const auto&) { throw std::logic_error("oops"); },
         3,
         4,
         6,
         {"Caught while handling request: sort=3, type=4, id=6, std::exception=oops"},
         500},
        {"an int",
         [](const auto&) { throw 7; },
         3,
         4,
         6,
         {"Caught exception of unknown type while handling request: sort=3, type=4, id=6"},
         500},
        {"a failing ad-hoc message",
         [](const auto&) { throw 7; },
         3,
         4,
         0,
         {"Caught exception of unknown type while handling request: sort=3, type=4, id=0"},
         0},
        {"a handler that answers itself", nullptr, 3, 4, 6, {}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new session, because a second handler for (3, 4) in the same registry
        // would be refused with an exception.
        session = std::make_shared<BaseZubPbSession>("Session", root, connection);
        connection->responses.clear();
        root->Clear();
        auto body = c.body;
        // Code 200 with no body marks the case whose handler responds itself. The lambda reads the
        // session member when it is called, so it reaches the session created for this case.
        if (!body && c.code == 200)
            body = [this](const std::shared_ptr<const Message>& m) {
                session->SendResponseEchoMessage(m, zub::ZubPbResponseCode::OK);
            };
        session->GetMessageHandlerRegistry().RegisterHandler(std::make_shared<Handler>(root, 3, 4, body));
        session->CreateMessageListener()->OnMessage(MakeMessage(c.sort, c.type, c.id));
        // Containment is enough here; other log lines may appear without failing the case.
        for (const std::string& line : c.lines)
            EXPECT_TRUE(root->Contains(line)) << line << "\n" << testing::PrintToString(root->GetTexts());
        if (c.code == 0) {
            EXPECT_TRUE(connection->responses.empty());
            continue;
        }
        // Exactly one response: a handler that has answered must not get a second echo from the
        // session.
        ASSERT_EQ(1u, connection->responses.size());
        const Response& r = *connection->responses[0];
        EXPECT_EQ(c.code, static_cast<int>(r.GetCode()));
        EXPECT_EQ(c.sort, r.GetSort());
        EXPECT_EQ(c.type, r.GetType());
        // The echo repeats the sort and type of the request and refers to its id, which lets the
        // sender match the two; the content stays empty.
        EXPECT_EQ(c.id, r.GetReferenceMessageID());
        EXPECT_TRUE(r.GetContent().empty());
        EXPECT_FALSE(r.HasRetryAfter());
    }
}

TEST_F(SessionTest, RegistryKeepsOneHandlerPerTypeAndDropsEmptySorts) {
    auto& registry = session->GetMessageHandlerRegistry();
    auto first = std::make_shared<Handler>(root, 6, 2);
    registry.RegisterHandler(first);
    // A plain EXPECT_THROW could not look at the message, which has to name both the sort and the
    // type.
    try {
        registry.RegisterHandler(std::make_shared<Handler>(root, 6, 2));
        FAIL() << "no exception";
    } catch (const zub::InvalidStateError& e) {
        EXPECT_STREQ("Handler is already registered for message; sort=6, type=2", e.GetMsg());
    }
    EXPECT_TRUE(root->Contains("Handler is already registered for message type 2"));
    // The refused registration must leave the first handler in place, and its count of 1 shows
    // that it got the message.
    EXPECT_TRUE(registry.HandleMessage(MakeMessage(6, 2, 1)));
    EXPECT_EQ(1, first->handled);

    // Registering first has already given sort 6 a sort handler, so a second one for the whole
    // sort is refused.
    auto sort = std::make_shared<morvia::common::ZubPbSortHandler>(root, 6);
    EXPECT_THROW(registry.RegisterSortHandler(sort), zub::InvalidStateError);
    EXPECT_TRUE(root->Contains("Handler is already registered for sort=6"));

    // This was the last handler of sort 6, so the sort goes with it. The next message is then
    // reported as having no handler for the sort; an empty sort left behind would complain about
    // type 2 instead.
    registry.UnregisterHandler(first);
    root->Clear();
    EXPECT_FALSE(registry.HandleMessage(MakeMessage(6, 2, 1)));
    EXPECT_TRUE(root->Contains("No handlers registered for message sort 6"));
    // This sort handler was refused above and the registry's own one is gone, so there is nothing
    // to remove. That is logged and does not throw.
    registry.UnregisterSortHandler(sort);
    EXPECT_TRUE(root->Contains("No handler was registered for sort 6"));

    // Used here without a registry. The second removal finds nothing and only logs, and a sort
    // handler with no message handlers left reports that it is not working.
    sort->RegisterMessageHandler(first);
    sort->UnregisterMessageHandler(first);
    sort->UnregisterMessageHandler(first);
    EXPECT_TRUE(root->Contains("No handler was registered for message type 2"));
    EXPECT_FALSE(sort->IsWorking());
}

TEST_F(SessionTest, ResponsesWithBodies) {
    morvia::protocols::overlay_for_peer::ShowWebPage page;
    page.set_url("abc");
    auto ok = std::make_shared<Response>();
    ok->SetCode(zub::ZubPbResponseCode::OK);
    session->SendResponse(ok, &page);
    // Serializing a message without its required field fails. The response is still sent, so the
    // peer is not left waiting, but its OK is replaced by an internal error with no content.
    morvia::protocols::overlay_for_peer::ShowWebPage missing;  // url is required
    auto bad = std::make_shared<Response>();
    bad->SetCode(zub::ZubPbResponseCode::OK);
    session->SendResponse(bad, &missing);
    ASSERT_EQ(2u, connection->responses.size());
    // In the protobuf encoding 0x0A is field 1 with a length-delimited value (1 * 8 + 2), and 0x03
    // is the length of "abc". The literal is split because a, b and c are hex digits and would be
    // taken into the escape.
    EXPECT_EQ(std::string("\x0A\x03"
                          "abc"),
              connection->responses[0]->GetContent());
    EXPECT_EQ(zub::ZubPbResponseCode::INTERNAL_ERROR, connection->responses[1]->GetCode());
    EXPECT_TRUE(connection->responses[1]->GetContent().empty());
    EXPECT_TRUE(root->Contains("Failed to serialize response message"));
}

TEST_F(SessionTest, AGoneSessionDropsMessagesAndAnUnsharedOneRefusesListeners) {
    auto listener = session->CreateMessageListener();
    // Drops the last owner while the listener lives on, so the listener must not keep the session
    // alive. With a living session this message, sort 9 and id 9, would be answered with a 501.
    session.reset();
    listener->OnMessage(MakeMessage(9, 1, 9));
    EXPECT_TRUE(connection->responses.empty());

    // An object on the stack has no shared_ptr owner, so no shared or weak pointer to it can be
    // handed out and both calls throw.
    BaseZubPbSession unshared("Unshared", root, connection);
    EXPECT_THROW(unshared.CreateMessageListener(), std::bad_weak_ptr);
    EXPECT_THROW(unshared.GetPtr(), std::bad_weak_ptr);
}

}  // namespace
