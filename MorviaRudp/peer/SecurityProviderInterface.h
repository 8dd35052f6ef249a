#pragma once

namespace MorviaRudp {

// The server side's key holder, made and released by the provider.
class ServerHandshake {
public:
    virtual ~ServerHandshake() = default;
    virtual bool Initialize(const char* publicKey, const char* privateKey) = 0;
    virtual const char* GetErrorDescription() const = 0;
};

class CookieIssuer {
public:
    virtual ~CookieIssuer() = default;
};

// One connection attempt's security exchange, made by the provider.
class ClientHandshake {
public:
    virtual ~ClientHandshake() = default;
};

// The hook through which connection security is plugged in. The library
// holds no implementation; a peer without a provider runs unsecured.
class SecurityProviderInterface {
public:
    virtual ~SecurityProviderInterface() = default;
    // False when the pair cannot be made.
    virtual bool CreateServerObjects(CookieIssuer** issuer, ServerHandshake** handshake) = 0;
    virtual void ReleaseServerObjects(CookieIssuer* issuer, ServerHandshake* handshake) = 0;
    virtual unsigned int GetPublicKeyLength() const = 0;
    virtual unsigned int GetAnswerLength() const = 0;
    // Bytes every secured datagram adds.
    virtual unsigned int GetOverheadBytes() const = 0;
};

}  // namespace MorviaRudp
