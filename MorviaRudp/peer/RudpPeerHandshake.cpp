// Opening a connection: queued attempts with their MTU probes, the two
// unconnected exchanges on both sides, and the refusals.
#include <cerrno>
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/peer/SecurityFields.h"
#include "MorviaRudp/reliability/WireFormat.h"
#include "MorviaRudp/types/MessageIdentifiers.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {
namespace {

// Largest size first. ProbeConnectionAttempts picks an entry with an index from 0 to 2 and splits
// the attempt's sends into thirds, so a fourth size would also need the clamps to 2 and the
// divisions by 3 changed there.
constexpr int MTU_SIZES[] = {1000, 800, datagram::MINIMUM_MTU_SIZE};
constexpr int LARGEST_REPORTED_MTU = 1000;
// The width of the id field on the wire. OnOpenConnectionRequest1 reads exactly this many bytes
// after the flag bit, so peers built with another value could not connect.
constexpr unsigned SECURITY_ID_BYTES = 64;
// A send that takes longer than this, not one that takes exactly this long, makes the attempt skip
// the remaining larger sizes.
constexpr Time SLOW_PROBE_SEND_MS = 100;
// With one more than this many probes the attempt counter would wrap.
constexpr unsigned MAX_ATTEMPT_COUNT = 254;

// The const_cast only satisfies the stream's constructor. The handlers use the result for reading
// alone, and that must stay so, because the bytes belong to a datagram that was handed over as
// const.
BitStream ReadOnly(const char* data, int length) {
    return BitStream(reinterpret_cast<unsigned char*>(const_cast<char*>(data)), static_cast<uint32_t>(length),
                     false);
}

// Both peers log this half of the id as eight hex digits, so that one exchange can be followed
// through two logs. For example, 0x1122334455667788 is logged as 55667788.
unsigned Low32(uint64_t handshakeId) {
    return static_cast<unsigned>(handshakeId & 0xFFFFFFFFu);
}

// The offline messages read here begin with the message id byte and the fixed offline data. The
// protocol mismatch reply has a version byte in between, so this skip would stop one byte short
// there; OnReceivedRefusal does its own.
void SkipOfflineHeader(BitStream& in) {
    in.IgnoreBytes(1 + OFFLINE_MESSAGE_DATA_ID_LENGTH);
}

// The 64-byte id that peers must share to connect: the provider's id text,
// zero-filled, or zeros without a provider.
void PrepareSecurityIDBuffer(unsigned char* buffer, const SecurityProviderInterface* provider) {
    // The buffer is cleared first because the copy below covers only the characters the id has.
    // Both peers compare all 64 bytes, so leftover stack bytes after a short id would make equal
    // ids differ.
    std::memset(buffer, 0, SECURITY_ID_BYTES);
    const char* id = provider != nullptr ? provider->GetSecurityId() : nullptr;
    if (id != nullptr) {
        // The first 64 characters, without a terminator when there are more.
        std::memcpy(buffer, id, strnlen(id, SECURITY_ID_BYTES));
    }
}

// Compares every byte, whatever the first difference.
bool SameBytes(const unsigned char* a, const unsigned char* b, unsigned length) {
    unsigned char difference = 0;
    // Each XOR gives zero only for equal bytes, and the OR keeps every bit that ever differed.
    // There is deliberately no early exit. A length of zero counts as equal.
    for (unsigned i = 0; i < length; ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

bool AllZero(const unsigned char* bytes, unsigned length) {
    unsigned char any = 0;
    for (unsigned i = 0; i < length; ++i) {
        any |= bytes[i];
    }
    return any == 0;
}

// The id is optional: a presence bit comes first, then 64 bits. An absent or cut id becomes 0,
// which is harmless to the exchange because the handlers only log the id and echo it back.
uint64_t ReadHandshakeId(BitStream& in) {
    bool present = false;
    uint64_t id = 0;
    if (in.Read(present) && present && !in.Read(id)) {
        id = 0;
    }
    return id;
}

}  // namespace

// Checks the target, builds a complete attempt and puts it in the queue; nothing is sent here.
// CAR_STARTED means only that ProbeConnectionAttempts will pick the attempt up, and the outcome
// arrives later as a queued packet or a connection. Everything costly, including the client
// handshake, is done before the queue's lock is taken.
ConnectionAttemptResult RudpPeer::SendConnectionRequest(const char* host, unsigned short port,
                                                        const char* password, int passwordLength,
                                                        PublicKey* publicKey, RudpGUID expectedGuid,
                                                        unsigned socketIndex, unsigned extraData,
                                                        unsigned attemptCount, unsigned timeBetweenAttemptsMs,
                                                        unsigned timeoutMs, RudpSocket2* socket) {
    // Caller's thread: refuses a target the table already holds (a scan of
    // isActive and systemAddress, no lock).
    updateThreadRole.AssertReadOnly();
    if (host == nullptr) {
        return CAR_INVALID_PARAMETER;
    }
    // Without a socket of its own the attempt depends on socketIndex, so the index is checked here
    // and the host is resolved for the IP version that socket is bound to. With a socket passed
    // in, the index is not looked at.
    if (socket == nullptr) {
        if (socketIndex >= socketList.Size()) {
            return CAR_INVALID_PARAMETER;
        }
        SystemAddress target;
        if (!target.FromStringExplicitPort(host, port,
                                           socketList[socketIndex]->GetBoundAddress().GetIPVersion())) {
            return CAR_CANNOT_RESOLVE;
        }
        if (target != UNASSIGNED_SYSTEM_ADDRESS &&
            GetRemoteSystemFromSystemAddress(target, false, true) != nullptr) {
            return CAR_ALREADY_CONNECTED;
        }
    }

    SystemAddress target;
    if (!target.FromStringExplicitPort(host, port)) {
        target = UNASSIGNED_SYSTEM_ADDRESS;
    }
    if (target != UNASSIGNED_SYSTEM_ADDRESS &&
        GetRemoteSystemFromSystemAddress(target, false, true) != nullptr) {
        return CAR_ALREADY_CONNECTED;
    }

    RequestedConnectionStruct* attempt = peermemory::New<RequestedConnectionStruct>(__FILE__, __LINE__);
    if (attempt == nullptr) {
        return CAR_INVALID_PARAMETER;
    }
    attempt->systemAddress = target;
    // The probe loop waits until this time is strictly in the past, so the first probe goes out
    // once the clock has moved on by at least a millisecond.
    attempt->nextRequestTime = AttemptNowMs(GetTimeMS());
    attempt->requestsMade = 0;
    attempt->extraData = extraData;
    attempt->socketIndex = socketIndex;
    // The loop gives up when the number of requests made equals this count plus one. A requested
    // count of 300 is stored as 254, so the loop ends at 255, the largest value an unsigned char
    // counter can reach.
    attempt->sendConnectionAttemptCount = attemptCount > MAX_ATTEMPT_COUNT ? MAX_ATTEMPT_COUNT : attemptCount;
    attempt->timeBetweenAttemptsMS = timeBetweenAttemptsMs;
    attempt->timeoutTime = timeoutMs;
    attempt->socket = socket;
    // Only attempts with this action report a failure from the probe loop or react to a refusal in
    // OnReceivedRefusal.
    attempt->action = 1;
    if (password != nullptr && passwordLength > 0) {
        // The length is kept in one unsigned char, so a longer password is cut: with 300 bytes
        // given, the first 255 are stored and later sent.
        const int length = passwordLength > 255 ? 255 : passwordLength;
        std::memcpy(attempt->outgoingPassword, password, static_cast<size_t>(length));
        attempt->outgoingPasswordLength = static_cast<unsigned char>(length);
    }
    attempt->expectedGuid = expectedGuid;
    // The buffers are allocated even when the caller passes no key, and a failed allocation is not
    // reported here. GenerateConnectionRequestChallenge looks for missing buffers, and only when
    // the attempt really uses security.
    if (securityProvider != nullptr) {
        const unsigned challengeLength = securityProvider->GetChallengeLength();
        const unsigned keyLength = securityProvider->GetPublicKeyLength();
        if (challengeLength > 0) {
            attempt->challenge = peermemory::NewZeroedBytes(challengeLength, __FILE__, __LINE__);
        }
        if (keyLength > 0) {
            attempt->remotePublicKey = peermemory::NewZeroedBytes(keyLength, __FILE__, __LINE__);
        }
    }

    // This must run before the attempt is queued: from then on a reply may match it, and
    // CheckReply1Security decides by the handshake and mode that are set here.
    if (!GenerateConnectionRequestChallenge(attempt, publicKey)) {
        FreeRequestedConnection(attempt);
        return CAR_SECURITY_FAILED;
    }

    bool inProgress = false;
    {
        // The search and the push share one lock, so two threads asking for the same target cannot
        // both queue an attempt. The loser's finished attempt is freed after the lock has been
        // released.
        SimpleMutexGuard guard(requestedConnectionQueueMutex);
        for (unsigned i = 0; i < requestedConnectionQueue.Size() && !inProgress; ++i) {
            inProgress = requestedConnectionQueue[i]->systemAddress == target;
        }
        if (!inProgress) {
            requestedConnectionQueue.Push(attempt, __FILE__, __LINE__);
        }
    }
    if (inProgress) {
        FreeRequestedConnection(attempt);
        return CAR_ALREADY_IN_PROGRESS;
    }
    return CAR_STARTED;
}

// Sets up the client side of the security exchange for one attempt. It returns true with no
// handshake when no key or no security mode is given, and false only when security was asked for
// and could not be prepared. A handshake is handed to the attempt only after every step has
// succeeded, so a non-null clientHandshake means that the attempt insists on security.
bool RudpPeer::GenerateConnectionRequestChallenge(RequestedConnectionStruct* attempt, PublicKey* publicKey) {
    attempt->securityProvider = nullptr;
    attempt->clientHandshake = nullptr;
    attempt->publicKeyMode = PKM_NO_SECURITY;
    if (publicKey == nullptr) {
        return true;
    }
    // The mode is copied and compared with the three secured modes. Any other value leaves the
    // attempt at PKM_NO_SECURITY, as set above.
    const int mode = publicKey->publicKeyMode;
    if (mode != PKM_ACCEPT_ANY_PUBLIC_KEY && mode != PKM_KNOWN_SERVER_KEY && mode != PKM_TWO_WAY_IDENTITY) {
        return true;
    }
    // The first reason found wins, and the later tests rely on the earlier ones: the provider's
    // lengths are asked for only once the provider is known to exist.
    const char* failure = nullptr;
    if (securityProvider == nullptr) {
        failure = "no security provider is set";
    } else if (mode == PKM_TWO_WAY_IDENTITY &&
               (publicKey->remoteServerPublicKey == nullptr || publicKey->myPublicKey == nullptr ||
                publicKey->myPrivateKey == nullptr)) {
        failure = "the server key and the own key pair are needed";
    } else if (mode == PKM_KNOWN_SERVER_KEY && publicKey->remoteServerPublicKey == nullptr) {
        failure = "the server key is needed";
    } else if ((securityProvider->GetChallengeLength() > 0 && attempt->challenge == nullptr) ||
               (securityProvider->GetPublicKeyLength() > 0 && attempt->remotePublicKey == nullptr)) {
        failure = "out of memory";
    }
    ClientHandshake* handshake = nullptr;
    if (failure == nullptr) {
        handshake = securityProvider->CreateClientHandshake();
        if (handshake == nullptr) {
            failure = "the provider made no client handshake";
        }
    }
    if (failure != nullptr) {
        securityLogger.Error("ClientEasyHandshake initalization failed, error desc: %s", failure);
        return false;
    }
    attempt->securityProvider = securityProvider;
    const unsigned keyLength = securityProvider->GetPublicKeyLength();
    // Without the server's key neither Initialize nor GenerateChallenge can run yet. The key
    // buffer is left zeroed as the mark for "no key taken", and CheckReply1Security completes both
    // steps when the first reply brings a key.
    if (mode == PKM_ACCEPT_ANY_PUBLIC_KEY) {
        // The key comes with the first reply.
        if (keyLength > 0) {
            std::memset(attempt->remotePublicKey, 0, keyLength);
        }
        attempt->clientHandshake = handshake;
        attempt->publicKeyMode = mode;
        return true;
    }
    if (keyLength > 0) {
        std::memcpy(attempt->remotePublicKey, publicKey->remoteServerPublicKey, keyLength);
    }
    // The order matters: the handshake is bound to the server key first, then given the own key
    // pair if the mode is two-way, and only then asked for the challenge. The && chain stops at
    // the first failure, so the error description logged below belongs to that step.
    const bool ready = handshake->Initialize(attempt->remotePublicKey) &&
                       (mode != PKM_TWO_WAY_IDENTITY ||
                        handshake->SetIdentity(publicKey->myPublicKey, publicKey->myPrivateKey)) &&
                       handshake->GenerateChallenge(attempt->challenge);
    if (!ready) {
        securityLogger.Error("ClientEasyHandshake initalization failed, error desc: %s",
                             handshake->GetErrorDescription());
        // The attempt does not hold this handshake yet, so freeing the attempt would not reach it.
        // It goes back to its provider here, after its error text has been logged.
        securityProvider->ReleaseClientHandshake(handshake);
        return false;
    }
    attempt->clientHandshake = handshake;
    attempt->publicKeyMode = mode;
    return true;
}

// Finds the queued attempt that a reply or refusal belongs to. The callers hold
// requestedConnectionQueueMutex. The sender's address matches first, reported as 1; the expected
// guid, reported as 2, covers a peer that answers from another address, but only on the LAN. Both
// tests run entry by entry, so a guid match early in the queue wins over an address match further
// back.
RudpPeer::RequestedConnectionStruct* RudpPeer::MatchingAttempt(const SystemAddress& sender, RudpGUID guid,
                                                               int* how) {
    for (unsigned i = 0; i < requestedConnectionQueue.Size(); ++i) {
        RequestedConnectionStruct* attempt = requestedConnectionQueue[i];
        if (attempt->systemAddress == sender) {
            *how = 1;
            return attempt;
        }
        // An attempt with no expected guid must not match here, or a reply that carries the
        // unassigned guid would fit every such attempt.
        if (attempt->expectedGuid != UNASSIGNED_RUDP_GUID && attempt->expectedGuid == guid &&
            sender.IsLANAddress()) {
            *how = 2;
            return attempt;
        }
    }
    *how = 0;
    return nullptr;
}

// Takes the attempt out by turning the queue round once: each entry is popped and all but the
// wanted one are pushed back, so the others keep their order. The caller holds the queue's lock
// and still owns the attempt afterwards. An attempt that is not queued changes nothing.
void RudpPeer::RemoveAttempt(RequestedConnectionStruct* attempt) {
    // The size is taken once, before the loop, because the pushes keep refilling the queue;
    // testing the live size would not count one full turn.
    const unsigned size = requestedConnectionQueue.Size();
    for (unsigned i = 0; i < size; ++i) {
        RequestedConnectionStruct* queued = requestedConnectionQueue.Pop();
        if (queued != attempt) {
            requestedConnectionQueue.Push(queued, __FILE__, __LINE__);
        }
    }
}

Time RudpPeer::AttemptNowMs(Time libraryMs) const {
    // The pointer is copied so that the test and the call use the same value, even if the clock is
    // replaced in between.
    const AttemptClock clock = connectionAttemptClock;
    return clock != nullptr ? clock() : libraryMs;
}

// Sends at most one probe for each due attempt in a pass and drops attempts that are used up. For
// a count of 6 there are seven probes: requestsMade 0 and 1 use 1000, 2 and 3 use 800, and 4 to 6
// use the smallest size. The size that gets through is what the responder measures and reports
// back.
void RudpPeer::ProbeConnectionAttempts(Time nowMs) {
    // The queue is let go while an attempt is sent or given up: sending and
    // queueing the failure take other locks.
    SimpleMutexGuard guard(requestedConnectionQueueMutex);
    unsigned position = 0;
    while (position < requestedConnectionQueue.Size()) {
        RequestedConnectionStruct* attempt = requestedConnectionQueue[position];
        if (attempt->nextRequestTime >= nowMs) {
            ++position;
            continue;
        }
        const unsigned count = attempt->sendConnectionAttemptCount;
        const bool assigned = attempt->systemAddress != UNASSIGNED_SYSTEM_ADDRESS;
        // The test comes before the send, so an attempt makes count + 1 probes, and the last one
        // also gets its waiting time before the attempt fails. An attempt without an address
        // cannot be probed and is dropped without a packet, since there is no address to report.
        if (!assigned || attempt->requestsMade == count + 1) {
            // The attempt leaves the queue before the lock is released, so that no handler can
            // match it while it is being reported and freed.
            RemoveAttempt(attempt);
            guard.Unlock();
            peermemory::FreeBytes(attempt->data, __FILE__, __LINE__);
            attempt->data = nullptr;
            if (assigned && attempt->action == 1) {
                const unsigned char failed = ID_FAILED_CONNECTION_ATTEMPT;
                QueueOfflinePacket(&failed, 1, attempt->systemAddress, UNASSIGNED_RUDP_GUID, attempt);
            }
            FreeRequestedConnection(attempt);
            // The guard takes the queue back for the loop's next test; a guard
            // per pass cannot serve, as that test reads the queue.
            guard.Lock();
            // The position stays as it is: the removal kept the order, so the next attempt now
            // stands in this place and advancing would skip it.
            continue;
        }
        guard.Unlock();

        const LogText addressText = AddressForLog(logger, attempt->systemAddress);
        int mtuIndex = 2;
        // With fewer than three attempts count / 3 would be zero and the division below would
        // fail, so such an attempt starts and stays at the smallest size. The clamp is for the
        // sends left over by the division: for a count of 6, requestsMade 6 gives 3 and becomes 2.
        if (count >= 3) {
            mtuIndex = static_cast<int>(attempt->requestsMade / (count / 3));
            if (mtuIndex > 2) {
                mtuIndex = 2;
            }
        } else {
            logger.Warning("Bad sendConnectionAttemptCount, systemAddress: %s, guid: %s, requestsMade: %d",
                           addressText.text, GuidForLog(logger, attempt->expectedGuid).text,
                           static_cast<int>(attempt->requestsMade));
        }
        // The counter and the next time are set before the send, because the result below may
        // overwrite both to change size early.
        ++attempt->requestsMade;
        attempt->nextRequestTime = nowMs + attempt->timeBetweenAttemptsMS;

        ++handshakeCounter;
        // Adding a running counter to the own guid gives every probe its own id. The responder
        // echoes it in its first reply and it travels on through request 2 and reply 2, so log
        // lines can be traced back to the probe that led to them.
        const uint64_t handshakeId = myGuid.value + handshakeCounter;
        const int mtu = MTU_SIZES[mtuIndex];
        BitStream probe(static_cast<uint32_t>(mtu - datagram::UDP_HEADER_SIZE));
        probe.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_1));
        probe.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
        probe.Write(static_cast<uint8_t>(RUDP_PROTOCOL_VERSION));
        probe.Write1();
        unsigned char securityId[SECURITY_ID_BYTES];
        PrepareSecurityIDBuffer(securityId, securityProvider);
        probe.WriteAlignedBytes(securityId, SECURITY_ID_BYTES);
        probe.Write1();
        probe.Write(handshakeId);
        // The padding is the actual test: together with the UDP header the datagram is exactly the
        // chosen MTU. The responder adds the header size to the length it received, so a probe for
        // 800 is reported back as 800.
        probe.PadWithZeroToByteLength(static_cast<uint32_t>(mtu - datagram::UDP_HEADER_SIZE));

        RudpSocket2* socket = attempt->socket;
        if (socket == nullptr && attempt->socketIndex < socketList.Size()) {
            socket = socketList[attempt->socketIndex];
        }
        if (socket != nullptr) {
            SystemAddress target = attempt->systemAddress;
            // A copy is adjusted to the socket's IP version. The attempt keeps its own address,
            // which MatchingAttempt compares with the sender of a reply.
            target.FixForIPVersion(socket->GetBoundAddress());
            const Time sendStart = AttemptNowMs(GetTime());
            // Cleared first, so that an EMSGSIZE left by some earlier call is not taken for the
            // result of this send.
            errno = 0;
            const int result = SendRaw(socket, reinterpret_cast<const char*>(probe.GetData()),
                                       static_cast<int>(probe.GetNumberOfBytesUsed()), target, 0, true);
            const bool tooLong = result < 0 && errno == EMSGSIZE;
            if (tooLong) {
                // Jumps to the first request of the next smaller size instead of repeating one
                // that does not fit. With a count of 6, a refused probe at index 0 sets
                // requestsMade to 2, which selects 800. The time is set to now, so a later pass
                // sends it without the usual wait.
                attempt->requestsMade = static_cast<unsigned char>((count / 3) * (mtuIndex + 1));
                attempt->nextRequestTime = nowMs;
                logger.Info(
                    "Message too long: ID_OPEN_CONNECTION_REQUEST_1 to %s with MTU size %d, "
                    "handshakeId: %08x",
                    addressText.text, mtu, Low32(handshakeId));
            } else {
                logger.Info("Sent ID_OPEN_CONNECTION_REQUEST_1 to %s with MTU size %d, handshakeId: %08x",
                            addressText.text, mtu, Low32(handshakeId));
                if (AttemptNowMs(GetTime()) - sendStart > SLOW_PROBE_SEND_MS) {
                    // The number of requests at which the smallest size begins: 4 for a count of
                    // 6. If the slow probe was a larger one, the attempt goes straight there. If
                    // it was already in that last stretch, the counter is set to count + 1, and
                    // the attempt is given up when its next time comes.
                    const unsigned smallest = (count / 3) * 2;
                    if (attempt->requestsMade < smallest) {
                        attempt->requestsMade = static_cast<unsigned char>(smallest);
                        attempt->nextRequestTime = nowMs;
                    } else {
                        attempt->requestsMade = static_cast<unsigned char>(count + 1);
                    }
                }
            }
        }
        // Taken back through the guard for the loop's test, as above.
        guard.Lock();
        ++position;
    }
}

