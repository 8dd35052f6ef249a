/*
 * Implements a signed key-agreement handshake and the datagram encryption that follows it, on top
 * of OpenSSL. The client sends an X25519 public key with a MAC, the server answers with its own
 * and an Ed25519 signature, and both derive the same three keys from the shared secret and the
 * bytes exchanged. Those keys go into a Connection, which then seals, opens and replay-checks
 * datagrams. The client may also sign the answer to prove its own identity. The provider at the
 * end creates and releases these objects and counts those still alive.
 */
#include "tests/support/TestSecurityProvider.h"

#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

#include "MorviaRudp/identifiers/SystemAddress.h"

namespace testsupport {
namespace {

using Provider = TestSecurityProvider;
using Bytes = std::string;

const unsigned char* U(const Bytes& bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

Bytes FromRaw(const unsigned char* bytes, size_t length) {
    return Bytes(reinterpret_cast<const char*>(bytes), length);
}

// HMAC-SHA-256, so the result is 32 bytes; callers that copy it into raw buffers or cut the first
// bytes off it rely on that length.
Bytes Hmac(const Bytes& key, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), U(data), data.size(), out, &length);
    return FromRaw(out, length);
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextDeleter>;

// Builds the Ed25519 key from its raw seed. A seed of another length gives null, which PublicOf
// turns into an empty string and Sign into a zero-filled signature.
Key PrivateKey(const Bytes& seed) {
    if (seed.size() != Provider::KEY_BYTES) {
        return nullptr;
    }
    return Key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, U(seed), seed.size()));
}

// The public key of a seed; empty when the seed is unusable.
Bytes PublicOf(const Bytes& seed) {
    Key key = PrivateKey(seed);
    unsigned char out[Provider::KEY_BYTES];
    size_t length = sizeof out;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), out, &length) != 1 || length != sizeof out) {
        return Bytes();
    }
    return FromRaw(out, length);
}

// The result has SIGNATURE_BYTES bytes even on failure, so callers can copy it into a fixed-size
// answer or identity field without checking its length.
Bytes Sign(const Bytes& seed, const Bytes& message) {
    Key key = PrivateKey(seed);
    Context context(EVP_MD_CTX_new());
    unsigned char signature[Provider::SIGNATURE_BYTES];
    size_t length = sizeof signature;
    // The digest argument is null because Ed25519 does its own hashing; it also accepts only the
    // one-shot EVP_DigestSign, not a series of updates.
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, U(message), message.size()) != 1) {
        return Bytes(Provider::SIGNATURE_BYTES, '\0');
    }
    return FromRaw(signature, length);
}

// A public key OpenSSL cannot load leaves the key null, so bad input and a wrong signature both
// come back as false.
bool Verify(const Bytes& publicKey, const Bytes& message, const Bytes& signature) {
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, U(publicKey), publicKey.size()));
    Context context(EVP_MD_CTX_new());
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), U(signature), signature.size(), U(message), message.size()) == 1;
}

Bytes Random(size_t length) {
    Bytes bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&bytes[0]), static_cast<int>(length));
    return bytes;
}

// Compares in time that does not depend on where the bytes differ. Sizes are compared first, since
// CRYPTO_memcmp reads a.size() bytes from both sides.
bool Same(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// What signatures and MACs cover, so that no field can stand in for another.
const Bytes ANSWER_LABEL = "answer";
const Bytes IDENTITY_LABEL = "identity";
const Bytes PROOF_LABEL = "proof";

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyContextDeleter {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter>;

// A fresh X25519 key pair for one handshake.
Key NewAgreementKey() {
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
        return nullptr;
    }
    return Key(made);
}

// Accepts a null key and returns empty for it, so callers can pass on the result of
// NewAgreementKey and test just this one.
Bytes AgreementPublic(EVP_PKEY* key) {
    unsigned char out[Provider::KEY_BYTES];
    size_t length = sizeof out;
    if (key == nullptr || EVP_PKEY_get_raw_public_key(key, out, &length) != 1 || length != sizeof out) {
        return Bytes();
    }
    return FromRaw(out, length);
}

// The X25519 secret of `own` and the other side's public key; empty when
// the public key is unusable (a low-order point gives no secret).
Bytes Agree(EVP_PKEY* own, const Bytes& theirPublic) {
    Key theirs(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, U(theirPublic), theirPublic.size()));
    KeyContext context(own != nullptr ? EVP_PKEY_CTX_new(own, nullptr) : nullptr);
    unsigned char secret[32];
    size_t length = sizeof secret;
    // The order matters to OpenSSL: the context is initialised for derivation, then given the
    // peer, then asked for the secret. A null own key left the context null and ends here too.
    if (!theirs || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), theirs.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret, &length) != 1 || length != sizeof secret) {
        return Bytes();
    }
    return FromRaw(secret, length);
}

