#pragma once

#include <cstdint>

namespace MorviaRudp {

struct SystemAddress;

// The hook through which connection security is plugged in. The library
// holds no implementation: a peer without a provider runs unsecured, and
// what a provider computes is its own. The library relies only on the
// calls below and on the lengths the provider reports.
//
// Every buffer the library hands to an operation is allocated through the
// library's allocation hooks at the length the provider reports for it;
// "key" and "challenge" arguments point at that many bytes. Lengths must
// not change while the provider is set on any peer.
//
// Threads: the server-side objects, the per-connection objects and the
// client handshakes of attempts made without a known server key are used
// on the peer's update thread; `CreateClientHandshake` and a new client
// handshake's `Initialize`, `SetIdentity` and `GenerateChallenge` may also
// run on the thread that calls `Connect`. Creation and release must be
// safe from any of those threads. The provider is not owned by the peer
// and must outlive every peer it is set on.

// Per-connection security state, one per remote-system slot, held by the
// slot's reliability layer. A handshake keys it for the connection in the
// slot (the client and server handshakes below write into it, and a new
// keying starts the datagram transforms over); it is then asked for the
// proof of the connection request, and transforms every datagram of a
// secured connection.
class ConnectionSecurity {
public:
    virtual ~ConnectionSecurity() = default;
    // An outgoing datagram of `*length` bytes, transformed in place just
    // before it is sent. The buffer has room for `*length` plus the
    // provider's overhead bytes; `*length` becomes the length to send, at
    // most that. False: the datagram is not sent.
    virtual bool TransformOutgoing(unsigned char* datagram, unsigned int* length) = 0;
    // A received datagram of `*length` bytes, transformed in place before
    // anything of it is read; `*length` may shrink. False for a datagram
    // this connection must not take (altered, forged, replayed): nothing of
    // it is read or acknowledged.
    virtual bool TransformIncoming(unsigned char* datagram, unsigned int* length) = 0;
    // Initiator: writes the proof (proof length) that this side finished
    // the handshake. False on failure; the buffer is sent anyway.
    virtual bool GenerateProof(unsigned char* proof) = 0;
    // Responder: true when `proof` (proof length) comes from the initiator
    // that this connection's handshake answered.
    virtual bool ValidateProof(const unsigned char* proof) = 0;
    // Why the last call failed; never null.
    virtual const char* GetErrorDescription() const = 0;
};

// Issues the responder's cookies: a value for an address that a later
// request from the same address can be checked against, so that no
// record is made for a sender that did not receive the first reply.
class CookieIssuer {
public:
    virtual ~CookieIssuer() = default;
    virtual uint32_t GenerateCookie(const SystemAddress& address) = 0;
    virtual bool VerifyCookie(const SystemAddress& address, uint32_t cookie) = 0;
};

// The responder's side of the handshake, holding the peer's key pair.
class ServerHandshake {
public:
    virtual ~ServerHandshake() = default;
    // Takes the peer's public key (public-key length) and private key; false
    // when they are unusable (the peer then stays unsecured).
    virtual bool Initialize(const char* publicKey, const char* privateKey) = 0;
    // Checks an initiator's challenge (challenge length) and writes the
    // answer (answer length); keys `connection` for that initiator. False
    // for a challenge not made for this key pair.
    virtual bool ProcessChallenge(const unsigned char* challenge, unsigned char* answer,
                                  ConnectionSecurity* connection) = 0;
    // Checks an initiator's identity (identity length) against the answer
    // this side gave it; on success writes the initiator's public key
    // (public-key length) and returns true.
    virtual bool VerifyInitiatorIdentity(const unsigned char* answer, const unsigned char* identity,
                                         unsigned char* initiatorPublicKey) = 0;
    virtual const char* GetErrorDescription() const = 0;
};

// One connection attempt's side of the handshake.
class ClientHandshake {
public:
    virtual ~ClientHandshake() = default;
    // The key the responder must prove it holds (public-key length).
    virtual bool Initialize(const unsigned char* serverPublicKey) = 0;
    // This side's own key pair, for attempts that prove their identity.
    virtual bool SetIdentity(const char* publicKey, const char* privateKey) = 0;
    // Writes the challenge (challenge length) for the server key.
    virtual bool GenerateChallenge(unsigned char* challenge) = 0;
    // Checks the responder's answer (answer length) to the challenge and
    // keys `connection`. The second form also writes this side's identity
    // (identity length), which needs `SetIdentity` first.
    virtual bool ProcessAnswer(const unsigned char* answer, ConnectionSecurity* connection) = 0;
    virtual bool ProcessAnswerWithIdentity(const unsigned char* answer, unsigned char* identity,
                                           ConnectionSecurity* connection) = 0;
    virtual const char* GetErrorDescription() const = 0;
};

class SecurityProviderInterface {
public:
    virtual ~SecurityProviderInterface() = default;

    // Peers connect only when their ids agree (the first 64 characters
    // count). Never null.
    virtual const char* GetSecurityId() const = 0;
    virtual unsigned int GetPublicKeyLength() const = 0;
    virtual unsigned int GetChallengeLength() const = 0;
    virtual unsigned int GetAnswerLength() const = 0;
    virtual unsigned int GetProofLength() const = 0;
    virtual unsigned int GetIdentityLength() const = 0;
    // Bytes the outgoing transform adds to every datagram at most; the
    // reliability layer of a secured connection keeps them free.
    virtual unsigned int GetOverheadBytes() const = 0;

    // The server-side pair; false when it cannot be made (nothing to
    // release then). The pair is handed back to `ReleaseServerObjects`.
    virtual bool CreateServerObjects(CookieIssuer** issuer, ServerHandshake** handshake) = 0;
    virtual void ReleaseServerObjects(CookieIssuer* issuer, ServerHandshake* handshake) = 0;
    // Null when none can be made.
    virtual ClientHandshake* CreateClientHandshake() = 0;
    virtual void ReleaseClientHandshake(ClientHandshake* handshake) = 0;
    virtual ConnectionSecurity* CreateConnectionSecurity() = 0;
    virtual void ReleaseConnectionSecurity(ConnectionSecurity* connection) = 0;
};

}  // namespace MorviaRudp
