#pragma once

#include <atomic>
#include <string>

#include "MorviaRudp/peer/SecurityProviderInterface.h"

namespace testsupport {

// A connection-security provider for tests, on OpenSSL. Keys are Ed25519
// pairs made from a seed the test chooses; every check is real, so a wrong
// key, a forged cookie, answer, proof or identity fails as it would with a
// product provider:
// - cookie: the first four bytes of HMAC-SHA-256 under the issuer's secret
//   over the address text (with port);
// - challenge: a client nonce and HMAC-SHA-256 of it under the server's
//   public key (a challenge made for another key is refused);
// - answer: a server nonce and the server's Ed25519 signature over the
//   challenge and that nonce, checked with the expected server key;
// - session key: HMAC-SHA-256 under the server key over challenge and
//   answer nonce; proof: HMAC-SHA-256 of a label under the session key;
// - identity: the client's public key and its signature over the answer.
// No per-datagram transform: the overhead is 0.
//
// Every object it makes is counted until released, so tests can check that
// peers hand back all of them.
class TestSecurityProvider : public MorviaRudp::SecurityProviderInterface {
public:
    static constexpr unsigned KEY_BYTES = 32;
    static constexpr unsigned SIGNATURE_BYTES = 64;
    static constexpr unsigned NONCE_BYTES = 32;

    struct KeyPair {
        std::string publicKey;   // KEY_BYTES raw bytes
        std::string privateKey;  // KEY_BYTES raw bytes (the Ed25519 seed)
    };
    // The same seed text always gives the same pair.
    static KeyPair MakeKeyPair(const std::string& seed);

    explicit TestSecurityProvider(std::string securityId = "test provider: ed25519, hmac-sha-256")
        : id(std::move(securityId)) {}

    const char* GetSecurityId() const override { return id.c_str(); }
    unsigned int GetPublicKeyLength() const override { return KEY_BYTES; }
    unsigned int GetChallengeLength() const override { return NONCE_BYTES + 32; }
    unsigned int GetAnswerLength() const override { return NONCE_BYTES + SIGNATURE_BYTES; }
    unsigned int GetProofLength() const override { return 32; }
    unsigned int GetIdentityLength() const override { return KEY_BYTES + SIGNATURE_BYTES; }
    unsigned int GetOverheadBytes() const override { return 0; }

    bool CreateServerObjects(MorviaRudp::CookieIssuer** issuer,
                             MorviaRudp::ServerHandshake** handshake) override;
    void ReleaseServerObjects(MorviaRudp::CookieIssuer* issuer,
                              MorviaRudp::ServerHandshake* handshake) override;
    MorviaRudp::ClientHandshake* CreateClientHandshake() override;
    void ReleaseClientHandshake(MorviaRudp::ClientHandshake* handshake) override;
    MorviaRudp::ConnectionSecurity* CreateConnectionSecurity() override;
    void ReleaseConnectionSecurity(MorviaRudp::ConnectionSecurity* connection) override;

    // Client handshakes made from now on sign their identity with a key
    // that is not theirs, as an initiator claiming a key it does not hold.
    void ForgeIdentities(bool on) { forgeIdentities.store(on); }

    // Objects made and not yet released.
    int LiveObjects() const { return live.load(); }
    int ServerPairsMade() const { return serverPairs.load(); }

private:
    std::string id;
    std::atomic<int> live{0};
    std::atomic<int> serverPairs{0};
    std::atomic<bool> forgeIdentities{false};
};

}  // namespace testsupport