// HKDF-SHA-256 of the agreed secret, salted with the handshake's
// transcript: the initiator's sending key, the responder's and the proof key.
constexpr size_t CONNECTION_KEY_BYTES = 32;
// Both sides must pass the same transcript, byte for byte, or they end up with different keys. An
// empty secret, as Agree returns on failure, gives an empty result, which Connection::Key refuses;
// callers can therefore chain the three calls and check only the last.
Bytes ConnectionKeys(const Bytes& secret, const Bytes& transcript) {
    static const Bytes INFO = "test provider connection keys";
    KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // One HKDF output of 96 bytes, which Connection::Key cuts into three keys of 32.
    Bytes keys(3 * CONNECTION_KEY_BYTES, '\0');
    size_t length = keys.size();
    if (secret.empty() || !context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(context.get(), U(transcript), static_cast<int>(transcript.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), U(secret), static_cast<int>(secret.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), U(INFO), static_cast<int>(INFO.size())) != 1 ||
        EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(&keys[0]), &length) != 1 ||
        length != keys.size()) {
        return Bytes();
    }
    return keys;
}

// Datagram layout: ciphertext, counter (u64 big-endian), tag.
constexpr unsigned COUNTER_BYTES = 8;
constexpr unsigned TAG_BYTES = 16;
// The nonce is 4 zero bytes followed by the 8 counter bytes.
constexpr unsigned NONCE_LENGTH = 12;

// One side's datagram protection. It is unusable until Key succeeds, and an empty sendKey is the
// mark of that state. Both directions count from 1, which is sound only because each has a key of
// its own: a key and nonce pair must not repeat.
class Connection : public MorviaRudp::ConnectionSecurity {
public:
    explicit Connection(Provider::Counters& shared) : counters(shared) {}