// The responder's side of the first exchange. It makes no connection record: it only checks that
// the two peers fit, measures the datagram and answers. The record waits for request 2, which must
// bring back the cookie from this reply when security is on.
void RudpPeer::OnOpenConnectionRequest1(const SystemAddress& sender, const char* data, int length,
                                        RudpSocket2* socket) {
    BitStream in = ReadOnly(data, length);
    SkipOfflineHeader(in);
    uint8_t version = 0;
    in.Read(version);
    unsigned char theirId[SECURITY_ID_BYTES] = {};
    bool hasId = false;
    // A request with the flag unset, or with the id cut short, is compared as if its id were all
    // zeros. The reset is needed because a failed read may have filled part of the buffer.
    if (in.Read(hasId) && hasId && !in.ReadAlignedBytes(theirId, SECURITY_ID_BYTES)) {
        std::memset(theirId, 0, sizeof theirId);
    }
    unsigned char ownId[SECURITY_ID_BYTES];
    PrepareSecurityIDBuffer(ownId, securityProvider);
    const bool compatible =
        version == RUDP_PROTOCOL_VERSION && std::memcmp(theirId, ownId, SECURITY_ID_BYTES) == 0;
    // Read before the verdict, so that the log line for a rejected request carries its id too.
    const uint64_t handshakeId = ReadHandshakeId(in);

    const LogText addressText = AddressForLog(logger, sender);
    logger.Info("Received ID_OPEN_CONNECTION_REQUEST_1 from %s, handshakeId: %08x", addressText.text,
                Low32(handshakeId));

    if (!compatible) {
        logger.Warning("Incompatible protocol version, ID_OPEN_CONNECTION_REQUEST_1 from %s",
                       addressText.text);
        BitStream mismatch(26);
        // The version stands directly after the message id, before the offline data, unlike in the
        // other replies. That makes 1 + 1 + 16 + 8 = 26 bytes, and OnReceivedRefusal skips 18 of
        // them to reach the guid.
        mismatch.Write(static_cast<uint8_t>(ID_PROTOCOL_MISMATCH));
        mismatch.Write(static_cast<uint8_t>(RUDP_PROTOCOL_VERSION));
        mismatch.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
        mismatch.Write(myGuid);
        SendRaw(socket, reinterpret_cast<const char*>(mismatch.GetData()),
                static_cast<int>(mismatch.GetNumberOfBytesUsed()), sender);
        return;
    }

    // The plugins see this datagram only after the version and id have been found to match. The
    // length is passed in bits, hence the factor of 8.
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnDirectSocketReceive(data, static_cast<uint32_t>(length) * 8, sender);
    }
    BitStream reply(64);
    reply.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_1));
    reply.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply.Write(myGuid);
    const bool secured = SecurityIsOn();
    reply.Write(static_cast<uint8_t>(secured ? 1 : 0));
    // The cookie and the key are present only when the byte before them is 1.
    // OnOpenConnectionReply1 reads the fields in this order and needs the same key length from its
    // own provider to find the MTU behind them.
    if (secured) {
        reply.Write(cookieIssuer->GenerateCookie(sender));
        securityfields::Write(reply, myPublicKey, securityProvider->GetPublicKeyLength());
    }
    // The received length plus the header gives the MTU the probe was made for, capped at 1000. A
    // probe for 1000 stays below 1001 and is reported unchanged, while any larger datagram is
    // reported as 1000. The cap also keeps the value within 16 bits.
    const int probeMtu = length + datagram::UDP_HEADER_SIZE;
    reply.Write(
        static_cast<uint16_t>(probeMtu >= LARGEST_REPORTED_MTU + 1 ? LARGEST_REPORTED_MTU : probeMtu));
    reply.Write1();
    reply.Write(handshakeId);
    SendRaw(socket, reinterpret_cast<const char*>(reply.GetData()),
            static_cast<int>(reply.GetNumberOfBytesUsed()), sender, 0, true);
    logger.Info("Sent ID_OPEN_CONNECTION_REPLY_1 to %s, size %d, handshakeId: %08x", addressText.text,
                static_cast<int>(reply.GetNumberOfBytesUsed()), Low32(handshakeId));
}

