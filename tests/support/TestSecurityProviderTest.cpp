// The tests' connection-security provider on its own.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TestSecurityProvider.h"

namespace testsupport {
namespace {

using MorviaRudp::ClientHandshake;
using MorviaRudp::ConnectionSecurity;
using MorviaRudp::CookieIssuer;
using MorviaRudp::ServerHandshake;

// The replay window on its own: two connections keyed by one handshake.
TEST(TestSecurityProviderTest, TheReplayWindowRefusesRepeatsAndCountersTooFarBehind) {
    // The server gets the whole pair and the client only its public half. The challenge is made
    // for that key, so a mismatch would end the handshake before any datagram is sealed.
    const TestSecurityProvider::KeyPair serverKeys = TestSecurityProvider::MakeKeyPair("server");
    TestSecurityProvider provider;
    CookieIssuer* issuer = nullptr;
    ServerHandshake* server = nullptr;
    ASSERT_TRUE(provider.CreateServerObjects(&issuer, &server));
    ASSERT_TRUE(server->Initialize(serverKeys.publicKey.data(), serverKeys.privateKey.data()));
    ClientHandshake* client = provider.CreateClientHandshake();
    ConnectionSecurity* sender = provider.CreateConnectionSecurity();
    ConnectionSecurity* receiver = provider.CreateConnectionSecurity();
    std::string challenge(provider.GetChallengeLength(), '\0');
    std::string answer(provider.GetAnswerLength(), '\0');
    ASSERT_TRUE(client->Initialize(reinterpret_cast<const unsigned char*>(serverKeys.publicKey.data())));
    ASSERT_TRUE(client->GenerateChallenge(reinterpret_cast<unsigned char*>(&challenge[0])));
    // The server writes its answer and keys receiver in one call; the client then checks that
    // answer and keys sender. The order is fixed, since each call reads the bytes the one before
    // it wrote.
    ASSERT_TRUE(server->ProcessChallenge(reinterpret_cast<const unsigned char*>(challenge.data()),
                                         reinterpret_cast<unsigned char*>(&answer[0]), receiver));
    ASSERT_TRUE(client->ProcessAnswer(reinterpret_cast<const unsigned char*>(answer.data()), sender));

    // Datagram k carries counter k + 1.
    std::vector<std::string> sealed;
    for (int k = 0; k < 200; ++k) {
        std::string datagram = "datagram " + std::to_string(k);
        const size_t plain = datagram.size();
        // Sealing works in place, so the buffer needs room for the 24 bytes of counter and tag.
        // The length goes in as the plain size and comes out as the full one: datagram 0 has 10
        // characters and becomes 34 bytes.
        datagram.resize(plain + provider.GetOverheadBytes());
        unsigned int length = static_cast<unsigned int>(plain);
        ASSERT_TRUE(sender->TransformOutgoing(reinterpret_cast<unsigned char*>(&datagram[0]), &length));
        ASSERT_EQ(datagram.size(), length);
        sealed.push_back(datagram);
    }
    // A datagram sent back on the same connection is not its own to take:
    // each direction has its own key.
    std::string reflected = sealed[0];
    unsigned int reflectedLength = static_cast<unsigned int>(reflected.size());
    // Counter 1 is new to sender's receiving side, so the replay check lets it by and the tag
    // check refuses it. This is the one unauthentic refusal counted below.
    EXPECT_FALSE(
        sender->TransformIncoming(reinterpret_cast<unsigned char*>(&reflected[0]), &reflectedLength));

    const struct {
        int datagram;
        bool taken;
    } steps[] = {
        {0, true},   {2, true},   {1, true},  // reordered within the window
        {1, false},  {2, false},              // repeats
        {100, true}, {37, true},              // 63 behind the highest: still inside
        {36, false},                          // 64 behind: outside
        {37, false}, {199, true}, {100, false}, {150, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.datagram);
        // Opening works in place too, so each step takes a copy and the sealed original can be
        // offered again.
        std::string datagram = sealed[static_cast<size_t>(step.datagram)];
        unsigned int length = static_cast<unsigned int>(datagram.size());
        EXPECT_EQ(step.taken,
                  receiver->TransformIncoming(reinterpret_cast<unsigned char*>(&datagram[0]), &length));
        if (step.taken) {
            EXPECT_EQ("datagram " + std::to_string(step.datagram), datagram.substr(0, length));
        }
    }
    // The five are datagrams 1, 2, 36, 37 and 100. When 100 is offered again the highest counter
    // is 200 and its own is 101, so it is 99 behind; 150 carries 151, 49 behind and unseen, and is
    // taken.
    EXPECT_EQ(5, provider.ReplaysRefused());
    EXPECT_EQ(1, provider.UnauthenticRefused());

    provider.ReleaseConnectionSecurity(sender);
    provider.ReleaseConnectionSecurity(receiver);
    provider.ReleaseClientHandshake(client);
    provider.ReleaseServerObjects(issuer, server);
    EXPECT_EQ(0, provider.LiveObjects());
}

}  // namespace
}  // namespace testsupport
