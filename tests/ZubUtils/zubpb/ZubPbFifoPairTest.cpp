// Two connections over a real FIFO pair of named pipes, one in server and
// one in client mode, pumped by one manager.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ZubUtils/ipc/NamedPipe.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/zubpb/ZubPbConnection.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::BasicZubPbMessage;
using zub::ZubPbHeader;
using zub::ZubPbRequestHeader;
using zub::ZubPbResponseHeader;

// Answers each request with its own content and code 200; records ad-hoc
// messages and the close.
class Peer : public zub::IZubPbMessageListener,
             public zub::IZubPbResponseListener,
             public zub::IZubPbConnectionListener {
public:
    // Message ID 0 marks a message that wants no answer, so it is only recorded. With any other
    // ID, the sort, type and content are echoed in a response, which lets the test compare what
    // returns with what it sent.
    void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>& message) override {
        if (message->GetMessageID() == 0) {
            adHoc.push_back(message->GetContent());
            return;
        }
        auto response = std::make_shared<BasicZubPbMessage<ZubPbResponseHeader>>();
        response->SetSort(message->GetSort());
        response->SetType(message->GetType());
        // Ties the answer to its request: the response names the request's own message ID.
        response->SetReferenceMessageID(message->GetMessageID());
        response->SetCode(zub::ZubPbResponseCode::OK);
        response->SetContent(message->GetContent());
        // Needs a live connection: the test sets this pointer before Initialize and holds both
        // connections in locals until it ends.
        connection.lock()->SendResponseMessage(response);
    }
    void OnResponse(const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>&,
                    const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>& response) override {
        responses.push_back(response->GetContent());
    }
    void OnError(const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>&) override { ++errors; }
    void OnConnectionClosed() override { closed = true; }
    void OnConnectionEstablished() override {}

    // Weak: the connection holds this peer as its message listener.
    std::weak_ptr<zub::ZubPbConnection> connection;
    std::vector<std::string> adHoc;
    std::vector<std::string> responses;
    int errors = 0;
    bool closed = false;
};

TEST(ZubPbFifoPairTest, RequestsResponsesAndTheCloseCrossARealPipe) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.GetPath().empty());
    const std::string base = dir.GetPath() + "/pipe";
    auto root = std::make_shared<testsupport::RecordingLoggerRoot>(zub::LogLevel::INFO);
    // The test never advances this clock; the time limit in pump runs on the real steady clock
    // instead.
    testsupport::FakeClock clock;
    // Declared ahead of the scheduler, pipes and connections, which are given raw pointers to
    // these objects. Locals are destroyed in reverse order, so the manager and clock outlive their
    // users.
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler(&manager, &clock);

    // Both ends get the same base path; only the mode passed to Open tells them apart.
    auto serverPipe = zub::ipc::NamedPipe::Create(root, base, &scheduler, 65536, 65536);
    auto clientPipe = zub::ipc::NamedPipe::Create(root, base, &scheduler, 65536, 65536);
    serverPipe->RegisterAsDataProcessor(&manager);
    clientPipe->RegisterAsDataProcessor(&manager);
    ASSERT_TRUE(serverPipe->Open(zub::ipc::NamedPipe::SERVER));
    ASSERT_TRUE(clientPipe->Open(zub::ipc::NamedPipe::CLIENT));

    auto server = std::make_shared<Peer>();
    auto client = std::make_shared<Peer>();
    auto serverConnection = zub::ZubPbConnection::Create("Server", root, &scheduler, serverPipe, server);
    auto clientConnection = zub::ZubPbConnection::Create("Client", root, &scheduler, clientPipe, client);
    // Create takes the peer, so the back pointer can only be filled in afterwards. It is set
    // before Initialize, ahead of any message that OnMessage might have to answer.
    server->connection = serverConnection;
    client->connection = clientConnection;
    serverConnection->Initialize(server);
    clientConnection->Initialize(client);

    // Drives both ends from this one thread until the condition holds or ten seconds pass. The
    // condition is evaluated once more on return, so a timeout gives false and fails the assertion
    // rather than hanging the test.
    auto pump = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            manager.ProcessData();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    };

    // A large content crosses in several chunks and passes.
    const std::string big(200000, 'x');
    // All three requests are sent before the first pump, so they wait together. The large one sits
    // between two small ones to show that message boundaries and order survive, and the empty one
    // must still get a response.
    for (const std::string& content : {std::string("hello"), big, std::string()}) {
        auto request = std::make_shared<BasicZubPbMessage<ZubPbRequestHeader>>();
        request->SetSort(7);
        request->SetType(4);
        request->SetContent(content);
        clientConnection->SendRequestMessage(request, client);
    }
    // Stops the test here on a timeout, since the lines below index three entries.
    ASSERT_TRUE(pump([&] { return client->responses.size() == 3; }));
    EXPECT_EQ("hello", client->responses[0]);
    EXPECT_EQ(big, client->responses[1]);
    EXPECT_EQ("", client->responses[2]);

    // This goes the other way, from server to client, and must land in adHoc, which requires it to
    // arrive with message ID 0.
    auto notice = std::make_shared<BasicZubPbMessage<ZubPbHeader>>();
    notice->SetSort(6);
    notice->SetType(1);
    notice->SetContent("\x08\x01");
    serverConnection->SendAdHocMessage(notice);
    ASSERT_TRUE(pump([&] { return client->adHoc.size() == 1; }));

    // The client goes: the server sees the end and closes.
    clientConnection->Close();
    // Checked without pumping: the closing side's listener is expected to be told by the time
    // Close returns. The server learns of it only through the pipe, so it needs further passes.
    EXPECT_TRUE(client->closed);
    ASSERT_TRUE(pump([&] { return server->closed; }));
    // Every request was answered before the close, so neither side may report one as failed.
    EXPECT_EQ(0, client->errors + server->errors);
    EXPECT_TRUE(root->Contains("Failed to receive data: connection reset by peer"));
}

}  // namespace
