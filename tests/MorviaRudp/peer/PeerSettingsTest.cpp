/*
 * Covers what a user can set on a peer: bans, security keys, security exceptions, connect
 * arguments, time-outs and the defaults its reliability layers read. Tests of settings that need
 * no running peer take a bare one from GetInstance() and give it back with DestroyInstance(). The
 * others use StartedPeer, plant a remote record with Add(), and touch that record only inside
 * runner.Run(), which executes on the update thread. The last test also swaps the global
 * allocation hook, so that settings change in the middle of a slot's set-up.
 */
#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "MorviaRudp/types/SecurityProviderInterface.h"
#include "tests/MorviaRudp/peer/PeerFixture.h"
#include "tests/support/TestSecurityProvider.h"

namespace MorviaRudp {
namespace {

using peertest::StartedPeer;
using Record = RudpPeer::RemoteSystemStruct;

TEST(PeerSettingsTest, BanTextsMatchWholeOrUpToAStar) {
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    struct Case {
        const char* banned;
        const char* address;
        bool expected;
    };
    const Case cases[] = {
        {"192.168.*", "192.168.1.7", true},   {"192.168.*", "192.168.", false},
        {"192.168.*", "10.0.0.1", false},     {"*", "1.2.3.4", true},
        {"192.168.1.7", "192.168.1.7", true}, {"192.168.1.7", "192.168.1.70", false},
        {"192.168.1.7", "192.168.1.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.banned) + " / " + c.address);
        // Entries pile up otherwise: the "*" of the fourth case would ban each later address and
        // break the cases that expect false.
        peer->ClearBanList();
        peer->AddToBanList(c.banned, 0);
        EXPECT_EQ(c.expected, peer->IsBanned(c.address));
    }
    peer->ClearBanList();
    EXPECT_FALSE(peer->IsBanned("1.2.3.4"));
    EXPECT_FALSE(peer->IsBanned(nullptr));

    peer->AddToBanList("1234567890123456", 0);  // 16 characters: ignored
    EXPECT_FALSE(peer->IsBanned("1234567890123456"));
    peer->AddToBanList("10.0.0.1", 0);
    peer->RemoveFromBanList("10.0.0.1");
    EXPECT_FALSE(peer->IsBanned("10.0.0.1"));
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerSettingsTest, TimedBanEndsAndARepeatedBanReplacesItsEnd) {
    RudpPeerInterface* peer = RudpPeerInterface::GetInstance();
    peer->AddToBanList("10.0.0.1", 60000);
    peer->AddToBanList("10.0.0.1", 1);  // replaces the minute, adds no entry
    // Taken after the second ban was added, so more than 2 ms from here is also more than the
    // ban's 1 ms. Had the 60000 ms entry survived beside it, the address would still be banned.
    const TimeMS start = GetTimeMS();
    EXPECT_TRUE(peertest::WaitUntil([&] { return GetTimeMS() - start > 2; }));
    EXPECT_FALSE(peer->IsBanned("10.0.0.1"));
    peer->AddToBanList("10.0.0.2", 60000);
    EXPECT_TRUE(peer->IsBanned("10.0.0.2"));
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerSettingsTest, SecurityNeedsAnInactivePeerAndAWorkingProvider) {
    using testsupport::TestSecurityProvider;
    const TestSecurityProvider::KeyPair mine = TestSecurityProvider::MakeKeyPair("mine");
    const TestSecurityProvider::KeyPair other = TestSecurityProvider::MakeKeyPair("other");
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    peertest::CapturingLogger logger;
    // The peer gets the address of a local, so it must be destroyed before the logger leaves
    // scope. The provider, used the same way, is declared before the started peer below and so
    // outlives it too.
    peer->SetLogger(&logger);
    EXPECT_FALSE(peer->InitializeSecurity(mine.publicKey.data(), mine.privateKey.data(), nullptr, true));
    TestSecurityProvider provider;
    // A public key that is not the private key's.
    EXPECT_FALSE(peer->InitializeSecurity(other.publicKey.data(), mine.privateKey.data(), &provider, false));
    // The provider was asked for a pair before the key mismatch showed; no live objects afterwards
    // means the failed attempt gave back what it had made.
    EXPECT_EQ(1, provider.ServerPairsMade());
    EXPECT_EQ(0, provider.LiveObjects());
    EXPECT_TRUE(
        logger.Contains("security: ServerEasyHandshake::Initialize() failed, error desc: the public "
                        "key is not the private key's"));
    EXPECT_TRUE(peer->InitializeSecurity(mine.publicKey.data(), mine.privateKey.data(), &provider, false));
    // A second call hands the first pair back.
    EXPECT_TRUE(peer->InitializeSecurity(mine.publicKey.data(), mine.privateKey.data(), &provider, true));
    // Two live objects are one pair. Had the second successful call kept the first pair as well,
    // there would be four.
    EXPECT_EQ(2, provider.LiveObjects());
    peer->DisableSecurity();
    EXPECT_EQ(0, provider.LiveObjects());
    RudpPeerInterface::DestroyInstance(peer);

    StartedPeer started;
    EXPECT_FALSE(
        started.peer->InitializeSecurity(mine.publicKey.data(), mine.privateKey.data(), &provider, false));
    // One pair for the mismatched keys and two for the successful calls make three. The call on
    // the started peer adds none, so it is refused before the provider is used.
    EXPECT_EQ(3, provider.ServerPairsMade());
}

TEST(PeerSettingsTest, SecurityExceptionsAreTextsWithAStar) {
    RudpPeer* peer = static_cast<RudpPeer*>(RudpPeerInterface::GetInstance());
    // In a printf-style call %n writes through a pointer argument, so this entry would do damage
    // if it were ever used as the format.
    peer->AddToSecurityExceptionList("10.%n.*");  // taken as text, never as a format
    peer->AddToSecurityExceptionList("192.168.1.7");
    EXPECT_TRUE(peer->IsInSecurityExceptionList("10.%n.3"));
    // The entry names no port, and the address matches whatever its port is, here 99.
    EXPECT_TRUE(peer->IsInSecurityExceptionList(SystemAddress("192.168.1.7", 99)));
    EXPECT_FALSE(peer->IsInSecurityExceptionList("192.168.1.70"));
    peer->RemoveFromSecurityExceptionList("192.168.1.7");
    EXPECT_FALSE(peer->IsInSecurityExceptionList("192.168.1.7"));
    EXPECT_TRUE(peer->IsInSecurityExceptionList("10.%n.3"));
    // Null names no entry and empties the list: the star entry, which outlived the removal above,
    // goes as well.
    peer->RemoveFromSecurityExceptionList(nullptr);
    EXPECT_FALSE(peer->IsInSecurityExceptionList("10.%n.3"));
    RudpPeerInterface::DestroyInstance(peer);
}

TEST(PeerSettingsTest, ConnectChecksItsArguments) {
    RudpPeerInterface* idle = RudpPeerInterface::GetInstance();
    EXPECT_EQ(CAR_INVALID_PARAMETER,
              idle->Connect("127.0.0.1", 1, nullptr, 0, nullptr, UNASSIGNED_RUDP_GUID, 0, 6, 1000, 0));
    RudpPeerInterface::DestroyInstance(idle);

    StartedPeer started;
    EXPECT_EQ(CAR_INVALID_PARAMETER,
              started.peer->Connect(nullptr, 1, nullptr, 0, nullptr, UNASSIGNED_RUDP_GUID, 0, 6, 1000, 0));
    EXPECT_EQ(CAR_INVALID_PARAMETER, started.peer->Connect("127.0.0.1", 1, nullptr, 0, nullptr,
                                                           UNASSIGNED_RUDP_GUID, 1, 6, 1000, 0));
    EXPECT_EQ(CAR_INVALID_PARAMETER,
              started.peer->ConnectWithSocket("127.0.0.1", 1, nullptr, 0, nullptr, nullptr,
                                              UNASSIGNED_RUDP_GUID, 6, 1000, 0));
    // A cancel with no queued attempt is consumed quietly.
    started.peer->CancelConnectionAttempt(AddressOrGUID(SystemAddress("127.0.0.5", 6000)));
    // The cancel is handled on the update thread; the state is read only after that thread has had
    // its turn.
    started.Settle();
    EXPECT_EQ(CS_NOT_CONNECTED,
              started.peer->GetConnectionState(AddressOrGUID(SystemAddress("127.0.0.5", 6000))));
}

TEST(PeerSettingsTest, PerConnectionSettingsAndPings) {
    StartedPeer started(2);
    const SystemAddress remote("127.0.0.5", 6000);
    Record* record = started.Add(remote, Record::CM_CONNECTED);
    ASSERT_NE(nullptr, record);

    started.peer->SetTimeoutTime(3000, remote);
    EXPECT_EQ(3000u, started.peer->GetTimeoutTime(remote));
    // The unassigned address stands for the peer's default, which the remote's own 3000 leaves at
    // 10000.
    EXPECT_EQ(10000u, started.peer->GetTimeoutTime(UNASSIGNED_SYSTEM_ADDRESS));
    // A new default also overwrites the 3000 set for the remote. An address with no record simply
    // reads the default.
    started.peer->SetTimeoutTime(4000, UNASSIGNED_SYSTEM_ADDRESS);
    EXPECT_EQ(4000u, started.peer->GetTimeoutTime(remote));
    EXPECT_EQ(4000u, started.peer->GetTimeoutTime(SystemAddress("127.0.0.6", 1)));
    EXPECT_EQ(576, started.peer->GetMTUSize(remote));

    started.runner.Run([&] {
        // 0xFFFF marks a sample as empty. Filling the whole history first removes anything the
        // update thread has already measured.
        for (auto& sample : record->pingHistory) {
            sample.pingTime = 0xFFFF;
        }
        record->pingHistory[0].pingTime = 10;
        // The write index names the next sample to fill, so the last ping is the one before it:
        // index 1 reads sample 0, which is 10.
        record->pingHistoryWriteIndex = 1;
    });
    EXPECT_EQ(10, started.peer->GetLastPing(AddressOrGUID(remote)));
    started.runner.Run([&] {
        record->pingHistory[1].pingTime = 20;
        record->pingHistory[2].pingTime = 31;
        record->pingHistoryWriteIndex = 3;
    });
    // Only filled samples count: 10 + 20 + 31 is 61, and 61 / 3 is 20 in whole numbers.
    EXPECT_EQ(20, started.peer->GetAveragePing(AddressOrGUID(remote)));
    EXPECT_EQ(31, started.peer->GetLastPing(AddressOrGUID(remote)));
    EXPECT_EQ(-1, started.peer->GetLastPing(AddressOrGUID(SystemAddress("127.0.0.6", 1))));

    RudpStatistics statistics;
    EXPECT_EQ(&statistics, started.peer->GetStatistics(remote, &statistics));
    // This overload goes by slot index. Slot 0 holds the remote; slot 1 exists in the table of two
    // but is free, so it yields nothing.
    EXPECT_TRUE(started.peer->GetStatistics(0u, &statistics));
    EXPECT_FALSE(started.peer->GetStatistics(1u, &statistics));
    DataStructures::List<SystemAddress> addresses;
    DataStructures::List<RudpGUID> guids;
    DataStructures::List<RudpStatistics> all;
    started.peer->GetStatisticsList(addresses, guids, all);
    ASSERT_EQ(1u, all.Size());
    EXPECT_EQ(remote, addresses[0]);
}

// A change that lands while the update thread sets a slot up (here from the
// allocation hook, as the slot's layer is built), and one made later, reach
// the layer: it reads the peer's defaults at each use and copies none.
RudpPeer* settingsPeer = nullptr;
std::atomic<bool> changeOnNextAllocation{false};
void* ChangingMalloc(size_t size, const char*, unsigned int) {
    // The exchange lets one allocation alone make the change. It clears the flag before the
    // setters run, so an allocation inside them passes straight through instead of recursing.
    if (changeOnNextAllocation.exchange(false)) {
        settingsPeer->SetUnreliableTimeout(1234);
        settingsPeer->SetSplitMessageProgressInterval(7);
        settingsPeer->SetTimeoutTime(4321, UNASSIGNED_SYSTEM_ADDRESS);
    }
    return std::malloc(size);
}

// The hook is set while no peer runs.
struct ChangingMallocInstalled {
    ChangingMallocInstalled() : old(GetMalloc_Ex()) { SetMalloc_Ex(&ChangingMalloc); }
    ~ChangingMallocInstalled() { SetMalloc_Ex(old); }
    MallocExFn old;
};

TEST(PeerSettingsTest, LayersReadThePeerDefaultsChangedAtAnyTime) {
    // Declared before the started peer, so it is destroyed after it and the old hook returns only
    // once that peer is gone.
    ChangingMallocInstalled installed;
    StartedPeer started(2);
    settingsPeer = started.peer;
    // Set after settingsPeer: a thread that sees the flag also sees the pointer.
    changeOnNextAllocation = true;
    Record* record = started.Add(SystemAddress("127.0.0.5", 6000), Record::CM_CONNECTED);
    ASSERT_NE(nullptr, record);
    // Proves the hook fired by the time the slot was ready, so the first check below is about a
    // change made during set-up.
    ASSERT_FALSE(changeOnNextAllocation.load());
    auto expectLayer = [&](uint32_t timeout, uint64_t unreliableUs, int interval) {
        started.runner.Run([&] {
            EXPECT_EQ(timeout, record->reliabilityLayer->GetTimeoutTime());
            EXPECT_EQ(unreliableUs, record->reliabilityLayer->GetUnreliableTimeoutUs());
            EXPECT_EQ(interval, record->reliabilityLayer->GetSplitMessageProgressInterval());
        });
    };
    // The setter takes milliseconds and the layer answers in microseconds: 1234 becomes 1234000.
    expectLayer(4321, 1234000, 7);
    started.peer->SetUnreliableTimeout(50);
    started.peer->SetSplitMessageProgressInterval(0);
    started.peer->SetTimeoutTime(999, UNASSIGNED_SYSTEM_ADDRESS);
    expectLayer(999, 50000, 0);
    // A time-out of its own holds until the next default.
    started.peer->SetTimeoutTime(2000, record->systemAddress);
    expectLayer(2000, 50000, 0);
    started.peer->SetTimeoutTime(3000, UNASSIGNED_SYSTEM_ADDRESS);
    expectLayer(3000, 50000, 0);
}

}  // namespace
}  // namespace MorviaRudp
