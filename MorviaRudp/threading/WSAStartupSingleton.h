#pragma once

namespace MorviaRudp {

// The socket library needs no start-up on this platform; the calls stay so
// that callers pair them.
class WSAStartupSingleton {
public:
    WSAStartupSingleton() = default;
    ~WSAStartupSingleton() = default;
    static void AddRef() {}
    static void Deref() {}
};

}  // namespace MorviaRudp
