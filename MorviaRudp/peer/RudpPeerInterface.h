#pragma once

#include <cstdint>

#include "MorviaRudp/containers/List.h"
#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"
#include "MorviaRudp/types/AddressOrGUID.h"
#include "MorviaRudp/types/PacketPriority.h"

namespace MorviaRudp {

class BitStream;
class LoggerInterface;
class PluginInterface2;
class RudpSocket2;
class SecurityProviderInterface;
struct Packet;
struct PublicKey;
struct RS2RecvStruct;
struct RudpStatistics;

namespace threading {
class IRudpThreadFactory;
}

enum StartupResult {
    STARTUP_OK = 0,
    STARTUP_ALREADY_ACTIVE = 1,
    STARTUP_NO_DESCRIPTORS = 2,
    STARTUP_NO_CONNECTIONS = 3,
    STARTUP_FAMILY_UNSUPPORTED = 4,
    STARTUP_BIND_FAILED = 5,
    STARTUP_SELF_TEST_FAILED = 7,
    STARTUP_THREAD_FAILED = 9,
    STARTUP_GUID_FAILED = 10,
    // Called on the peer's update thread or a receive thread.
    STARTUP_ON_PEER_THREAD = 11,
};

enum ConnectionAttemptResult {
    CAR_STARTED = 0,
    CAR_INVALID_PARAMETER = 1,
    CAR_CANNOT_RESOLVE = 2,
    CAR_ALREADY_CONNECTED = 3,
    CAR_ALREADY_IN_PROGRESS = 4,
    CAR_SECURITY_FAILED = 5,
};

enum ConnectionState {
    CS_PENDING = 0,
    CS_CONNECTING = 1,
    CS_CONNECTED = 2,
    CS_DISCONNECTING = 3,
    CS_SILENTLY_DISCONNECTING = 4,
    CS_DISCONNECTED = 5,
    CS_NOT_CONNECTED = 6,
};

// The peer as its users see it. Startup, Shutdown and destruction are
// called from one thread at a time; the rest may be called from any thread
// unless said otherwise.
class RudpPeerInterface {
public:
    using UserUpdateThread = void (*)(RudpPeerInterface* peer, void* data);
    // Sees each datagram first; false drops it (the peer takes the record back).
    using IncomingDatagramHandler = bool (*)(RS2RecvStruct* received);

    virtual ~RudpPeerInterface() = default;

    // Allocates a peer through the library's allocation hook.
    static RudpPeerInterface* GetInstance();
    // Null does nothing. Every packet from Receive or AllocatePacket must be
    // handed back first: one held past this call is freed memory (the
    // caller's error).
    static void DestroyInstance(RudpPeerInterface* peer);
    // Clock-based, with timing jitter in the high 32 bits; takes at least 16 ms.
    static uint64_t Get64BitUniqueRandomNumber();