// Decides whether the attempt may go on after the first reply and, if so, appends the security
// part of request 2. The caller holds the queue's lock, because the attempt's key and challenge
// may change here. If the server offers no security, nothing is appended, which is what
// ReadRequest2 expects on an unsecured responder.
RudpPeer::Reply1Outcome RudpPeer::CheckReply1Security(RequestedConnectionStruct* attempt, bool offersSecurity,
                                                      const unsigned char* serverKey, unsigned keyLength,
                                                      BitStream& request) {
    // An attempt that was set up with a handshake never falls back to a plain connection just
    // because the reply says that security is off.
    if (!offersSecurity) {
        return attempt->clientHandshake != nullptr ? Reply1Outcome::REMOTE_LACKS_SECURITY
                                                   : Reply1Outcome::PROCEED;
    }
    ClientHandshake* handshake = attempt->clientHandshake;
    // Accepting any key takes the first reply's; later replies of the
    // attempt must carry the same one, so that every second request
    // carries the one challenge the responder answered first.
    const bool keyKnown =
        attempt->publicKeyMode != PKM_ACCEPT_ANY_PUBLIC_KEY || !AllZero(attempt->remotePublicKey, keyLength);
    // With a known key the challenge already exists, either from the start or from an earlier
    // reply, so here the key is only compared and the stored challenge is sent again.
    if (handshake != nullptr && keyKnown) {
        if (!SameBytes(serverKey, attempt->remotePublicKey, keyLength)) {
            return Reply1Outcome::KEY_MISMATCH;
        }
    } else if (handshake != nullptr) {
        if (keyLength > 0) {
            std::memcpy(attempt->remotePublicKey, serverKey, keyLength);
        }
        // The two results are kept apart because they lead to different outcomes: a failed
        // Initialize is logged with the handshake's error text, while a failed challenge is logged
        // as a bad key from the server.
        const bool initialized = handshake->Initialize(attempt->remotePublicKey);
        const bool challenged = initialized && handshake->GenerateChallenge(attempt->challenge);
        if (!challenged && keyLength > 0) {
            // The next reply tries again.
            std::memset(attempt->remotePublicKey, 0, keyLength);
        }
        if (!initialized) {
            return Reply1Outcome::HANDSHAKE_FAILED;
        }
        if (!challenged) {
            return Reply1Outcome::BAD_KEY;
        }
    }
    // The flag is written even without a handshake. The responder then decides whether it admits
    // this sender without security, through its exception list.
    if (handshake != nullptr) {
        request.Write(static_cast<uint8_t>(1));
        securityfields::Write(request, attempt->challenge, attempt->securityProvider->GetChallengeLength());
    } else {
        request.Write(static_cast<uint8_t>(0));
    }
    return Reply1Outcome::PROCEED;
}

