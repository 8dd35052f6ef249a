// The settings: security and its exception list, bans, pings, time-outs,
// statistics and the loggers.
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"
#include "MorviaRudp/types/PluginInterface2.h"

namespace MorviaRudp {
namespace {

constexpr size_t MAX_BAN_TEXT = 15;

bool UsableBanText(const char* ip) {
    return ip != nullptr && ip[0] != '\0' && std::strlen(ip) <= MAX_BAN_TEXT;
}

}  // namespace

void RudpPeer::AddToBanList(const char* ip, unsigned int milliseconds) {
    if (!UsableBanText(ip)) {
        return;
    }
    const TimeMS endTime = milliseconds == 0 ? 0 : GetTimeMS() + milliseconds;
    SimpleMutexGuard guard(banListMutex);
    for (unsigned i = 0; i < banList.Size(); ++i) {
        if (std::strcmp(banList[i]->text, ip) == 0) {
            banList[i]->endTime = endTime;
            return;
        }
    }
    BanEntry* entry = peermemory::New<BanEntry>(__FILE__, __LINE__);
    if (entry != nullptr) {
        std::strcpy(entry->text, ip);
        entry->endTime = endTime;
        banList.Push(entry, __FILE__, __LINE__);
    }
}

void RudpPeer::RemoveFromBanList(const char* ip) {
    if (!UsableBanText(ip)) {
        return;
    }
    SimpleMutexGuard guard(banListMutex);
    for (unsigned i = 0; i < banList.Size(); ++i) {
        if (std::strcmp(banList[i]->text, ip) == 0) {
            peermemory::Delete(banList[i], __FILE__, __LINE__);
            banList.RemoveAtIndexFast(i);
            break;
        }
    }
}

void RudpPeer::ClearBanList() {
    SimpleMutexGuard guard(banListMutex);
    for (unsigned i = 0; i < banList.Size(); ++i) {
        peermemory::Delete(banList[i], __FILE__, __LINE__);
    }
    banList.Clear(false, __FILE__, __LINE__);
}

bool RudpPeer::IsBanned(const char* ip) {
    if (!UsableBanText(ip)) {
        return false;
    }
    SimpleMutexGuard guard(banListMutex);
    if (banList.Size() == 0) {
        return false;
    }
    const TimeMS now = GetTimeMS();
    unsigned i = 0;
    while (i < banList.Size()) {
        BanEntry* entry = banList[i];
        // A modular difference, so a wrapped clock still ends the ban.
        if (entry->endTime != 0 && static_cast<int32_t>(now - entry->endTime) > 0) {
            peermemory::Delete(entry, __FILE__, __LINE__);
            banList.RemoveAtIndexFast(i);
            continue;
        }
        unsigned c = 0;
        while (entry->text[c] != '\0' && entry->text[c] == ip[c]) {
            ++c;
        }
        if ((entry->text[c] == '\0' && ip[c] == '\0') || (entry->text[c] == '*' && ip[c] != '\0')) {
            return true;
        }
        ++i;
    }
    return false;
}

bool RudpPeer::InitializeSecurity(const char* publicKey, const char* privateKey,
                                  SecurityProviderInterface* provider, bool requireKey) {
    if (IsActive()) {
        return false;
    }
    requireClientKey = requireKey;
    if (securityProvider != nullptr && (cookieIssuer != nullptr || serverHandshake != nullptr)) {
        securityProvider->ReleaseServerObjects(cookieIssuer, serverHandshake);
        cookieIssuer = nullptr;
        serverHandshake = nullptr;
    }
    if (provider == nullptr) {
        return false;
    }
    securityProvider = provider;
    securityEnabled = false;
    // The key of an earlier call goes with it, whatever this one gives.
    peermemory::FreeBytes(myPublicKey, __FILE__, __LINE__);
    myPublicKey = nullptr;
    if (!provider->CreateServerObjects(&cookieIssuer, &serverHandshake)) {
        cookieIssuer = nullptr;
        serverHandshake = nullptr;
        securityLogger.Error("ServerEasyHandshake::Initialize() failed, error desc: %s",
                             "the provider made no server handshake");
        return false;
    }
    const unsigned keyLength = provider->GetPublicKeyLength();
    myPublicKey = peermemory::NewZeroedBytes(keyLength, __FILE__, __LINE__);
    const char* failure = nullptr;
    if (cookieIssuer == nullptr || serverHandshake == nullptr) {
        failure = "the provider made no server handshake";
    } else if (publicKey == nullptr || privateKey == nullptr) {
        failure = "no key pair given";
    } else if (myPublicKey == nullptr) {
        failure = "out of memory";
    } else if (!serverHandshake->Initialize(publicKey, privateKey)) {
        failure = serverHandshake->GetErrorDescription();
    }
    if (failure != nullptr) {
        securityLogger.Error("ServerEasyHandshake::Initialize() failed, error desc: %s", failure);
        provider->ReleaseServerObjects(cookieIssuer, serverHandshake);
        cookieIssuer = nullptr;
        serverHandshake = nullptr;
        peermemory::FreeBytes(myPublicKey, __FILE__, __LINE__);
        myPublicKey = nullptr;
        return false;
    }
    std::memcpy(myPublicKey, publicKey, keyLength);
    securityEnabled = true;
    return true;
}

void RudpPeer::DisableSecurity() {
    // The update thread may be using the server-side objects.
    if (IsActive()) {
        securityLogger.Warning("DisableSecurity() ignored: the peer is active");
        return;
    }
    if (securityProvider != nullptr && cookieIssuer != nullptr && serverHandshake != nullptr) {
        securityProvider->ReleaseServerObjects(cookieIssuer, serverHandshake);
    }
    cookieIssuer = nullptr;
    serverHandshake = nullptr;
    securityEnabled = false;
    peermemory::FreeBytes(myPublicKey, __FILE__, __LINE__);
    myPublicKey = nullptr;
}

void RudpPeer::AddToSecurityExceptionList(const char* ip) {
    if (ip == nullptr) {
        return;
    }
    SimpleMutexGuard guard(securityExceptionMutex);
    // The text is data, never a format.
    securityExceptionList.Push(RudpString("%s", ip), __FILE__, __LINE__);
}

void RudpPeer::RemoveFromSecurityExceptionList(const char* ip) {
    SimpleMutexGuard guard(securityExceptionMutex);
    if (securityExceptionList.Size() == 0) {
        return;
    }
    if (ip == nullptr) {
        securityExceptionList.Clear(false, __FILE__, __LINE__);
    } else {
        unsigned i = 0;
        while (i < securityExceptionList.Size()) {
            if (securityExceptionList[i].IPAddressMatch(ip)) {
                securityExceptionList.RemoveAtIndexFast(i);
            } else {
                ++i;
            }
        }
    }
}

bool RudpPeer::IsInSecurityExceptionList(const char* ip) {
    SimpleMutexGuard guard(securityExceptionMutex);
    bool found = false;
    for (unsigned i = 0; i < securityExceptionList.Size() && !found && ip != nullptr; ++i) {
        found = securityExceptionList[i].IPAddressMatch(ip);
    }
    return found;
}

bool RudpPeer::IsInSecurityExceptionList(const SystemAddress& address) {
    char text[32];
    address.ToString(false, text);
    return IsInSecurityExceptionList(text);
}

bool RudpPeer::GetClientPublicKeyFromSystemAddress(const SystemAddress address, char* destination) const {
    // Caller's thread, no lock: the records' systemAddress and the found
    // one's theirPublicKey, written once per handshake.
    updateThreadRole.AssertReadOnly();
    if (address == UNASSIGNED_SYSTEM_ADDRESS || !TableIsLive() || securityProvider == nullptr ||
        destination == nullptr) {
        return false;
    }
    const RemoteSystemStruct* record = nullptr;
    if (address.systemIndex < maximumNumberOfPeers &&
        remoteSystemList[address.systemIndex].systemAddress == address) {
        record = &remoteSystemList[address.systemIndex];
    } else {
        record = GetRemoteSystemFromSystemAddress(address, false, false);
    }
    if (record == nullptr || record->theirPublicKey == nullptr) {
        return false;
    }
    const unsigned length = securityProvider->GetPublicKeyLength();
    bool allZero = true;
    for (unsigned i = 0; i < length && allZero; ++i) {
        allZero = record->theirPublicKey[i] == 0;
    }
    if (allZero) {
        return false;
    }
    std::memcpy(destination, record->theirPublicKey, length);
    return true;
}

void RudpPeer::SetTimeoutTime(uint32_t timeMs, const SystemAddress target) {
    // Caller's thread: writes each layer's timeout, an atomic the update
    // thread reads on its next pass; reads isActive and systemAddress. The
    // layers are reached under layersMutex, which their free takes too.
    updateThreadRole.AssertReadOnly();
    if (target == UNASSIGNED_SYSTEM_ADDRESS) {
        // Every layer reads the default at each use; an active record's own
        // time-out gives way to it.
        layerDefaults.timeoutMs = timeMs;
        SimpleMutexGuard guard(layersMutex);
        for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
            if (remoteSystemList[i].isActive && remoteSystemList[i].reliabilityLayer.Get() != nullptr) {
                remoteSystemList[i].reliabilityLayer->FollowDefaultTimeoutTime();
            }
        }
        return;
    }
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, true);
    SimpleMutexGuard guard(layersMutex);
    if (record != nullptr && record->reliabilityLayer.Get() != nullptr) {
        record->reliabilityLayer->SetTimeoutTime(timeMs);
    }
}