    // Binds one socket per descriptor, starts its receive thread and the
    // update thread, and returns once the update thread runs. A priority of
    // -99999 means 1000. A stop asked on the peer's own threads is finished
    // first, as Shutdown finishes it; called on those threads it is refused
    // with a Warning.
    virtual StartupResult Startup(unsigned int maxConnections, SocketDescriptor* descriptors,
                                  unsigned int descriptorCount, RudpGUID guid, int threadPriority,
                                  const threading::IRudpThreadFactory* factory) = 0;
    // The peer's and every reliability layer's interface (null: silent).
    // Returns once no log call on any thread is still inside the old one;
    // on the update thread (the user update call, a plugin's callback) it
    // applies at once without waiting. Refused, with a Warning, from inside
    // a log call.
    virtual void SetLogger(LoggerInterface* logger) = 0;
    virtual const threading::IRudpThreadFactory* GetThreadFactory() const = 0;
    // Secures the handshakes of this peer with `provider` (not owned; it
    // must outlive the peer) and the peer's key pair (the public key is the
    // provider's public-key length of bytes). Before Startup only; false,
    // with a security log line when the keys are refused, on an active
    // peer or without a provider. With `requireClientKey` a connecting peer
    // must prove its own key pair.
    virtual bool InitializeSecurity(const char* publicKey, const char* privateKey,
                                    SecurityProviderInterface* provider, bool requireClientKey) = 0;
    // Hands the server-side objects back; the provider stays set. Ignored
    // on an active peer.
    virtual void DisableSecurity() = 0;
    virtual void AddToSecurityExceptionList(const char* ip) = 0;
    virtual void RemoveFromSecurityExceptionList(const char* ip) = 0;
    virtual bool IsInSecurityExceptionList(const char* ip) = 0;
    virtual void SetMaximumIncomingConnections(unsigned short count) = 0;
    virtual unsigned short GetMaximumIncomingConnections() const = 0;
    virtual unsigned short NumberOfConnections() const = 0;
    virtual void SetIncomingPassword(const char* password, int length) = 0;
    virtual void GetIncomingPassword(char* destination, int* length) = 0;
    virtual ConnectionAttemptResult Connect(const char* host, unsigned short port, const char* password,
                                            int passwordLength, PublicKey* publicKey, RudpGUID expectedGuid,
                                            unsigned socketIndex, unsigned attemptCount,
                                            unsigned timeBetweenAttemptsMs, unsigned timeoutMs) = 0;
    virtual ConnectionAttemptResult ConnectWithSocket(const char* host, unsigned short port,
                                                      const char* password, int passwordLength,
                                                      RudpSocket2* socket, PublicKey* publicKey,
                                                      RudpGUID expectedGuid, unsigned attemptCount,
                                                      unsigned timeBetweenAttemptsMs, unsigned timeoutMs) = 0;
    // Notifies connected systems, waits up to `blockDuration` ms for them to
    // close, stops the threads and frees sockets, tables and queues. The
    // packets the application holds stay valid until DeallocatePacket. On
    // the update thread or a receive thread (the datagram handler) it only
    // asks the update thread to stop (with a Warning) and returns; the
    // owner's next Shutdown, Startup or DestroyInstance finishes the stop,
    // with the notices and the block duration of the first call.
    virtual void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
                          PacketPriority disconnectionNotificationPriority) = 0;
    virtual bool IsActive() const = 0;
    virtual bool GetConnectionList(SystemAddress* addresses, unsigned short* count) const = 0;
    virtual uint32_t GetNextSendReceipt() = 0;
    virtual uint32_t IncrementNextSendReceipt() = 0;
    // The receipt, 0 when nothing was queued.
    virtual uint32_t Send(const char* data, int length, PacketPriority priority,
                          PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                          bool broadcast, uint32_t forcedReceipt = 0) = 0;
    virtual void SendLoopback(const char* data, int length) = 0;
    virtual uint32_t Send(const BitStream* stream, PacketPriority priority, PacketReliability reliability,
                          char orderingChannel, const AddressOrGUID target, bool broadcast,
                          uint32_t forcedReceipt = 0) = 0;
    virtual uint32_t SendList(const char** data, const int* lengths, int count, PacketPriority priority,
                              PacketReliability reliability, char orderingChannel, const AddressOrGUID target,
                              bool broadcast, uint32_t forcedReceipt = 0) = 0;
    // Null when nothing waits; hand the packet back with DeallocatePacket
    // (also after Shutdown; before DestroyInstance).
    virtual Packet* Receive() = 0;
    virtual void DeallocatePacket(Packet* packet) = 0;
    virtual unsigned int GetMaximumNumberOfPeers() const = 0;
    virtual void CloseConnection(const AddressOrGUID target, bool sendDisconnectionNotification,
                                 unsigned char orderingChannel = 0,
                                 PacketPriority disconnectionNotificationPriority = LOW_PRIORITY) = 0;
    virtual ConnectionState GetConnectionState(const AddressOrGUID target) = 0;
    virtual void CancelConnectionAttempt(const AddressOrGUID target) = 0;
    virtual int GetIndexFromSystemAddress(const SystemAddress address) const = 0;
    virtual SystemAddress GetSystemAddressFromIndex(unsigned int index) = 0;
    virtual RudpGUID GetGUIDFromIndex(unsigned int index) = 0;
    virtual void GetSystemList(DataStructures::List<SystemAddress>& addresses,
                               DataStructures::List<RudpGUID>& guids) const = 0;
    virtual void AddToBanList(const char* ip, unsigned int milliseconds = 0) = 0;
    virtual void RemoveFromBanList(const char* ip) = 0;
    virtual void ClearBanList() = 0;
    virtual bool IsBanned(const char* ip) = 0;
    virtual void SetLimitIPConnectionFrequency(bool limit) = 0;
    virtual void Ping(const SystemAddress target) = 0;
    virtual bool Ping(const char* host, unsigned short port, bool onlyReplyOnAcceptingConnections,
                      unsigned socketIndex = 0) = 0;
    virtual int GetAveragePing(const AddressOrGUID target) = 0;
    virtual int GetLastPing(const AddressOrGUID target) const = 0;
    virtual int GetLowestPing(const AddressOrGUID target) const = 0;
    virtual void SetOccasionalPing(bool doPing) = 0;
    virtual int64_t GetClockDifferential(const AddressOrGUID target) = 0;
    virtual void SetOfflinePingResponse(const char* data, const unsigned int length) = 0;
    virtual void GetOfflinePingResponse(char** data, unsigned int* length) = 0;
    virtual SystemAddress GetInternalID(const SystemAddress address = SystemAddress(),
                                        const int index = 0) const = 0;
    virtual void SetInternalID(SystemAddress address, int index = 0) = 0;
    virtual SystemAddress GetExternalID(const SystemAddress target) const = 0;
    virtual RudpGUID GetMyGUID() const = 0;
    virtual SystemAddress GetMyBoundAddress(const int socketIndex = 0) = 0;
    virtual RudpGUID GetGuidFromSystemAddress(const SystemAddress address) const = 0;
    virtual SystemAddress GetSystemAddressFromGuid(const RudpGUID guid) const = 0;
    // The key a connected initiator proved (the provider's public-key
    // length of bytes into `destination`); false when none was proved.
    virtual bool GetClientPublicKeyFromSystemAddress(const SystemAddress address,
                                                     char* destination) const = 0;
    virtual void SetTimeoutTime(uint32_t timeMs, const SystemAddress target) = 0;
    virtual uint32_t GetTimeoutTime(const SystemAddress target) = 0;
    virtual int GetMTUSize(const SystemAddress target) const = 0;
    virtual unsigned GetNumberOfAddresses() = 0;
    virtual const char* GetLocalIP(unsigned int index) = 0;
    virtual bool IsLocalIP(const char* ip) = 0;
    virtual void AllowConnectionResponseIPMigration(bool allow) = 0;
    virtual bool AdvertiseSystem(const char* host, unsigned short port, const char* data, int length,
                                 unsigned socketIndex = 0) = 0;
    virtual void SetSplitMessageProgressInterval(int interval) = 0;
    virtual int GetSplitMessageProgressInterval() const = 0;
    virtual void SetUnreliableTimeout(uint32_t timeoutMs) = 0;
    virtual void SendTTL(const char* host, unsigned short port, int ttl, unsigned socketIndex = 0) = 0;
    virtual void AttachPlugin(PluginInterface2* plugin) = 0;
    virtual void DetachPlugin(PluginInterface2* plugin) = 0;
    virtual void PushBackPacket(Packet* packet, bool pushAtHead) = 0;
    virtual void ChangeSystemAddress(RudpGUID guid, const SystemAddress& address) = 0;
    virtual Packet* AllocatePacket(unsigned dataSize) = 0;
    // Asks the update thread; waits up to 1000 ms for its answer.
    virtual RudpSocket2* GetSocket(const SystemAddress target) = 0;
    // Waits without a limit while the update thread runs.
    virtual void GetSockets(DataStructures::List<RudpSocket2*>& sockets) = 0;
    // Empties the list and frees its storage; the sockets stay with the
    // peer until Shutdown.
    virtual void ReleaseSockets(DataStructures::List<RudpSocket2*>& sockets) = 0;
    virtual void WriteOutOfBandHeader(BitStream* stream) = 0;
    // The pair the update thread calls at the start of each pass. Returns
    // once no call into the old pair is running; on the update thread (from
    // inside the call) it applies at once.
    virtual void SetUserUpdateThread(UserUpdateThread function, void* data) = 0;
    // The handler runs on a receive thread.
    virtual void SetIncomingDatagramEventHandler(IncomingDatagramHandler handler) = 0;
    virtual void ApplyNetworkSimulator(float packetLoss, unsigned short minExtraPing,
                                       unsigned short extraPingVariance) = 0;
    virtual void SetPerConnectionOutgoingBandwidthLimit(unsigned maxBitsPerSecond) = 0;
    virtual bool IsNetworkSimulatorActive() = 0;
    virtual RudpStatistics* GetStatistics(const SystemAddress address,
                                          RudpStatistics* destination = nullptr) = 0;
    virtual bool GetStatistics(const unsigned int index, RudpStatistics* destination) = 0;
    virtual void GetStatisticsList(DataStructures::List<SystemAddress>& addresses,
                                   DataStructures::List<RudpGUID>& guids,
                                   DataStructures::List<RudpStatistics>& statistics) = 0;
    virtual unsigned int GetReceiveBufferSize() = 0;
    // Datagrams dropped since the peer was made because the queue from the
    // receive threads to the update thread was full.
    virtual uint64_t GetBufferedDatagramsDropped() = 0;
    // One pass of the update thread; always true.
    virtual bool RunUpdateCycle(BitStream& scratch) = 0;
    virtual bool SendOutOfBand(const char* host, unsigned short port, const char* data, uint32_t length,
                               unsigned socketIndex = 0) = 0;
};

}  // namespace MorviaRudp