// The initiator's side of the first exchange: it turns reply 1 into request 2. The cookie, the MTU
// and the handshake id pass straight through, and the attempt adds its security part and the
// address it is connecting to. Each reply that matches is answered, so several probes that got
// through lead to several copies of request 2; the responder recognises the repeats in
// AnswerKnownSender.
void RudpPeer::OnOpenConnectionReply1(const SystemAddress& sender, const char* data, int length,
                                      RudpSocket2* socket) {
    for (unsigned i = 0; i < reliabilityPluginList.Size(); ++i) {
        reliabilityPluginList[i]->OnDirectSocketReceive(data, static_cast<uint32_t>(length) * 8, sender);
    }
    BitStream in = ReadOnly(data, length);
    SkipOfflineHeader(in);
    RudpGUID serverGuid;
    in.Read(serverGuid);
    uint8_t offersSecurity = 0;
    in.Read(offersSecurity);
    uint32_t cookie = 0;
    // The key's length is our provider's; without one, nothing after the
    // security byte can be read.
    const unsigned keyLength = securityProvider != nullptr ? securityProvider->GetPublicKeyLength() : 0;
    peermemory::ScopedBytes serverKey(keyLength, __FILE__, __LINE__);
    bool readable = true;
    if (offersSecurity != 0) {
        readable = securityProvider != nullptr && serverKey.Allocated() && in.Read(cookie) &&
                   securityfields::Read(in, serverKey.Get(), keyLength);
    }
    uint16_t mtu = 0;
    // Once one field is missing, the position of those after it is unknown, so neither the MTU nor
    // the handshake id is read from there.
    readable = readable && in.Read(mtu);
    const uint64_t handshakeId = readable ? ReadHandshakeId(in) : 0;
    const LogText addressText = AddressForLog(logger, sender);
    if (!readable) {
        logger.Warning("Received invalid ID_OPEN_CONNECTION_REPLY_1 from %s, ID: %s, handshakeId: %08x",
                       addressText.text, GuidForLog(logger, serverGuid).text, Low32(handshakeId));
        return;
    }
    logger.Info("Received ID_OPEN_CONNECTION_REPLY_1 from %s, ID: %s, handshakeId: %08x", addressText.text,
                GuidForLog(logger, serverGuid).text, Low32(handshakeId));

    BitStream request(64);
    request.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REQUEST_2));
    request.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    // The cookie comes directly after the header, ahead of the part that CheckReply1Security
    // appends, because ReadRequest2 reads it first.
    if (offersSecurity != 0) {
        request.Write(cookie);
    }

    // Held from the lookup until the last read of the attempt for the request. The send itself is
    // done after the release, so the socket never holds up the queue.
    SimpleMutexGuard guard(requestedConnectionQueueMutex);
    int how = 0;
    RequestedConnectionStruct* attempt = MatchingAttempt(sender, serverGuid, &how);
    if (attempt == nullptr) {
        return;
    }
    logger.Info("Incoming ID_OPEN_CONNECTION_REPLY_1 matching result: %d", how);
    // Copied while the lock is held, because the branches that report a failure run after it has
    // been released.
    const SystemAddress target = attempt->systemAddress;
    const Reply1Outcome outcome =
        CheckReply1Security(attempt, offersSecurity != 0, serverKey.Get(), keyLength, request);
    if (outcome != Reply1Outcome::PROCEED) {
        ClientHandshake* const handshake = attempt->clientHandshake;
        guard.Unlock();
        switch (outcome) {
            case Reply1Outcome::REMOTE_LACKS_SECURITY: {
                const unsigned char lacks = ID_REMOTE_LACKS_SECURITY;
                QueueOfflinePacket(&lacks, 1, target, serverGuid, attempt);
                break;
            }
            case Reply1Outcome::KEY_MISMATCH: {
                const unsigned char mismatch = ID_SERVER_KEY_MISMATCH;
                QueueOfflinePacket(&mismatch, 1, target, serverGuid, attempt);
                securityLogger.Warning(
                    "Expected public key does not match what was sent by server (from %s, ID: %s)",
                    AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, serverGuid).text);
                break;
            }
            // This outcome and the bad key are only logged; no packet is queued for the
            // application, and a later reply can try the handshake again.
            case Reply1Outcome::HANDSHAKE_FAILED:
                securityLogger.Error("ClientEasyHandshake initalization failed, error desc: %s",
                                     handshake->GetErrorDescription());
                break;
            case Reply1Outcome::BAD_KEY:
                securityLogger.Warning(
                    "Server passed a bad public key with PKM_ACCEPT_ANY_PUBLIC_KEY (from %s, ID: %s)",
                    AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, serverGuid).text);
                break;
            case Reply1Outcome::PROCEED:
                break;
        }
        return;
    }
    // The responder reads this as bindingAddress: the address under which this peer reaches it.
    // The fields from here on must keep the order of the reads in ReadRequest2.
    request.Write(attempt->systemAddress);
    request.Write(mtu);
    request.Write(GetMyGUID());
    request.Write1();
    request.Write(handshakeId);
    guard.Unlock();

    SendRaw(socket, reinterpret_cast<const char*>(request.GetData()),
            static_cast<int>(request.GetNumberOfBytesUsed()), sender);
    logger.Info("Sent ID_OPEN_CONNECTION_REQUEST_2 to %s, ID: %s, handshakeId: %08x", addressText.text,
                GuidForLog(logger, serverGuid).text, Low32(handshakeId));
}