uint32_t RudpPeer::GetTimeoutTime(const SystemAddress target) {
    // Caller's thread: the record's isActive and systemAddress, and under
    // layersMutex its layer's timeout (atomic).
    updateThreadRole.AssertReadOnly();
    if (target == UNASSIGNED_SYSTEM_ADDRESS) {
        return layerDefaults.timeoutMs;
    }
    if (!TableIsLive()) {
        return layerDefaults.timeoutMs;
    }
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(target, false, true);
    SimpleMutexGuard guard(layersMutex);
    return record != nullptr && record->reliabilityLayer.Get() != nullptr
               ? record->reliabilityLayer->GetTimeoutTime()
               : layerDefaults.timeoutMs.Load();
}

int RudpPeer::GetMTUSize(const SystemAddress target) const {
    // Caller's thread, no lock: the record's isActive, systemAddress and
    // MTUSize.
    updateThreadRole.AssertReadOnly();
    const RemoteSystemStruct* record = target == UNASSIGNED_SYSTEM_ADDRESS || !TableIsLive()
                                           ? nullptr
                                           : GetRemoteSystemFromSystemAddress(target, false, true);
    return record != nullptr ? record->MTUSize.Load() : defaultMTUSize;
}

void RudpPeer::SetUnreliableTimeout(uint32_t timeoutMs) {
    // Any thread: every layer reads the default at each use.
    layerDefaults.unreliableTimeoutMs = timeoutMs;
}

