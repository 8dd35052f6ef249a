#pragma once

#include <atomic>
#include <cstdint>

#include "MorviaRudp/sockets/RudpSocket2.h"

namespace MorviaRudp {

namespace threading {
class IRudpThreadFactory;
}

struct RS2_BerkleyBindParameters {
    unsigned short port = 0;            // host order; 0: any free port
    const char* hostAddress = nullptr;  // dotted IPv4; null or empty: any address
    unsigned short addressFamily = 0;
    int type = 0;
    int protocol = 0;
    bool nonBlockingSocket = false;
    int setBroadcast = 0;
    int setIPHdrIncl = 0;
    int doNotFragment = 0;
    int pollingThreadPriority = 0;
    RS2EventHandler* eventHandler = nullptr;
    unsigned short remotePort = 0;
};

class IRS2_Berkley : public RudpSocket2 {
public:
    // 0 bound; 1 dual stack (not built); 2 not created or not bound; 3 the
    // send test failed.
    virtual int Bind(RS2_BerkleyBindParameters* parameters, const char* file, unsigned int line) = 0;

    // True when a socket with these values cannot be created or bound.
    static bool IsPortInUse(unsigned short port, const char* hostAddress, unsigned short addressFamily,
                            int type);
};

// A Berkeley socket with its blocking receive thread. Stop the thread
// (BlockOnStopRecvPollingThread) before the socket is destroyed.
class RS2_Berkley : public IRS2_Berkley {
public:
    RS2_Berkley();
    ~RS2_Berkley() override;

    int BindSharedIPV4(RS2_BerkleyBindParameters* parameters, const char* file, unsigned int line);
    int BindShared(RS2_BerkleyBindParameters* parameters, const char* file, unsigned int line) {
        return Bind(parameters, file, line);
    }
    int BindSharedIPV4And6(RS2_BerkleyBindParameters*, const char*, unsigned int) { return 1; }

    void SetSocketOptions();
    void SetNonBlockingSocket(unsigned long nonBlocking);
    void SetBroadcastSocket(int broadcast);
    void SetIPHdrIncl(int ipHdrIncl);
    void SetDoNotFragment(int) {}
    static void GetSystemAddressIPV4(int socket, SystemAddress* address);
    static void GetSystemAddressIPV4And6(int, SystemAddress*) {}

    // One blocking receive into `received`.
    void RecvFromBlocking(RS2RecvStruct* received);
    void RecvFromBlockingIPV4(RS2RecvStruct* received);
    void RecvFromBlockingIPV4And6(RS2RecvStruct*) {}

    int GetSocket() const { return nativeSocket; }
    const RS2_BerkleyBindParameters* GetBindings() const { return &binding; }
    void SetSocketLayerOverride(SocketLayerOverride* override) { socketLayerOverride = override; }
    SocketLayerOverride* GetSocketLayerOverride() const { return socketLayerOverride; }

    // Starts the receive thread; the platform's or the factory's result (0: started).
    int CreateRecvPollingThread(int priority, const threading::IRudpThreadFactory* factory);
    void SignalStopRecvPollingThread() { endThreads.store(true); }
    // Ends the receive loop and waits until it has left; afterwards the
    // socket may be destroyed.
    void BlockOnStopRecvPollingThread();
    static void* RecvFromLoop(void* socket);

protected:
    void RecvFromLoopInt();
    int SendWakeUp();

    int nativeSocket;
    RS2_BerkleyBindParameters binding;
    std::atomic<uint32_t> activeRecvLoops;
    std::atomic<bool> endThreads;
    SocketLayerOverride* socketLayerOverride;
};

class RS2_Windows_Linux_360 {
public:
    // One datagram; a zero-byte report for a non-empty datagram is retried
    // a few times. Bytes sent, or -1.
    static int Send_Windows_Linux_360NoVDP(int socket, RS2_SendParameters* parameters, const char* file,
                                           unsigned int line);
};

// This platform's socket (type 8).
class RS2_Linux : public RS2_Berkley, public RS2_Windows_Linux_360 {
public:
    RS2_Linux();
    int Bind(RS2_BerkleyBindParameters* parameters, const char* file, unsigned int line) override;
    int Send(RS2_SendParameters* parameters, const char* file, unsigned int line) override;
    static void GetMyIP(SystemAddress addresses[10]);
};

}  // namespace MorviaRudp