// The responder's side of the second exchange. The order of the steps is the policy: a request
// that cannot be read or that fails security gets no answer at all, a sender already in the table
// gets a repeat or a refusal, and only then is a new record made.
void RudpPeer::OnOpenConnectionRequest2(const SystemAddress& sender, const char* data, int length,
                                        RudpSocket2* socket) {
    BitStream in = ReadOnly(data, length);
    SkipOfflineHeader(in);
    const bool secured = SecurityIsOn();
    const unsigned challengeLength = secured ? securityProvider->GetChallengeLength() : 0;
    peermemory::ScopedBytes challenge(challengeLength, __FILE__, __LINE__);
    Request2 request;
    request.addressText = AddressForLog(logger, sender);
    if (!ReadRequest2(in, secured, challenge, challengeLength, &request)) {
        logger.Warning("Received invalid ID_OPEN_CONNECTION_REQUEST_2 from %s, ID: %s, handshakeId: %08x",
                       request.addressText.text, GuidForLog(logger, request.guid).text,
                       Low32(request.handshakeId));
        return;
    }
    logger.Info("Received ID_OPEN_CONNECTION_REQUEST_2 from %s, ID: %s, handshakeId: %08x",
                request.addressText.text, GuidForLog(logger, request.guid).text, Low32(request.handshakeId));
    bool secureRequired = false;
    if (secured && !Request2PassesSecurity(sender, request, &secureRequired)) {
        return;
    }
    if (AnswerKnownSender(sender, request, socket)) {
        return;
    }
    // When incoming connections are not allowed, the record is never attempted. AcceptRequest2
    // returns false only for a full table, so both cases end in the same refusal below.
    if (AllowIncomingConnections() && AcceptRequest2(sender, request, challenge, secureRequired, socket)) {
        return;
    }
    AnswerRefusal(ID_NO_FREE_INCOMING_CONNECTIONS, socket, sender);
    logger.Info("ID_NO_FREE_INCOMING_CONNECTIONS sent to %s, ID: %s, handshakeId: %08x",
                request.addressText.text, GuidForLog(logger, request.guid).text, Low32(request.handshakeId));
}