    // Keys the connection for one side of a handshake; the datagram
    // counters and the replay window start over.
    bool Key(const Bytes& keys, bool initiator) {
        // A wrong length is how a failed derivation arrives here. Clearing sendKey makes
        // GenerateProof, ValidateProof and TransformOutgoing refuse from then on, even if an
        // earlier handshake had keyed the connection.
        if (keys.size() != 3 * CONNECTION_KEY_BYTES) {
            sendKey.clear();
            error = "no connection keys could be derived";
            return false;
        }
        // Bytes 0 to 31 are the initiator's sending key, 32 to 63 the responder's and 64 to 95 the
        // proof key. The roles swap the first two, so what one side sends with, the other receives
        // with.
        const Bytes first = keys.substr(0, CONNECTION_KEY_BYTES);
        const Bytes second = keys.substr(CONNECTION_KEY_BYTES, CONNECTION_KEY_BYTES);
        sendKey = initiator ? first : second;
        receiveKey = initiator ? second : first;
        proofKey = keys.substr(2 * CONNECTION_KEY_BYTES);
        nextCounter = 0;
        highestReceived = 0;
        receivedWindow = 0;
        return true;
    }
    bool GenerateProof(unsigned char* proof) override {
        if (sendKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        // The MAC covers a fixed label under a key both sides share, so both produce the same 32
        // bytes and ValidateProof can simply compute it again. The caller's buffer must hold all
        // 32.
        const Bytes mac = Hmac(proofKey, PROOF_LABEL);
        std::memcpy(proof, mac.data(), mac.size());
        return true;
    }
    bool ValidateProof(const unsigned char* proof) override {
        if (sendKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        if (!Same(FromRaw(proof, 32), Hmac(proofKey, PROOF_LABEL))) {
            error = "the proof is not this connection's";
            return false;
        }
        return true;
    }
    // Encrypts in place and appends the counter and the tag, so the buffer needs room for 24 bytes
    // beyond *length. A datagram of 100 bytes gets its counter at 100 to 107 and its tag at 108 to
    // 123. *length grows only on success.
    bool TransformOutgoing(unsigned char* datagram, unsigned int* length) override {
        if (sendKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        // One more step would wrap the counter to 0 and start repeating nonces under the same key.
        if (nextCounter == UINT64_MAX) {
            error = "the datagram counter is used up";
            return false;
        }
        // The increment comes first, so the first datagram carries 1 and 0 is never sent. A number
        // is spent even if sealing then fails.
        const uint64_t counter = ++nextCounter;
        unsigned char* counterBytes = datagram + *length;
        // Must come before Seal, which reads the counter back from the datagram as nonce and
        // associated data.
        WriteCounter(counter, counterBytes);
        if (!Seal(datagram, *length, counterBytes, counterBytes + COUNTER_BYTES)) {
            error = "the cipher failed";
            return false;
        }
        *length += Provider::OVERHEAD_BYTES;
        ++counters.sealed;
        return true;
    }
    // Checks length, then replay, then authenticity, and records the counter last. On failure
    // *length stays as it was, but decryption works in place, so the contents may already be
    // overwritten and must be dropped.
    bool TransformIncoming(unsigned char* datagram, unsigned int* length) override {
        if (receiveKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        if (*length < Provider::OVERHEAD_BYTES) {
            error = "shorter than the overhead";
            ++counters.unauthentic;
            return false;
        }
        // Cannot wrap below zero, because shorter datagrams were turned away above.
        const unsigned plain = *length - Provider::OVERHEAD_BYTES;
        const unsigned char* counterBytes = datagram + plain;
        uint64_t counter = 0;
        for (unsigned i = 0; i < COUNTER_BYTES; ++i) {
            counter = counter << 8 | counterBytes[i];
        }
        // Senders start at 1, so 0 is refused outright. The first half of the window test keeps
        // the unsigned subtraction from wrapping while highestReceived is still smaller than the
        // window.
        if (counter == 0 || (highestReceived >= Provider::REPLAY_WINDOW &&
                             counter <= highestReceived - Provider::REPLAY_WINDOW)) {
            error = "the counter is behind the replay window";
            ++counters.replays;
            return false;
        }
        // A late counter is fine once. With highestReceived 12, counter 11 looks at bit 1: clear
        // means it has not been taken, set means it is a repeat.
        if (counter <= highestReceived && (receivedWindow >> (highestReceived - counter) & 1) != 0) {
            error = "the counter was seen before";
            ++counters.replays;
            return false;
        }
        // The window changes only after this succeeds. Otherwise a forged datagram with a huge
        // counter would push genuine ones out of the window.
        if (!Open(datagram, plain, counterBytes, counterBytes + COUNTER_BYTES)) {
            error = "the datagram does not authenticate";
            ++counters.unauthentic;
            return false;
        }
        if (counter > highestReceived) {
            // Example: highestReceived is 10 with window 1 (binary) and 12 arrives. The shift is
            // 2, the window becomes 100 and then 101, so bit 2 still stands for 10 and bit 0 for
            // 12. Counter 11 arriving later sets bit 1, giving 111.
            const uint64_t shift = counter - highestReceived;
            // A jump as wide as the window leaves nothing of the old one, and is set to 0 directly
            // because shifting by the full width of the type is undefined.
            receivedWindow = shift >= Provider::REPLAY_WINDOW ? 0 : receivedWindow << shift;
            receivedWindow |= 1;
            highestReceived = counter;
        } else {
            receivedWindow |= uint64_t{1} << (highestReceived - counter);
        }
        *length = plain;
        return true;
    }
    const char* GetErrorDescription() const override { return error.c_str(); }

private:
    static void WriteCounter(uint64_t counter, unsigned char* out) {
        // Fills from the last byte backwards, so the number reads big-endian: 258 becomes six zero
        // bytes, then 1 and 2. TransformIncoming rebuilds it in that order.
        for (int i = COUNTER_BYTES - 1; i >= 0; --i) {
            out[i] = static_cast<unsigned char>(counter);
            counter >>= 8;
        }
    }
    // ChaCha20-Poly1305 in place; the counter is the nonce and the
    // associated data.
    bool Seal(unsigned char* data, unsigned length, const unsigned char* counter, unsigned char* tag) {
        Cipher context(EVP_CIPHER_CTX_new());
        unsigned char nonce[NONCE_LENGTH] = {};
        std::memcpy(nonce + NONCE_LENGTH - COUNTER_BYTES, counter, COUNTER_BYTES);
        int out = 0;
        // The nonce length has to be set before the key and nonce are loaded. The update with a
        // null output takes the counter as associated data, and the tag can be read only after the
        // final call.
        return context &&
               EVP_EncryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
               EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, NONCE_LENGTH, nullptr) == 1 &&
               EVP_EncryptInit_ex(context.get(), nullptr, nullptr, U(sendKey), nonce) == 1 &&
               EVP_EncryptUpdate(context.get(), nullptr, &out, counter, COUNTER_BYTES) == 1 &&
               (length == 0 ||
                EVP_EncryptUpdate(context.get(), data, &out, data, static_cast<int>(length)) == 1) &&
               EVP_EncryptFinal_ex(context.get(), data + length, &out) == 1 &&
               EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, TAG_BYTES, tag) == 1;
    }
    bool Open(unsigned char* data, unsigned length, const unsigned char* counter, const unsigned char* tag) {
        Cipher context(EVP_CIPHER_CTX_new());
        unsigned char nonce[NONCE_LENGTH] = {};
        std::memcpy(nonce + NONCE_LENGTH - COUNTER_BYTES, counter, COUNTER_BYTES);
        // The control call takes a non-const pointer, so it gets a copy of the tag.
        unsigned char expected[TAG_BYTES];
        std::memcpy(expected, tag, TAG_BYTES);
        int out = 0;
        // Mirrors Seal with the receiving key. The expected tag must be set before the final call,
        // because that call does the comparison and decides the result.
        return context &&
               EVP_DecryptInit_ex(context.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr) == 1 &&
               EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, NONCE_LENGTH, nullptr) == 1 &&
               EVP_DecryptInit_ex(context.get(), nullptr, nullptr, U(receiveKey), nonce) == 1 &&
               EVP_DecryptUpdate(context.get(), nullptr, &out, counter, COUNTER_BYTES) == 1 &&
               (length == 0 ||
                EVP_DecryptUpdate(context.get(), data, &out, data, static_cast<int>(length)) == 1) &&
               EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, TAG_BYTES, expected) == 1 &&
               EVP_DecryptFinal_ex(context.get(), data + length, &out) == 1;
    }