void RudpPeer::SetSplitMessageProgressInterval(int interval) {
    // Any thread: every layer reads the default at each use.
    layerDefaults.splitMessageProgressInterval = interval;
}

void RudpPeer::SetUserUpdateThread(UserUpdateThread function, void* data) {
    if (OnUpdateThread()) {
        // From inside the call: this thread makes no other.
        PublishUserUpdateCall(function, data);
        return;
    }
    // Waits for a call into the old pair to return.
    SimpleMutexGuard running(userUpdateRunMutex);
    PublishUserUpdateCall(function, data);
}

void RudpPeer::PublishUserUpdateCall(UserUpdateThread function, void* data) {
    SimpleMutexGuard guard(userUpdateCallMutex);
    userUpdateCall.function = function;
    userUpdateCall.data = data;
    hasUserUpdateCall.store(function != nullptr);
}

void RudpPeer::RunUserUpdateCall() {
    if (!hasUserUpdateCall.load()) {
        return;
    }
    // Held over the call, so that a change elsewhere waits for it.
    SimpleMutexGuard running(userUpdateRunMutex);
    UserUpdateCall call;
    {
        SimpleMutexGuard guard(userUpdateCallMutex);
        call = userUpdateCall;
    }
    if (call.function != nullptr) {
        call.function(this, call.data);
    }
}