// Reads request 2 in the order OnOpenConnectionReply1 wrote it and returns whether it is complete
// up to the guid. The handshake id after the guid is optional and does not affect the result.
// Whether the security fields are expected depends on this peer's own setting and not on anything
// in the message.
bool RudpPeer::ReadRequest2(BitStream& in, bool secured, const peermemory::ScopedBytes& challenge,
                            unsigned challengeLength, Request2* request) {
    // A secured part cut short leaves nothing after it that can be trusted.
    bool intact = challenge.Allocated();
    if (secured) {
        // The challenge is in the message only when the flag is exactly 1; otherwise the next
        // bytes are already the address. Stopping at the first failed read keeps the later ones
        // from starting at a wrong position.
        intact = intact && in.Read(request->cookie) && in.Read(request->hasChallenge) &&
                 (request->hasChallenge != 1 || securityfields::Read(in, challenge.Get(), challengeLength));
    }
    in.Read(request->bindingAddress);
    in.Read(request->mtu);
    const bool haveGuid = intact && in.Read(request->guid);
    request->handshakeId = ReadHandshakeId(in);
    return haveGuid;
}

// Called only when security is on. A sender on the exception list may leave out the challenge, and
// its record is then made without security, but it must still return the cookie, which shows that
// it received reply 1 at this address.
bool RudpPeer::Request2PassesSecurity(const SystemAddress& sender, const Request2& request,
                                      bool* secureRequired) {
    *secureRequired = !IsInSecurityExceptionList(sender);
    if (!cookieIssuer->VerifyCookie(sender, request.cookie)) {
        securityLogger.Warning("Processing ID_OPEN_CONNECTION_REQUEST_2 - bad cookie from %s, ID: %s",
                               AddressForLog(securityLogger, sender).text,
                               GuidForLog(securityLogger, request.guid).text);
        return false;
    }
    if (*secureRequired && request.hasChallenge != 1) {
        securityLogger.Warning(
            "Processing ID_OPEN_CONNECTION_REQUEST_2 - client %s, ID: %s doesn't "
            "support security, and it is required",
            AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, request.guid).text);
        return false;
    }
    return true;
}

// Handles senders whose address or guid is already in the table and returns true when it has
// answered. Outcome 1 is the same record still unverified, 2 is both known but split over two
// records or further along, 3 is a known guid from a new address, and 4 is a known address with a
// new guid. Only outcome 1 is a harmless repeat; the others are refused as already connected.
bool RudpPeer::AnswerKnownSender(const SystemAddress& sender, const Request2& request, RudpSocket2* socket) {
    const RudpGUID guid = request.guid;
    RemoteSystemStruct* fromAddress = GetRemoteSystemFromSystemAddress(sender, true, true);
    RemoteSystemStruct* fromGuid =
        guid != UNASSIGNED_RUDP_GUID ? GetRemoteSystemFromGUID(guid, true) : nullptr;
    unsigned outcome = 0;
    if (fromAddress != nullptr && fromGuid != nullptr) {
        outcome =
            fromAddress == fromGuid && fromAddress->connectMode == RemoteSystemStruct::CM_UNVERIFIED ? 1 : 2;
    } else if (fromGuid != nullptr) {
        outcome = 3;
    } else if (fromAddress != nullptr) {
        outcome = 4;
    }
    if (outcome == 0) {
        return false;
    }
    if (outcome == 1) {
        // The repeat is built from the record, so it carries the answer computed for the first
        // request; the challenge in this copy is not processed again. The initiator's handshake
        // therefore has to keep the challenge it sent first.
        SendReply2(fromAddress, sender, request, socket);
        logger.Info("Sent duplicated ID_OPEN_CONNECTION_REPLY_2 to %s, ID: %s, handshakeId: %08x",
                    request.addressText.text, GuidForLog(logger, guid).text, Low32(request.handshakeId));
        return true;
    }
    // Both pointers are set only in this outcome, so a dump of both records must stay inside this
    // test.
    if (outcome == 2) {
        logger.Info(
            "outcome==2, time: %llu; rssFromSA: (%p, %d, %s, %d, %s, %llu, %llu, %d, %d), "
            "rssFromGuid: (%p, %d, %s, %d, %s, %llu, %llu, %d, %d)",
            static_cast<unsigned long long>(GetTime()), static_cast<void*>(fromAddress),
            static_cast<int>(fromAddress->connectMode), GuidForLog(logger, fromAddress->guid).text,
            fromAddress->isActive ? 1 : 0, AddressForLog(logger, fromAddress->systemAddress).text,
            static_cast<unsigned long long>(fromAddress->connectionTime),
            static_cast<unsigned long long>(fromAddress->lastReliableSendTime),
            fromAddress->reliabilityLayer->IsDeadConnection() ? 1 : 0,
            fromAddress->reliabilityLayer->IsOutgoingDataWaiting() ? 1 : 0, static_cast<void*>(fromGuid),
            static_cast<int>(fromGuid->connectMode), GuidForLog(logger, fromGuid->guid).text,
            fromGuid->isActive ? 1 : 0, AddressForLog(logger, fromGuid->systemAddress).text,
            static_cast<unsigned long long>(fromGuid->connectionTime),
            static_cast<unsigned long long>(fromGuid->lastReliableSendTime),
            fromGuid->reliabilityLayer->IsDeadConnection() ? 1 : 0,
            fromGuid->reliabilityLayer->IsOutgoingDataWaiting() ? 1 : 0);
    }
    AnswerRefusal(ID_ALREADY_CONNECTED, socket, sender);
    logger.Info("ID_ALREADY_CONNECTED sent to %s, ID: %s, handshakeId: %08x, outcome=%u",
                request.addressText.text, GuidForLog(logger, guid).text, Low32(request.handshakeId), outcome);
    return true;
}

