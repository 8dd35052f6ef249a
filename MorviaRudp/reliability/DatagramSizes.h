#pragma once

namespace MorviaRudp {
namespace datagram {

// Bytes of an MTU taken by the IPv4 (20) and UDP (8) headers.
constexpr int UDP_HEADER_SIZE = 28;
// The smallest MTU every IPv4 link carries: the last size the handshake probes.
constexpr int MINIMUM_MTU_SIZE = 576;
// The largest MTU used, and the most a receiver reads per datagram.
constexpr int MAXIMUM_MTU_SIZE = 1492;

}  // namespace datagram
}  // namespace MorviaRudp