void RudpPeer::SetLogger(LoggerInterface* loggerInterface) {
    SetLoggerHooks("SetLogger", loggerInterface, true);
}

void RudpPeer::SetLoggerInterfaceForReliabilityLayers(LoggerInterface* loggerInterface) {
    SetLoggerHooks("SetLoggerInterfaceForReliabilityLayers", loggerInterface, false);
}

void RudpPeer::SetLoggerHooks(const char* call, LoggerInterface* loggerInterface, bool peerToo) {
    // Any thread. The update thread must not wait for calls that may wait for
    // it; elsewhere the change returns once no call is inside the old one.
    if (LoggerHook::InsideLogCall()) {
        logger.Warning("%s() refused: called from inside a log call", call);
        return;
    }
    const bool wait = !OnUpdateThread();
    if (peerToo) {
        logger.Hook().Set(loggerInterface, wait);
    }
    layersLoggerHook.Set(loggerInterface, wait);
}

int RudpPeer::GetAveragePing(const AddressOrGUID target) {
    // Caller's thread, no lock: the record found by address or GUID and
    // its ping history (each entry field atomic), lowestPing included.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return -1;
    }
    RemoteSystemStruct* record = GetRemoteSystem(target, false, false);
    if (record == nullptr || record->pingHistory[0].pingTime == 0xFFFF) {
        return -1;
    }
    int sum = 0;
    int count = 0;
    for (const PingAndClockDifferential& sample : record->pingHistory) {
        if (sample.pingTime == 0xFFFF) {
            break;
        }
        sum += sample.pingTime;
        ++count;
    }
    return sum / count;
}

int RudpPeer::GetLastPing(const AddressOrGUID target) const {
    // Caller's thread, no lock: the record found by address or GUID and
    // its ping history (each entry field atomic), lowestPing included.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return -1;
    }
    const RemoteSystemStruct* record = GetRemoteSystem(target, false, false);
    if (record == nullptr) {
        return -1;
    }
    const uint32_t last =
        record->pingHistoryWriteIndex == 0 ? PING_TIMES_ARRAY_SIZE - 1 : record->pingHistoryWriteIndex - 1;
    return record->pingHistory[last % PING_TIMES_ARRAY_SIZE].pingTime;
}

int RudpPeer::GetLowestPing(const AddressOrGUID target) const {
    // Caller's thread, no lock: the record found by address or GUID and
    // its ping history (each entry field atomic), lowestPing included.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return -1;
    }
    const RemoteSystemStruct* record = GetRemoteSystem(target, false, false);
    return record == nullptr ? -1 : record->lowestPing.Load();
}

int64_t RudpPeer::GetClockDifferential(const AddressOrGUID target) {
    // Caller's thread, no lock: the record found by address or GUID and
    // its ping history (each entry field atomic), lowestPing included.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return 0;
    }
    RemoteSystemStruct* record = GetRemoteSystem(target, false, false);
    return record == nullptr ? 0 : GetClockDifferentialInt(record);
}

