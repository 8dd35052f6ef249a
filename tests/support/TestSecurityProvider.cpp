#include "tests/support/TestSecurityProvider.h"

#include <openssl/crypto.h>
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

Bytes Sign(const Bytes& seed, const Bytes& message) {
    Key key = PrivateKey(seed);
    Context context(EVP_MD_CTX_new());
    unsigned char signature[Provider::SIGNATURE_BYTES];
    size_t length = sizeof signature;
    if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature, &length, U(message), message.size()) != 1) {
        return Bytes(Provider::SIGNATURE_BYTES, '\0');
    }
    return FromRaw(signature, length);
}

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

bool Same(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// What signatures and MACs cover, so that no field can stand in for another.
const Bytes ANSWER_LABEL = "answer";
const Bytes IDENTITY_LABEL = "identity";
const Bytes PROOF_LABEL = "proof";

class Connection : public MorviaRudp::ConnectionSecurity {
public:
    void Key(const Bytes& key) { sessionKey = key; }
    bool GenerateProof(unsigned char* proof) override {
        if (sessionKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        const Bytes mac = Hmac(sessionKey, PROOF_LABEL);
        std::memcpy(proof, mac.data(), mac.size());
        return true;
    }
    bool ValidateProof(const unsigned char* proof) override {
        if (sessionKey.empty()) {
            error = "no handshake keyed this connection";
            return false;
        }
        if (!Same(FromRaw(proof, 32), Hmac(sessionKey, PROOF_LABEL))) {
            error = "the proof is not this connection's";
            return false;
        }
        return true;
    }
    const char* GetErrorDescription() const override { return error.c_str(); }

private:
    Bytes sessionKey;
    std::string error = "none";
};

Bytes SessionKey(const Bytes& serverKey, const Bytes& challenge, const Bytes& serverNonce) {
    return Hmac(serverKey, challenge + serverNonce);
}

class Cookies : public MorviaRudp::CookieIssuer {
public:
    uint32_t GenerateCookie(const MorviaRudp::SystemAddress& address) override {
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
    const Bytes secret = Random(32);
};

class Server : public MorviaRudp::ServerHandshake {
public:
    bool Initialize(const char* publicKey, const char* privateKey) override {
        const Bytes claimed(publicKey, Provider::KEY_BYTES);
        const Bytes seed(privateKey, Provider::KEY_BYTES);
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
        const Bytes received = FromRaw(challenge, Provider::NONCE_BYTES + 32);
        const Bytes nonce = received.substr(0, Provider::NONCE_BYTES);
        if (!Same(received.substr(Provider::NONCE_BYTES), Hmac(ownPublic, nonce))) {
            error = "the challenge was not made for this server key";
            return false;
        }
        Connection* keyed = dynamic_cast<Connection*>(connection);
        if (keyed == nullptr) {
            error = "not a connection of this provider";
            return false;
        }
        const Bytes serverNonce = Random(Provider::NONCE_BYTES);
        const Bytes signature = Sign(ownSeed, ANSWER_LABEL + received + serverNonce);
        std::memcpy(answer, serverNonce.data(), serverNonce.size());
        std::memcpy(answer + serverNonce.size(), signature.data(), signature.size());
        keyed->Key(SessionKey(ownPublic, received, serverNonce));
        return true;
    }
    bool VerifyInitiatorIdentity(const unsigned char* answer, const unsigned char* identity,
                                 unsigned char* initiatorPublicKey) override {
        const Bytes clientKey = FromRaw(identity, Provider::KEY_BYTES);
        const Bytes signature = FromRaw(identity + Provider::KEY_BYTES, Provider::SIGNATURE_BYTES);
        const Bytes given = FromRaw(answer, Provider::NONCE_BYTES + Provider::SIGNATURE_BYTES);
        if (!Verify(clientKey, IDENTITY_LABEL + given, signature)) {
            error = "the identity is not signed by its key";
            return false;
        }
        std::memcpy(initiatorPublicKey, clientKey.data(), clientKey.size());
        return true;
    }
    const char* GetErrorDescription() const override { return error.c_str(); }

private:
    Bytes ownPublic;
    Bytes ownSeed;
    std::string error = "none";
};

class Client : public MorviaRudp::ClientHandshake {
public:
    explicit Client(bool forgeIdentity) : forge(forgeIdentity) {}
    bool Initialize(const unsigned char* serverPublicKey) override {
        serverKey = FromRaw(serverPublicKey, Provider::KEY_BYTES);
        if (serverKey == Bytes(Provider::KEY_BYTES, '\0')) {
            error = "no server key";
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
        const Bytes nonce = Random(Provider::NONCE_BYTES);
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
        if (!Verify(serverKey, ANSWER_LABEL + sent + serverNonce, signature)) {
            error = "the answer is not signed with the server key";
            return false;
        }
        keyed->Key(SessionKey(serverKey, sent, serverNonce));
        return true;
    }
    bool ProcessAnswerWithIdentity(const unsigned char* answer, unsigned char* identity,
                                   MorviaRudp::ConnectionSecurity* connection) override {
        if (ownSeed.empty()) {
            error = "no identity was set";
            return false;
        }
        if (!ProcessAnswer(answer, connection)) {
            return false;
        }
        const Bytes given = FromRaw(answer, Provider::NONCE_BYTES + Provider::SIGNATURE_BYTES);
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
    Bytes ownPublic;
    Bytes ownSeed;
    bool forge;
    std::string error = "none";
};

}  // namespace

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
    live += 2;
    ++serverPairs;
    return true;
}

void TestSecurityProvider::ReleaseServerObjects(MorviaRudp::CookieIssuer* issuer,
                                                MorviaRudp::ServerHandshake* handshake) {
    live -= (issuer != nullptr) + (handshake != nullptr);
    delete issuer;
    delete handshake;
}

MorviaRudp::ClientHandshake* TestSecurityProvider::CreateClientHandshake() {
    ++live;
    return new Client(forgeIdentities.load());
}

void TestSecurityProvider::ReleaseClientHandshake(MorviaRudp::ClientHandshake* handshake) {
    live -= handshake != nullptr;
    delete handshake;
}

MorviaRudp::ConnectionSecurity* TestSecurityProvider::CreateConnectionSecurity() {
    ++live;
    return new Connection();
}

void TestSecurityProvider::ReleaseConnectionSecurity(MorviaRudp::ConnectionSecurity* connection) {
    live -= connection != nullptr;
    delete connection;
}

}  // namespace testsupport
