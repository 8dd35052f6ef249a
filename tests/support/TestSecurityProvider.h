#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "MorviaRudp/types/SecurityProviderInterface.h"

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
// - the nonces are X25519 keys made for the handshake: the connection keys
//   come from their agreed secret by HKDF-SHA-256, salted with challenge and
//   answer: one sending key per direction and a proof key; proof:
//   HMAC-SHA-256 of a label under the proof key;
// - identity: the client's public key and its signature over the answer;
// - datagrams: ChaCha20-Poly1305 under the sender's key, in place, followed
//   by the datagram counter (u64 big-endian, the nonce and the associated
//   data, from 1) and the tag; a counter seen before or REPLAY_WINDOW or
//   more behind the highest taken is refused before decryption.
//
// Every object it makes is counted until released, so tests can check that
// peers hand back all of them.
class TestSecurityProvider : public MorviaRudp::SecurityProviderInterface {
public:
    static constexpr unsigned KEY_BYTES = 32;
    static constexpr unsigned SIGNATURE_BYTES = 64;
    static constexpr unsigned NONCE_BYTES = 32;
    // Counter and tag.
    static constexpr unsigned OVERHEAD_BYTES = 8 + 16;
    static constexpr uint64_t REPLAY_WINDOW = 64;

    // What the connections' transforms did, for all connections together.
    struct Counters {
        std::atomic<int> sealed{0};
        std::atomic<int> replays{0};      // refused: counter seen or too old
        std::atomic<int> unauthentic{0};  // refused: altered, forged or cut
    };

    struct KeyPair {
        std::string publicKey;   // KEY_BYTES raw bytes
        std::string privateKey;  // KEY_BYTES raw bytes (the Ed25519 seed)
    };
    // The same seed text always gives the same pair.
    static KeyPair MakeKeyPair(const std::string& seed);

    explicit TestSecurityProvider(
        std::string securityId = "test provider: ed25519, x25519, hkdf-sha-256, chacha20-poly1305")
        : id(std::move(securityId)) {}

    const char* GetSecurityId() const override { return id.c_str(); }
    unsigned int GetPublicKeyLength() const override { return KEY_BYTES; }
    unsigned int GetChallengeLength() const override { return NONCE_BYTES + 32; }
    unsigned int GetAnswerLength() const override { return NONCE_BYTES + SIGNATURE_BYTES; }
    unsigned int GetProofLength() const override { return 32; }
    unsigned int GetIdentityLength() const override { return KEY_BYTES + SIGNATURE_BYTES; }
    unsigned int GetOverheadBytes() const override { return OVERHEAD_BYTES; }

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
    int DatagramsSealed() const { return counters.sealed.load(); }
    int ReplaysRefused() const { return counters.replays.load(); }
    int UnauthenticRefused() const { return counters.unauthentic.load(); }

private:
    std::string id;
    std::atomic<int> live{0};
    std::atomic<int> serverPairs{0};
    std::atomic<bool> forgeIdentities{false};
    Counters counters;
};

}  // namespace testsupport