namespace {

void AddStatistics(RudpStatistics& sum, const RudpStatistics& more) {
    for (int m = 0; m < RNS_PER_SECOND_METRICS_COUNT; ++m) {
        sum.perSecond[m] += more.perSecond[m];
        sum.totals[m] += more.totals[m];
    }
    for (int p = 0; p < NUMBER_OF_PRIORITIES; ++p) {
        sum.messagesInSendBuffer[p] += more.messagesInSendBuffer[p];
        sum.bytesInSendBuffer[p] += more.bytesInSendBuffer[p];
    }
    sum.datagramsSent += more.datagramsSent;
    sum.acknowledgementDatagramsSent += more.acknowledgementDatagramsSent;
    sum.datagramsReceived += more.datagramsReceived;
    sum.updatePasses += more.updatePasses;
}

RudpStatistics sharedStatistics;

}  // namespace

RudpStatistics* RudpPeer::GetStatistics(const SystemAddress address, RudpStatistics* destination) {
    // Caller's thread: the active list, the records' isActive and
    // systemAddress; the layers under layersMutex, their statistics a copy
    // under their own locks.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return nullptr;
    }
    if (destination == nullptr) {
        destination = &sharedStatistics;
    }
    SimpleMutexGuard guard(layersMutex);
    if (address == UNASSIGNED_SYSTEM_ADDRESS) {
        bool first = true;
        for (unsigned i = 0; i < activeSystemCount; ++i) {
            RemoteSystemStruct* record = activeSystemList[i];
            if (!record->isActive || record->reliabilityLayer.Get() == nullptr) {
                continue;
            }
            if (first) {
                record->reliabilityLayer->GetStatistics(destination);
                first = false;
            } else {
                RudpStatistics more;
                record->reliabilityLayer->GetStatistics(&more);
                AddStatistics(*destination, more);
            }
        }
        return destination;
    }
    RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(address, false, false);
    if (record == nullptr || record->reliabilityLayer.Get() == nullptr) {
        return nullptr;
    }
    return record->reliabilityLayer->GetStatistics(destination);
}

bool RudpPeer::GetStatistics(const unsigned int index, RudpStatistics* destination) {
    // Caller's thread: the record's isActive; the layer under layersMutex,
    // its statistics a copy under its own lock.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return false;
    }
    SimpleMutexGuard guard(layersMutex);
    if (index >= maximumNumberOfPeers || !remoteSystemList[index].isActive ||
        remoteSystemList[index].reliabilityLayer.Get() == nullptr || destination == nullptr) {
        return false;
    }
    remoteSystemList[index].reliabilityLayer->GetStatistics(destination);
    return true;
}

void RudpPeer::GetStatisticsList(DataStructures::List<SystemAddress>& addresses,
                                 DataStructures::List<RudpGUID>& guids,
                                 DataStructures::List<RudpStatistics>& statistics) {
    // Caller's thread: as GetSystemList; the layers under layersMutex, their
    // statistics copies under their own locks.
    updateThreadRole.AssertReadOnly();
    addresses.Clear(false, __FILE__, __LINE__);
    guids.Clear(false, __FILE__, __LINE__);
    statistics.Clear(false, __FILE__, __LINE__);
    if (remoteSystemList == nullptr || !IsActive()) {
        return;
    }
    SimpleMutexGuard guard(layersMutex);
    for (unsigned i = 0; i < activeSystemCount; ++i) {
        RemoteSystemStruct* record = activeSystemList[i];
        if (record->isActive && record->connectMode == RemoteSystemStruct::CM_CONNECTED &&
            record->reliabilityLayer.Get() != nullptr) {
            RudpStatistics one;
            record->reliabilityLayer->GetStatistics(&one);
            addresses.Push(record->systemAddress, __FILE__, __LINE__);
            guids.Push(record->guid, __FILE__, __LINE__);
            statistics.Push(one, __FILE__, __LINE__);
        }
    }
}

}  // namespace MorviaRudp