    // Held by reference and shared with the object that made this connection, so that object must
    // outlive it.
    Provider::Counters& counters;
    Bytes sendKey;
    Bytes receiveKey;
    Bytes proofKey;
    uint64_t nextCounter = 0;
    uint64_t highestReceived = 0;
    // Bit k: counter highestReceived - k was taken.
    uint64_t receivedWindow = 0;
    // Keeps the latest failure; a later success does not reset it.
    std::string error = "none";
};

// Derives cookies from the address and a secret instead of remembering them, so issuing one stores
// nothing per address.
class Cookies : public MorviaRudp::CookieIssuer {
public:
    uint32_t GenerateCookie(const MorviaRudp::SystemAddress& address) override {
        // The first four MAC bytes, big-endian, form the cookie: 01 02 03 04 gives 0x01020304.
        const Bytes mac = Hmac(secret, Text(address));
        return static_cast<uint32_t>(static_cast<unsigned char>(mac[0])) << 24 |
               static_cast<uint32_t>(static_cast<unsigned char>(mac[1])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(mac[2])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(mac[3]));
    }
    bool VerifyCookie(const MorviaRudp::SystemAddress& address, uint32_t cookie) override {
        return GenerateCookie(address) == cookie;
    }

private:
    static Bytes Text(const MorviaRudp::SystemAddress& address) {
        char text[64];
        address.ToString(true, text);
        return text;
    }
    // Drawn anew for each object, so a cookie verifies only with the issuer that made it.
    const Bytes secret = Random(32);
};

