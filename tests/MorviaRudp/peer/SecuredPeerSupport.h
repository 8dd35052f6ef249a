/*
 * Hands peer tests three key pairs, each made on the first call and kept until the process ends,
 * and a callback that turns security on with one of them.
 */
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "MorviaRudp/peer/RudpPeer.h"
#include "tests/support/TestSecurityProvider.h"

namespace peertest {

using SecurityKeys = testsupport::TestSecurityProvider::KeyPair;

inline const SecurityKeys& ServerKeys() {
    static const SecurityKeys keys = testsupport::TestSecurityProvider::MakeKeyPair("server");
    return keys;
}
inline const SecurityKeys& ClientKeys() {
    static const SecurityKeys keys = testsupport::TestSecurityProvider::MakeKeyPair("client");
    return keys;
}
inline const SecurityKeys& ImpostorKeys() {
    static const SecurityKeys keys = testsupport::TestSecurityProvider::MakeKeyPair("impostor");
    return keys;
}

// Security set up before start-up; the test fails when it is refused.
inline std::function<void(MorviaRudp::RudpPeer*)> Secured(testsupport::TestSecurityProvider* provider,
                                                          const SecurityKeys& keys, bool requireClientKey) {
    // The callback keeps the provider pointer and a reference to the keys, so both must outlive
    // it; a failed ASSERT_TRUE leaves only the callback, not the test body.
    return [provider, &keys, requireClientKey](MorviaRudp::RudpPeer* peer) {
        ASSERT_TRUE(peer->InitializeSecurity(keys.publicKey.data(), keys.privateKey.data(), provider,
                                             requireClientKey));
    };
}

}  // namespace peertest