// Makes the record for a new sender and answers it. The result is true whenever the request has
// been dealt with, including the refused and the dropped cases; false asks the caller to send the
// refusal for a full table.
bool RudpPeer::AcceptRequest2(const SystemAddress& sender, const Request2& request,
                              const peermemory::ScopedBytes& challenge, bool secureRequired,
                              RudpSocket2* socket) {
    const RudpGUID guid = request.guid;
    bool recent = false;
    RemoteSystemStruct* record =
        AssignSystemAddressToRemoteSystemList(sender, RemoteSystemStruct::CM_UNVERIFIED, socket, &recent,
                                              request.bindingAddress, request.mtu, guid, secureRequired);
    // Tested before the null record, so that a recently connected address is told that reason and
    // not that there is no room.
    if (recent) {
        AnswerRefusal(ID_IP_RECENTLY_CONNECTED, socket, sender);
        logger.Info("ID_IP_RECENTLY_CONNECTED sent to %s, ID: %s, handshakeId: %08x",
                    request.addressText.text, GuidForLog(logger, guid).text, Low32(request.handshakeId));
        return true;
    }
    if (record == nullptr) {
        // A full table: a reply here would promise a record that does not
        // exist.
        return false;
    }
    if (secureRequired) {
        ConnectionSecurity* connection = record->reliabilityLayer->GetConnectionSecurity();
        // This has to succeed before the reply is built: ProcessChallenge fills the record's
        // answer, which SendReply2 then writes.
        if (connection == nullptr || record->securityAnswer == nullptr ||
            !serverHandshake->ProcessChallenge(challenge.Get(), record->securityAnswer, connection)) {
            // The record was already assigned above, so a failed challenge must take it out again;
            // otherwise it would hold a place in the table and turn the sender's next try into a
            // repeat. The sender gets no reply, and true keeps the caller from sending one.
            CloseConnectionInternal(AddressOrGUID(sender), false, true, 0, LOW_PRIORITY);
            DereferenceRemoteSystem(sender);
            securityLogger.Warning(
                "%s sent bad challenge - connection dropped, ID: %s, handshakeId: %08x, "
                "error desc: %s",
                AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, guid).text,
                Low32(request.handshakeId),
                connection == nullptr ? "no connection security" : serverHandshake->GetErrorDescription());
            return true;
        }
    }
    const int replyLength = SendReply2(record, sender, request, socket);
    logger.Info("Sent ID_OPEN_CONNECTION_REPLY_2 to %s, ID: %s, size %d, handshakeId: %08x",
                request.addressText.text, GuidForLog(logger, guid).text, replyLength,
                Low32(request.handshakeId));
    return true;
}

// Shared by the first answer and its repeats. It changes nothing in the record, so it can be sent
// as often as request 2 arrives. The returned byte count is only for the log.
int RudpPeer::SendReply2(const RemoteSystemStruct* record, const SystemAddress& sender,
                         const Request2& request, RudpSocket2* socket) {
    // A secured record sends its answer.
    const bool withAnswer = record->reliabilityLayer->IsSecured() && securityProvider != nullptr;
    BitStream reply(64);
    reply.Write(static_cast<uint8_t>(ID_OPEN_CONNECTION_REPLY_2));
    reply.WriteAlignedBytes(OFFLINE_MESSAGE_DATA_ID, OFFLINE_MESSAGE_DATA_ID_LENGTH);
    reply.Write(myGuid);
    // The requester's address as seen from here, which the other side stores as its binding
    // address. The MTU after it is the one from request 2, which the requester had copied from
    // reply 1.
    reply.Write(sender);
    reply.Write(request.mtu);
    reply.Write(withAnswer);
    if (withAnswer) {
        securityfields::Write(reply, record->securityAnswer, securityProvider->GetAnswerLength());
    }
    reply.Write1();
    reply.Write(request.handshakeId);
    const int replyLength = static_cast<int>(reply.GetNumberOfBytesUsed());
    SendRaw(socket, reinterpret_cast<const char*>(reply.GetData()), replyLength, sender);
    return replyLength;
}

// Finishes the client handshake with the server's answer and sets up the connection's security
// from it. On failure the handshake stays with the attempt, so a later reply can still succeed; on
// success it is released, and it cannot be used twice. A record without connection security counts
// as a failure.
bool RudpPeer::ProcessReply2Answer(RequestedConnectionStruct* attempt, ConnectionSecurity* connection,
                                   const unsigned char* answerBytes, bool answerRead,
                                   peermemory::ScopedBytes& identity, bool withIdentity,
                                   const SystemAddress& sender, RudpGUID serverGuid, uint64_t handshakeId) {
    ClientHandshake* handshake = attempt->clientHandshake;
    bool processed = false;
    // In two-way mode the call also works on the identity buffer, which WriteConnectionProof later
    // sends to the responder.
    if (withIdentity) {
        processed = connection != nullptr && identity.Allocated() &&
                    handshake->ProcessAnswerWithIdentity(answerBytes, identity.Get(), connection);
        if (!processed) {
            securityLogger.Warning(
                "Processing ID_OPEN_CONNECTION_REPLY_2 - invalid answer from %s, ID: %s, "
                "handshakeId: %08x, answer length %s, error desc: %s",
                AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, serverGuid).text,
                Low32(handshakeId), answerRead ? "valid" : "invalid", handshake->GetErrorDescription());
        }
    } else {
        processed = connection != nullptr && handshake->ProcessAnswer(answerBytes, connection);
        if (!processed) {
            securityLogger.Warning(
                "Processing ID_OPEN_CONNECTION_REPLY_2 - invalid answer from %s, ID: %s, "
                "handshakeId: %08x, error desc: %s",
                AddressForLog(securityLogger, sender).text, GuidForLog(securityLogger, serverGuid).text,
                Low32(handshakeId), handshake->GetErrorDescription());
        }
    }
    if (!processed) {
        return false;
    }
    // Returned to the provider that made it, which the attempt remembers. The pointer is cleared
    // so that freeing the attempt later does not release the handshake a second time.
    attempt->securityProvider->ReleaseClientHandshake(handshake);
    attempt->clientHandshake = nullptr;
    return true;
}