// The responder's side. Initialize must succeed before ProcessChallenge can give useful answers,
// since both the challenge check and the signature use the keys it stores.
class Server : public MorviaRudp::ServerHandshake {
public:
    bool Initialize(const char* publicKey, const char* privateKey) override {
        // Both pointers must have KEY_BYTES readable bytes; the explicit length lets keys contain
        // zero bytes.
        const Bytes claimed(publicKey, Provider::KEY_BYTES);
        const Bytes seed(privateKey, Provider::KEY_BYTES);
        // Derives the public key again to catch a mismatched pair. An unusable seed yields an
        // empty key and fails here too, and keys stored earlier remain.
        if (!Same(PublicOf(seed), claimed)) {
            error = "the public key is not the private key's";
            return false;
        }
        ownPublic = claimed;
        ownSeed = seed;
        return true;
    }
    bool ProcessChallenge(const unsigned char* challenge, unsigned char* answer,
                          MorviaRudp::ConnectionSecurity* connection) override {
        // The challenge is the client's nonce followed by a 32-byte MAC of it.
        const Bytes received = FromRaw(challenge, Provider::NONCE_BYTES + 32);
        const Bytes nonce = received.substr(0, Provider::NONCE_BYTES);
        // The MAC is keyed with the server's public key, so a client that expects another server
        // is turned away before any key agreement or signing.
        if (!Same(received.substr(Provider::NONCE_BYTES), Hmac(ownPublic, nonce))) {
            error = "the challenge was not made for this server key";
            return false;
        }
        // Only this provider's own type has Key; a null pointer also fails the cast.
        Connection* keyed = dynamic_cast<Connection*>(connection);
        if (keyed == nullptr) {
            error = "not a connection of this provider";
            return false;
        }
        // The client's nonce is its agreement key; the server answers with
        // its own, signed together with the challenge.
        const Key agreement = NewAgreementKey();
        const Bytes serverNonce = AgreementPublic(agreement.get());
        const Bytes secret = Agree(agreement.get(), nonce);
        if (serverNonce.empty() || secret.empty()) {
            error = "no key agreement with the challenge's key";
            return false;
        }
        // Signing the whole challenge along with the server's nonce ties the answer to this one
        // handshake, so it cannot serve for another challenge.
        const Bytes signature = Sign(ownSeed, ANSWER_LABEL + received + serverNonce);
        std::memcpy(answer, serverNonce.data(), serverNonce.size());
        std::memcpy(answer + serverNonce.size(), signature.data(), signature.size());
        // The transcript is challenge, then server nonce, in the order Client::ProcessAnswer uses;
        // false selects the responder's key order.
        if (!keyed->Key(ConnectionKeys(secret, received + serverNonce), false)) {
            error = "no connection keys could be derived";
            return false;
        }
        return true;
    }
    bool VerifyInitiatorIdentity(const unsigned char* answer, const unsigned char* identity,
                                 unsigned char* initiatorPublicKey) override {
        const Bytes clientKey = FromRaw(identity, Provider::KEY_BYTES);
        const Bytes signature = FromRaw(identity + Provider::KEY_BYTES, Provider::SIGNATURE_BYTES);
        // The identity signature covers the server's complete answer, so the caller must pass the
        // same answer bytes ProcessChallenge produced.
        const Bytes given = FromRaw(answer, Provider::NONCE_BYTES + Provider::SIGNATURE_BYTES);
        if (!Verify(clientKey, IDENTITY_LABEL + given, signature)) {
            error = "the identity is not signed by its key";
            return false;
        }
        // Written only after the signature checks out. This shows that the client holds the key,
        // not that the key is one the caller accepts.
        std::memcpy(initiatorPublicKey, clientKey.data(), clientKey.size());
        return true;
    }
    const char* GetErrorDescription() const override { return error.c_str(); }

private:
    Bytes ownPublic;
    Bytes ownSeed;
    std::string error = "none";
};

