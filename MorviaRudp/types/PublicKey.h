#pragma once

namespace MorviaRudp {

enum PublicKeyMode {
    PKM_NO_SECURITY = 0,
    PKM_ACCEPT_ANY_PUBLIC_KEY = 1,
    PKM_KNOWN_SERVER_KEY = 2,
    PKM_TWO_WAY_IDENTITY = 3,
};

// The security a connection attempt asks for.
struct PublicKey {
    PublicKeyMode publicKeyMode = PKM_NO_SECURITY;
    char* remoteServerPublicKey = nullptr;
    char* myPublicKey = nullptr;
    char* myPrivateKey = nullptr;
};

}  // namespace MorviaRudp