// The initiator's side of the second exchange: it turns the attempt into a connection record and
// sends the connection request through it. The attempt is removed only at the end, so a reply that
// fails its security check leaves the probing running. A repeated reply that arrives after success
// finds no attempt and is ignored.
void RudpPeer::OnOpenConnectionReply2(const SystemAddress& sender, const char* data, int length,
                                      RudpSocket2* socket, TimeUS timeRead) {
    BitStream in = ReadOnly(data, length);
    SkipOfflineHeader(in);
    RudpGUID serverGuid;
    in.Read(serverGuid);
    SystemAddress bindingAddress;
    in.Read(bindingAddress);
    uint16_t mtu = 0;
    in.Read(mtu);
    bool requiresSecurity = false;
    in.Read(requiresSecurity);
    // The answer's length is our provider's; without one it cannot be read.
    const unsigned answerLength = securityProvider != nullptr ? securityProvider->GetAnswerLength() : 0;
    peermemory::ScopedBytes answer(answerLength, __FILE__, __LINE__);
    bool answerRead = false;
    if (requiresSecurity) {
        answerRead = securityProvider != nullptr && answer.Allocated() &&
                     securityfields::Read(in, answer.Get(), answerLength);
    }
    // If the answer could not be read, its end is unknown and the id behind it is out of reach, so
    // 0 is logged.
    const uint64_t handshakeId = !requiresSecurity || answerRead ? ReadHandshakeId(in) : 0;
    const LogText addressText = AddressForLog(logger, sender);
    logger.Info("Received ID_OPEN_CONNECTION_REPLY_2 from %s, ID: %s, handshakeId: %08x", addressText.text,
                GuidForLog(logger, serverGuid).text, Low32(handshakeId));

    SimpleMutexGuard guard(requestedConnectionQueueMutex);
    int how = 0;
    RequestedConnectionStruct* attempt = MatchingAttempt(sender, serverGuid, &how);
    if (attempt == nullptr) {
        return;
    }
    // The attempt was started without security and has no handshake to process the answer with, so
    // the application is told that security is required instead of the connection going on.
    if (requiresSecurity && attempt->clientHandshake == nullptr) {
        const SystemAddress target = attempt->systemAddress;
        guard.Unlock();
        const unsigned char required[2] = {ID_SECURITY_REQUIRED, 0};
        QueueOfflinePacket(required, sizeof required, target, serverGuid, attempt);
        return;
    }
    guard.Unlock();

    bool recent = false;
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(sender, true, true);
    // An earlier reply may have left a record for this address, for instance one whose answer was
    // rejected below. It is used again instead of assigning a second one.
    if (record == nullptr) {
        record = AssignSystemAddressToRemoteSystemList(
            sender, RemoteSystemStruct::CM_UNVERIFIED, attempt->socket != nullptr ? attempt->socket : socket,
            &recent, bindingAddress, mtu, serverGuid, requiresSecurity);
    }
    if (!recent) {
        if (record == nullptr) {
            const unsigned char failed = ID_FAILED_CONNECTION_ATTEMPT;
            QueueOfflinePacket(&failed, 1, attempt->systemAddress, serverGuid, attempt);
            logger.Warning(
                "Connection rejected - we've got ID_CONNECTION_REQUEST_... in last 100ms from %s, ID: "
                "%s, handshakeId: %08x",
                addressText.text, GuidForLog(logger, serverGuid).text, Low32(handshakeId));
        } else {
            ConnectionSecurity* connection = record->reliabilityLayer->GetConnectionSecurity();
            const bool withIdentity = attempt->publicKeyMode == PKM_TWO_WAY_IDENTITY;
            const unsigned identityLength =
                withIdentity && securityProvider != nullptr ? securityProvider->GetIdentityLength() : 0;
            peermemory::ScopedBytes identity(identityLength, __FILE__, __LINE__);
            // This depends on the attempt and not on what the reply says: an attempt with a
            // handshake needs a valid answer even when the reply claims that no security is
            // needed.
            if (attempt->clientHandshake != nullptr &&
                !ProcessReply2Answer(attempt, connection, answer.Get(), answerRead, identity, withIdentity,
                                     sender, serverGuid, handshakeId)) {
                // The attempt stays queued and keeps probing.
                return;
            }
            BeginConnecting(record, attempt, requiresSecurity, identity.Get(), withIdentity, timeRead);
            logger.Info("Sent ID_CONNECTION_REQUEST to %s, ID: %s, handshakeId: %08x", addressText.text,
                        GuidForLog(logger, serverGuid).text, Low32(handshakeId));
        }
    }

    {
        // The queue was unlocked in the meantime and may have changed, so the attempt is looked up
        // again, and only what is found there now is removed and freed.
        SimpleMutexGuard guard(requestedConnectionQueueMutex);
        attempt = MatchingAttempt(sender, serverGuid, &how);
        if (attempt != nullptr) {
            RemoveAttempt(attempt);
        }
    }
    if (attempt != nullptr) {
        FreeRequestedConnection(attempt);
    }
}

// Moves the record from unverified to connecting and sends the first message that goes through the
// reliability layer. The caller has already processed the server's answer, because the proof
// written here comes from that connection's security.
void RudpPeer::BeginConnecting(RemoteSystemStruct* record, const RequestedConnectionStruct* attempt,
                               bool requiresSecurity, const unsigned char* identity, bool withIdentity,
                               TimeUS timeRead) {
    // A record left by an earlier reply (a forged or cut one) may
    // have been made with other security than this reply's: the two
    // sides must agree on the transform from the first message on.
    if (record->reliabilityLayer->IsSecured() != requiresSecurity) {
        record->reliabilityLayer->Reset(true, record->MTUSize, requiresSecurity);
    }
    record->initiatedLocally = true;
    record->connectMode = RemoteSystemStruct::CM_CONNECTING;
    // Zero means that the caller of SendConnectionRequest asked for no special timeout, and the
    // layer keeps its own.
    if (attempt->timeoutTime != 0) {
        record->reliabilityLayer->SetTimeoutTime(attempt->timeoutTime);
    }
    BitStream request(64 + attempt->outgoingPasswordLength);
    request.Write(static_cast<uint8_t>(ID_CONNECTION_REQUEST));
    request.Write(GetMyGUID());
    request.Write(static_cast<uint64_t>(GetTime()));
    request.Write(static_cast<uint8_t>(requiresSecurity ? 1 : 0));
    if (requiresSecurity) {
        WriteConnectionProof(record, request, identity, withIdentity);
    }
    // The password comes last and without a length, so the receiver can only take it as the rest
    // of the message. A field added after it could not be told apart from it.
    if (attempt->outgoingPasswordLength > 0) {
        request.Write(attempt->outgoingPassword, attempt->outgoingPasswordLength);
    }
    SendHandshakeMessage(record, request, RELIABLE, timeRead);
}

// Appends the proof, a flag for the identity and, in two-way mode, the identity itself. Errors are
// only logged, and the message still goes out.
void RudpPeer::WriteConnectionProof(RemoteSystemStruct* record, BitStream& request,
                                    const unsigned char* identity, bool withIdentity) {
    const unsigned proofLength = securityProvider->GetProofLength();
    peermemory::ScopedBytes proof(proofLength, __FILE__, __LINE__);
    ConnectionSecurity* connection = record->reliabilityLayer->GetConnectionSecurity();
    const char* failure = nullptr;
    // The tests run in this order because GenerateProof needs both the connection security and the
    // buffer.
    if (connection == nullptr) {
        failure = "no connection security";
    } else if (!proof.Allocated()) {
        failure = "out of memory";
    } else if (!connection->GenerateProof(proof.Get())) {
        failure = connection->GetErrorDescription();
    }
    if (failure != nullptr) {
        securityLogger.Warning("GenerateProof failed, error desc: %s", failure);
    }
    // Sent whatever it holds: the responder decides.
    if (proof.Allocated()) {
        securityfields::Write(request, proof.Get(), proofLength);
    }
    request.Write(static_cast<uint8_t>(withIdentity ? 1 : 0));
    if (withIdentity) {
        securityfields::Write(request, identity, securityProvider->GetIdentityLength());
    }
}

// Ends an attempt that the other side has refused. The refusal's own message id is passed on to
// the application as the packet, so the reason needs no translation here.
void RudpPeer::OnReceivedRefusal(const SystemAddress& sender, const char* data, int length) {
    const unsigned char id = static_cast<unsigned char>(data[0]);
    BitStream in = ReadOnly(data, length);
    // The guid follows the id byte and 16 bytes of offline data, which makes 17. A protocol
    // mismatch has the version byte as well, so there it starts at 18.
    in.IgnoreBytes(id == ID_PROTOCOL_MISMATCH ? 18 : 17);
    RudpGUID guid;
    in.Read(guid);

    RequestedConnectionStruct* found;
    {
        SimpleMutexGuard guard(requestedConnectionQueueMutex);
        int how = 0;
        found = MatchingAttempt(sender, guid, &how);
        if (found != nullptr && found->action != 1) {
            found = nullptr;
        }
        // The lookup and the removal share one lock, so of two refusals for the same attempt only
        // the first finds it, and the application gets one packet.
        if (found != nullptr) {
            RemoveAttempt(found);
        }
    }
    if (found == nullptr) {
        return;
    }
    // The attempt is handed to this call, so it must not be freed before the packet has been
    // queued.
    QueueOfflinePacket(&id, 1, sender, guid, found);
    FreeRequestedConnection(found);
}

}  // namespace MorviaRudp