// The initiator's side. The order is Initialize, GenerateChallenge, then ProcessAnswer; the
// variant with identity also needs SetIdentity beforehand.
class Client : public MorviaRudp::ClientHandshake {
public:
    explicit Client(bool forgeIdentity) : forge(forgeIdentity) {}
    bool Initialize(const unsigned char* serverPublicKey) override {
        serverKey = FromRaw(serverPublicKey, Provider::KEY_BYTES);
        if (serverKey == Bytes(Provider::KEY_BYTES, '\0')) {
            error = "no server key";
            // An empty serverKey makes GenerateChallenge refuse as well.
            serverKey.clear();
            return false;
        }
        return true;
    }
    bool SetIdentity(const char* publicKey, const char* privateKey) override {
        const Bytes claimed(publicKey, Provider::KEY_BYTES);
        const Bytes seed(privateKey, Provider::KEY_BYTES);
        if (!Same(PublicOf(seed), claimed)) {
            error = "the own public key is not the private key's";
            return false;
        }
        ownPublic = claimed;
        ownSeed = seed;
        return true;
    }
    bool GenerateChallenge(unsigned char* challenge) override {
        if (serverKey.empty()) {
            error = "no server key";
            return false;
        }
        // Each call replaces the agreement key and the stored challenge, so an answer to an
        // earlier challenge no longer verifies.
        agreement = NewAgreementKey();
        const Bytes nonce = AgreementPublic(agreement.get());
        if (nonce.empty()) {
            error = "no agreement key could be made";
            return false;
        }
        // Kept because the answer's signature and the key derivation both cover the challenge
        // exactly as sent.
        sent = nonce + Hmac(serverKey, nonce);
        std::memcpy(challenge, sent.data(), sent.size());
        return true;
    }
    bool ProcessAnswer(const unsigned char* answer, MorviaRudp::ConnectionSecurity* connection) override {
        Connection* keyed = dynamic_cast<Connection*>(connection);
        if (keyed == nullptr || sent.empty()) {
            error = keyed == nullptr ? "not a connection of this provider" : "no challenge was sent";
            return false;
        }
        const Bytes serverNonce = FromRaw(answer, Provider::NONCE_BYTES);
        const Bytes signature = FromRaw(answer + Provider::NONCE_BYTES, Provider::SIGNATURE_BYTES);
        // The signature is checked before any key is derived, so a connection is never keyed from
        // an answer the expected server did not sign.
        if (!Verify(serverKey, ANSWER_LABEL + sent + serverNonce, signature)) {
            error = "the answer is not signed with the server key";
            return false;
        }
        // An unusable server nonce makes Agree return empty, which passes through ConnectionKeys
        // and surfaces as Key returning false.
        if (!keyed->Key(ConnectionKeys(Agree(agreement.get(), serverNonce), sent + serverNonce), true)) {
            error = "no key agreement with the answer's key";
            return false;
        }
        return true;
    }
    bool ProcessAnswerWithIdentity(const unsigned char* answer, unsigned char* identity,
                                   MorviaRudp::ConnectionSecurity* connection) override {
        if (ownSeed.empty()) {
            error = "no identity was set";
            return false;
        }
        // The server is verified first; the identity buffer is filled only after that.
        if (!ProcessAnswer(answer, connection)) {
            return false;
        }
        const Bytes given = FromRaw(answer, Provider::NONCE_BYTES + Provider::SIGNATURE_BYTES);
        // With forge set, the real public key goes out with a signature from an unrelated key
        // pair, which lets a test see VerifyInitiatorIdentity refuse it.
        const Bytes signature =
            Sign(forge ? Provider::MakeKeyPair("forger").privateKey : ownSeed, IDENTITY_LABEL + given);
        std::memcpy(identity, ownPublic.data(), ownPublic.size());
        std::memcpy(identity + ownPublic.size(), signature.data(), signature.size());
        return true;
    }
    const char* GetErrorDescription() const override { return error.c_str(); }

private:
    Bytes serverKey;
    Bytes sent;
    Key agreement;
    Bytes ownPublic;
    Bytes ownSeed;
    bool forge;
    std::string error = "none";
};

}  // namespace

// Deterministic: the SHA-256 digest of the text is the private key, so the same seed gives the
// same pair in every run and any text will do, whatever its length.
TestSecurityProvider::KeyPair TestSecurityProvider::MakeKeyPair(const std::string& seed) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(U(seed), seed.size(), digest);
    KeyPair pair;
    pair.privateKey = FromRaw(digest, KEY_BYTES);
    pair.publicKey = PublicOf(pair.privateKey);
    return pair;
}

bool TestSecurityProvider::CreateServerObjects(MorviaRudp::CookieIssuer** issuer,
                                               MorviaRudp::ServerHandshake** handshake) {
    *issuer = new Cookies();
    *handshake = new Server();
    // live counts objects, not calls, so a server pair adds two.
    live += 2;
    ++serverPairs;
    return true;
}

void TestSecurityProvider::ReleaseServerObjects(MorviaRudp::CookieIssuer* issuer,
                                                MorviaRudp::ServerHandshake* handshake) {
    // Each non-null pointer counts as one, so releasing a pair with one null takes off 1 and
    // releasing two nulls changes nothing.
    live -= (issuer != nullptr) + (handshake != nullptr);
    delete issuer;
    delete handshake;
}

MorviaRudp::ClientHandshake* TestSecurityProvider::CreateClientHandshake() {
    ++live;
    // The flag is read at creation; changing it later does not affect clients that already exist.
    return new Client(forgeIdentities.load());
}

void TestSecurityProvider::ReleaseClientHandshake(MorviaRudp::ClientHandshake* handshake) {
    live -= handshake != nullptr;
    delete handshake;
}

MorviaRudp::ConnectionSecurity* TestSecurityProvider::CreateConnectionSecurity() {
    ++live;
    // The connection adds to this provider's counters, so it has to be released before the
    // provider goes away.
    return new Connection(counters);
}

void TestSecurityProvider::ReleaseConnectionSecurity(MorviaRudp::ConnectionSecurity* connection) {
    live -= connection != nullptr;
    delete connection;
}

}  // namespace testsupport
