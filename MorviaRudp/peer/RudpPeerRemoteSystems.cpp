// The remote-system table: taking and freeing slots, the active list, the
// address index, and the queries by address, GUID or index.
#include <algorithm>
#include <cstring>

#include "MorviaRudp/hooks/PeerMemory.h"
#include "MorviaRudp/peer/LogText.h"
#include "MorviaRudp/peer/RudpPeer.h"

namespace MorviaRudp {
namespace {

// RemoteSystemLookupHashIndex spreads addresses over this many buckets per slot, so
// remoteSystemLookup must hold maximumNumberOfPeers times this value: 10 slots need 80 buckets.
constexpr unsigned LOOKUP_BUCKETS_PER_SLOT = 8;
// The unsigned lookups return this for "not found", while the int ones return -1. SendImmediate
// compares GetRemoteSystemIndex and GetSystemIndexFromGuid results with the same value written out
// as a literal, so the two must stay equal.
constexpr unsigned NO_INDEX = 0xFFFFFFFF;
// The warning in AssignSystemAddressToRemoteSystemList spells this limit out in its text; change
// both together.
constexpr Time RECENT_CONNECTION_MS = 100;

}  // namespace

// Takes the lowest inactive slot for the address and resets it for a new connection. It returns
// nullptr when the IP connected too recently, when the slot's layer cannot be built, or when no
// slot is free. *thisIPConnectedRecently is written on each of these paths and is true in the
// first case alone, so the caller can tell that refusal from the others; the pointer must not be
// null.
RudpPeer::RemoteSystemStruct* RudpPeer::AssignSystemAddressToRemoteSystemList(
    const SystemAddress& address, RemoteSystemStruct::ConnectMode connectionMode, RudpSocket2* incomingSocket,
    bool* thisIPConnectedRecently, SystemAddress bindingAddress, int incomingMTU, RudpGUID guid,
    bool useSecurity) {
    const Time now = GetTime();
    const LogText addressText = AddressForLog(logger, address);

    // This machine's own addresses are exempt from the limit, so several local peers can connect
    // in quick succession.
    if (limitIPConnectionFrequency && !IsLoopbackAddress(AddressOrGUID(address), true)) {
        for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
            const RemoteSystemStruct& record = remoteSystemList[i];
            // The port is ignored, so a second attempt from the same host through another port
            // counts too. Testing connectionTime <= now first keeps the subtraction from going
            // below zero. A record connected at 5000 refuses an attempt at 5099 (99 < 100) and
            // lets one at 5100 through.
            if (record.isActive && record.systemAddress.EqualsExcludingPort(address) &&
                record.connectionTime <= now && now - record.connectionTime < RECENT_CONNECTION_MS) {
                *thisIPConnectedRecently = true;
                logger.Warning(
                    "AssignSystemAddressToRemoteSystemList() - Ignore connection attempts if this IP "
                    "address (%s) connected within the last 100 milliseconds",
                    addressText.text);
                return nullptr;
            }
        }
    }

    if (incomingSocket != nullptr) {
        bindingAddress.CopyPort(incomingSocket->GetBoundAddress());
    }
    *thisIPConnectedRecently = false;

    for (unsigned slot = 0; slot < maximumNumberOfPeers; ++slot) {
        RemoteSystemStruct& record = remoteSystemList[slot];
        if (record.isActive) {
            continue;
        }
        // The layer is built before the address is indexed or isActive is raised, so a failure
        // here leaves the slot inactive and the lookup as it was.
        if (!BuildReliabilityLayer(record)) {
            logger.Warning("AssignSystemAddressToRemoteSystemList() - no memory for the slot of address %s",
                           addressText.text);
            return nullptr;
        }
        // The address, GUID and MTU go in before isActive is raised, because the queries take that
        // flag as the sign that a record counts. ReferenceRemoteSystem also drops the index entry
        // of the slot's former address, which an inactive record still holds.
        ReferenceRemoteSystem(address, slot);
        // Keeps the MTU between defaultMTUSize and MAXIMUM_MTU_SIZE. With limits of 1000 and 1492,
        // for example, an incoming 576 becomes 1000 and 9000 becomes 1492.
        record.MTUSize = std::min(std::max(incomingMTU, defaultMTUSize), MAXIMUM_MTU_SIZE);
        StoreShared(record.guid, guid);
        record.isActive = true;
        record.reliabilityLayer->Reset(true, record.MTUSize, useSecurity);
        AddToActiveSystemList(slot);
        MarkForService(record);
        record.socket = incomingSocket;
        // A ping of 0xFFFF marks an unused sample. GetClockDifferentialInt stops at the first one,
        // so a reused slot does not offer the clock samples of its former system.
        for (PingAndClockDifferential& sample : record.pingHistory) {
            sample.pingTime = 0xFFFF;
            sample.clockDifferential = 0;
        }
        record.connectMode = connectionMode;
        record.pingHistoryWriteIndex = 0;
        record.lowestPing = 0xFFFF;
        record.nextPingTime = 0;
        record.initiatedLocally = false;
        record.connectionTime = now;
        record.lastReliableSendTime = now;
        // Cleared so that GetExternalID does not report what the slot's former system had said
        // about our address.
        StoreShared(record.myExternalSystemAddress, UNASSIGNED_SYSTEM_ADDRESS);
        return &record;
    }
    logger.Warning("AssignSystemAddressToRemoteSystemList() - no more slots to assign address %s",
                   addressText.text);
    return nullptr;
}

// The result lies between 0 and the bucket count minus one: with 10 slots, a hash of 1234567 gives
// 1234567 % 80 = 7. maximumNumberOfPeers must not be zero here, which DereferenceRemoteSystem and
// GetRemoteSystemIndex check before they call.
unsigned int RudpPeer::RemoteSystemLookupHashIndex(const SystemAddress& address) const {
    return SystemAddress::ToInteger(address) % (maximumNumberOfPeers * LOOKUP_BUCKETS_PER_SLOT);
}

// Gives a slot a new address and keeps the index in step with it. Index nodes hold just a slot
// number and are matched through the record's systemAddress, so the old address must be unlinked
// while the record still holds it, and the new one stored afterwards.
void RudpPeer::ReferenceRemoteSystem(const SystemAddress& address, unsigned int remoteSystemListIndex) {
    RemoteSystemStruct& record = remoteSystemList[remoteSystemListIndex];
    const SystemAddress current = record.systemAddress;
    // Two records can hold one address, since inactive ones keep theirs. Say slot 2 is inactive
    // with address A and slot 5 later took A: the node for A now leads to 5, and reusing slot 2
    // must leave that node alone.
    if (current != UNASSIGNED_SYSTEM_ADDRESS && GetRemoteSystemIndex(current) == remoteSystemListIndex) {
        DereferenceRemoteSystem(current);
    }
    // Removes the node another slot may have for this address, so that an address has one node at
    // most and a lookup has one answer.
    DereferenceRemoteSystem(address);
    StoreShared(record.systemAddress, address);

    RemoteSystemIndex* node = remoteSystemIndexPool.Allocate(__FILE__, __LINE__);
    if (node == nullptr) {
        return;
    }
    node->index = remoteSystemListIndex;
    node->next = nullptr;
    RemoteSystemIndex** link = &remoteSystemLookup[RemoteSystemLookupHashIndex(address)];
    // link ends up at the null pointer that closes the chain, whether that is the bucket itself or
    // the last node's next, so an empty bucket needs no separate case.
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = node;
}

// Unlinks the address from its bucket and returns the node to the pool. The record keeps its
// systemAddress, which is why scans can still find a system that has left the index. An address
// without a node changes nothing.
void RudpPeer::DereferenceRemoteSystem(const SystemAddress& address) {
    if (remoteSystemLookup == nullptr || maximumNumberOfPeers == 0) {
        return;
    }
    // link is the address of the pointer that leads to the current node, so unlinking the first
    // node of a bucket and one further along is the same assignment.
    RemoteSystemIndex** link = &remoteSystemLookup[RemoteSystemLookupHashIndex(address)];
    while (*link != nullptr) {
        RemoteSystemIndex* node = *link;
        if (remoteSystemList[node->index].systemAddress == address) {
            *link = node->next;
            remoteSystemIndexPool.Release(node, __FILE__, __LINE__);
            return;
        }
        link = &node->next;
    }
}

// Follows one bucket's chain instead of scanning the slots. The chains are edited without a lock,
// so this belongs to the update thread; other threads use the scanning lookups. The slot found may
// be inactive, so callers that need a live system must check isActive.
unsigned int RudpPeer::GetRemoteSystemIndex(const SystemAddress& address) const {
    if (remoteSystemLookup == nullptr || maximumNumberOfPeers == 0) {
        return NO_INDEX;
    }
    for (const RemoteSystemIndex* node = remoteSystemLookup[RemoteSystemLookupHashIndex(address)];
         node != nullptr; node = node->next) {
        if (remoteSystemList[node->index].systemAddress == address) {
            return node->index;
        }
    }
    return NO_INDEX;
}

RudpPeer::RemoteSystemStruct* RudpPeer::GetRemoteSystem(const SystemAddress& address) const {
    const unsigned index = GetRemoteSystemIndex(address);
    return index == NO_INDEX ? nullptr : &remoteSystemList[index];
}

// Entries stand in the order they were added, not in slot order. A slot must be added once per
// connection, because a second entry would be counted and listed twice.
void RudpPeer::AddToActiveSystemList(unsigned int remoteSystemListIndex) {
    activeSystemList[activeSystemCount++] = &remoteSystemList[remoteSystemListIndex];
}

void RudpPeer::RemoveFromActiveSystemList(const SystemAddress& address) {
    // Shutdown may zero the count meanwhile: read once, and leave a zeroed
    // count as it is.
    unsigned count = activeSystemCount.load();
    for (unsigned i = 0; i < count; ++i) {
        // The last entry fills the gap, so order is not kept: removing B from A, B, C, D leaves A,
        // D, C. The exchange then lowers the count from 4 to 3 if it is still 4; had it become 0
        // meanwhile, a plain store would bring three entries back.
        if (activeSystemList[i].Load()->systemAddress == address) {
            activeSystemList[i] = activeSystemList[count - 1];
            activeSystemCount.compare_exchange_strong(count, count - 1);
            return;
        }
    }
}

// The nodes go back through the pool and the bucket array is freed on its own. The null pointer
// then makes GetRemoteSystemIndex answer NO_INDEX and DereferenceRemoteSystem return at once.
void RudpPeer::ClearRemoteSystemLookup() {
    remoteSystemIndexPool.Clear(__FILE__, __LINE__);
    peermemory::FreeBytes(remoteSystemLookup, __FILE__, __LINE__);
    remoteSystemLookup = nullptr;
}

// The network thread takes the short way through the index chains; other threads must pass false
// and get a scan of the slots, which does not touch the chains. With onlyActive false, an inactive
// record that still holds the address can be returned.
RudpPeer::RemoteSystemStruct* RudpPeer::GetRemoteSystemFromSystemAddress(const SystemAddress address,
                                                                         bool calledFromNetworkThread,
                                                                         bool onlyActive) const {
    if (address == UNASSIGNED_SYSTEM_ADDRESS || remoteSystemList == nullptr) {
        return nullptr;
    }
    if (calledFromNetworkThread) {
        RemoteSystemStruct* record = GetRemoteSystem(address);
        return record != nullptr && (record->isActive || !onlyActive) ? record : nullptr;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].systemAddress == address) {
            return &remoteSystemList[i];
        }
    }
    // Inactive records are considered after the whole table has been searched for an active one,
    // so an old record in a low slot does not hide a live connection from the same address in a
    // higher slot.
    if (!onlyActive) {
        for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
            if (remoteSystemList[i].systemAddress == address) {
                return &remoteSystemList[i];
            }
        }
    }
    return nullptr;
}

// One pass in slot order: the lowest slot that holds the GUID and meets the onlyActive condition
// is returned.
RudpPeer::RemoteSystemStruct* RudpPeer::GetRemoteSystemFromGUID(const RudpGUID guid, bool onlyActive) const {
    if (guid == UNASSIGNED_RUDP_GUID || remoteSystemList == nullptr) {
        return nullptr;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid && (remoteSystemList[i].isActive || !onlyActive)) {
            return &remoteSystemList[i];
        }
    }
    return nullptr;
}

RudpPeer::RemoteSystemStruct* RudpPeer::GetRemoteSystem(const AddressOrGUID target,
                                                        bool calledFromNetworkThread, bool onlyActive) const {
    // A GUID takes precedence, and the address is not looked at when one is set.
    // calledFromNetworkThread matters for the address lookup alone, since GUIDs are found by
    // scanning.
    if (target.rudpGuid != UNASSIGNED_RUDP_GUID) {
        return GetRemoteSystemFromGUID(target.rudpGuid, onlyActive);
    }
    return GetRemoteSystemFromSystemAddress(target.systemAddress, calledFromNetworkThread, onlyActive);
}

// Passes true for the network thread, so an address is looked up through the index chains; call it
// from the update thread.
RudpPeer::RemoteSystemStruct* RudpPeer::GetActiveRemoteSystem(const AddressOrGUID& target) const {
    return GetRemoteSystem(target, true, true);
}

bool RudpPeer::AllowIncomingConnections() const {
    // Strictly less, because the answer is about one more connection: with a maximum of 8, seven
    // remote-initiated connections allow another and eight do not.
    return GetNumberOfRemoteInitiatedConnections() < GetMaximumIncomingConnections();
}

unsigned int RudpPeer::GetNumberOfRemoteInitiatedConnections() const {
    if (remoteSystemList == nullptr || !IsActive()) {
        return 0;
    }
    unsigned count = 0;
    for (unsigned i = 0; i < activeSystemCount; ++i) {
        const RemoteSystemStruct* record = activeSystemList[i];
        // Connections this peer opened itself, and those still in their handshake or closing, do
        // not use up the incoming allowance.
        if (record->isActive && record->connectMode == RemoteSystemStruct::CM_CONNECTED &&
            !record->initiatedLocally) {
            ++count;
        }
    }
    return count;
}

unsigned short RudpPeer::NumberOfConnections() const {
    DataStructures::List<SystemAddress> addresses;
    DataStructures::List<RudpGUID> guids;
    // Counts by building the same lists GetSystemList gives its callers, so the number follows the
    // same rule: active and CM_CONNECTED.
    GetSystemList(addresses, guids);
    return static_cast<unsigned short>(addresses.Size());
}

void RudpPeer::GetSystemList(DataStructures::List<SystemAddress>& addresses,
                             DataStructures::List<RudpGUID>& guids) const {
    // Caller's thread, no lock: reads the active list and each record's
    // isActive, connectMode, systemAddress and guid; a record changing
    // meanwhile is reported as it was or as it is.
    updateThreadRole.AssertReadOnly();
    // Both lists are emptied before the table is checked, so a caller gets empty lists, not old
    // contents, when the peer is not running. Addresses and GUIDs are then pushed in pairs, so
    // entry i of one list belongs to entry i of the other.
    addresses.Clear(false, __FILE__, __LINE__);
    guids.Clear(false, __FILE__, __LINE__);
    if (remoteSystemList == nullptr || !IsActive()) {
        return;
    }
    for (unsigned i = 0; i < activeSystemCount; ++i) {
        const RemoteSystemStruct* record = activeSystemList[i];
        if (record->isActive && record->connectMode == RemoteSystemStruct::CM_CONNECTED) {
            addresses.Push(record->systemAddress, __FILE__, __LINE__);
            guids.Push(record->guid, __FILE__, __LINE__);
        }
    }
}

// count is both input and output: the room in addresses on entry, the number written on return.
// With addresses null, the call just reports how many systems are connected, which a caller can
// use to size its array.
bool RudpPeer::GetConnectionList(SystemAddress* addresses, unsigned short* count) const {
    // Caller's thread, no lock: what GetSystemList reads.
    updateThreadRole.AssertReadOnly();
    if (count == nullptr) {
        return false;
    }
    if (remoteSystemList == nullptr || !IsActive()) {
        *count = 0;
        return false;
    }
    DataStructures::List<SystemAddress> connected;
    DataStructures::List<RudpGUID> guids;
    GetSystemList(connected, guids);
    if (addresses == nullptr) {
        *count = static_cast<unsigned short>(connected.Size());
        return true;
    }
    unsigned short copied = 0;
    // Stops at the smaller of the caller's room and the number connected. With room for 4 and 6
    // connected it copies 4; with 2 connected it copies 2 and lowers *count to 2.
    while (copied < *count && copied < connected.Size()) {
        addresses[copied] = connected[copied];
        ++copied;
    }
    *count = copied;
    return true;
}

ConnectionState RudpPeer::GetConnectionState(const AddressOrGUID target) {
    // Caller's thread: the attempt queue under its lock, then, without one,
    // the slot's isActive and connectMode (as GetIndexFromSystemAddress and
    // GetIndexFromGuid find it).
    updateThreadRole.AssertReadOnly();
    // The queue comes first, so an address with a waiting attempt is CS_PENDING whatever the table
    // holds for it. A target given by GUID alone skips this step, as the queue is searched by
    // address.
    if (target.systemAddress != UNASSIGNED_SYSTEM_ADDRESS) {
        SimpleMutexGuard guard(requestedConnectionQueueMutex);
        for (unsigned i = 0; i < requestedConnectionQueue.Size(); ++i) {
            if (requestedConnectionQueue[i]->systemAddress == target.systemAddress) {
                return CS_PENDING;
            }
        }
    }
    if (!TableIsLive()) {
        return CS_NOT_CONNECTED;
    }
    int index;
    // Here the address takes precedence and the GUID serves when no address is given, the reverse
    // of GetRemoteSystem. The two lookups mark a miss differently, so NO_INDEX is turned into -1.
    if (target.systemAddress == UNASSIGNED_SYSTEM_ADDRESS) {
        const unsigned found = GetIndexFromGuid(target.rudpGuid);
        index = found == NO_INDEX ? -1 : static_cast<int>(found);
    } else {
        index = GetIndexFromSystemAddress(target.systemAddress, false);
    }
    if (index == -1) {
        return CS_NOT_CONNECTED;
    }
    const RemoteSystemStruct& record = remoteSystemList[index];
    // A record that is inactive but still holds the address or GUID gives CS_DISCONNECTED, a
    // system known before; one with no record at all gave CS_NOT_CONNECTED above.
    if (!record.isActive) {
        return CS_DISCONNECTED;
    }
    switch (record.connectMode) {
        case RemoteSystemStruct::CM_DISCONNECT_WHEN_SENT:
        case RemoteSystemStruct::CM_DISCONNECT_WHEN_ACKED:
            return CS_DISCONNECTING;
        case RemoteSystemStruct::CM_DISCONNECT_SILENTLY:
            return CS_SILENTLY_DISCONNECTING;
        case RemoteSystemStruct::CM_CONNECTING:
        case RemoteSystemStruct::CM_ACCEPTING:
        case RemoteSystemStruct::CM_UNVERIFIED:
            return CS_CONNECTING;
        case RemoteSystemStruct::CM_CONNECTED:
            return CS_CONNECTED;
        default:
            return CS_NOT_CONNECTED;
    }
}

int RudpPeer::GetIndexFromSystemAddress(const SystemAddress address) const {
    // Caller's thread, no lock: scans the records' isActive and systemAddress,
    // never the index chains.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return -1;
    }
    return GetIndexFromSystemAddress(address, false);
}

int RudpPeer::GetIndexFromSystemAddress(const SystemAddress address, bool calledFromNetworkThread) const {
    if (address == UNASSIGNED_SYSTEM_ADDRESS || remoteSystemList == nullptr) {
        return -1;
    }
    // systemIndex is a hint carried in the address that saves the search. The slot may have been
    // reused since, so the hint counts just when that slot is active and still holds this address.
    if (address.systemIndex < 65535 && address.systemIndex < maximumNumberOfPeers &&
        remoteSystemList[address.systemIndex].systemAddress == address &&
        remoteSystemList[address.systemIndex].isActive) {
        return address.systemIndex;
    }
    // The chain lookup can give an inactive slot; the scans below prefer an active one and fall
    // back to an inactive one.
    if (calledFromNetworkThread) {
        const unsigned index = GetRemoteSystemIndex(address);
        return index == NO_INDEX ? -1 : static_cast<int>(index);
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].systemAddress == address) {
            return static_cast<int>(i);
        }
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].systemAddress == address) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

SystemAddress RudpPeer::GetSystemAddressFromIndex(unsigned int index) {
    // Caller's thread, no lock: the record's isActive, connectMode and
    // systemAddress.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    // The range test stands first so that an index past the table is not used to read it. Systems
    // still connecting or already closing are answered with the unassigned address.
    if (index < maximumNumberOfPeers && remoteSystemList[index].isActive &&
        remoteSystemList[index].connectMode == RemoteSystemStruct::CM_CONNECTED) {
        return remoteSystemList[index].systemAddress;
    }
    return UNASSIGNED_SYSTEM_ADDRESS;
}

RudpGUID RudpPeer::GetGUIDFromIndex(unsigned int index) {
    // Caller's thread, no lock: the record's isActive, connectMode and guid.
    updateThreadRole.AssertReadOnly();
    if (!TableIsLive()) {
        return UNASSIGNED_RUDP_GUID;
    }
    if (index < maximumNumberOfPeers && remoteSystemList[index].isActive &&
        remoteSystemList[index].connectMode == RemoteSystemStruct::CM_CONNECTED) {
        return remoteSystemList[index].guid;
    }
    return UNASSIGNED_RUDP_GUID;
}

RudpGUID RudpPeer::GetGuidFromSystemAddress(const SystemAddress address) const {
    // Caller's thread, no lock: scans the records' systemAddress and guid;
    // the one write is CacheSlotIndex's.
    updateThreadRole.AssertReadOnly();
    // The unassigned address stands for this peer itself, so the answer is our own GUID, even
    // before a table exists.
    if (address == UNASSIGNED_SYSTEM_ADDRESS) {
        return myGuid;
    }
    if (!TableIsLive()) {
        return UNASSIGNED_RUDP_GUID;
    }
    // Unlike the hint in GetIndexFromSystemAddress, this one does not ask for isActive, so the
    // GUID of a closed connection can be found until its slot is reused.
    if (address.systemIndex < 65535 && address.systemIndex < maximumNumberOfPeers &&
        remoteSystemList[address.systemIndex].systemAddress == address) {
        return remoteSystemList[address.systemIndex].guid;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].systemAddress == address) {
            CacheSlotIndex(i);
            return remoteSystemList[i].guid;
        }
    }
    return UNASSIGNED_RUDP_GUID;
}

unsigned int RudpPeer::GetSystemIndexFromGuid(const RudpGUID guid) const {
    // Our own GUID has no slot in the table, so it gives NO_INDEX like an unknown one.
    if (guid == UNASSIGNED_RUDP_GUID || guid == myGuid || remoteSystemList == nullptr) {
        return NO_INDEX;
    }
    if (guid.systemIndex < maximumNumberOfPeers && remoteSystemList[guid.systemIndex].guid == guid) {
        return guid.systemIndex;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid) {
            CacheSlotIndex(i);
            return i;
        }
    }
    return NO_INDEX;
}

SystemAddress RudpPeer::GetSystemAddressFromGuid(const RudpGUID guid) const {
    // Caller's thread, no lock: as GetSystemIndexFromGuid, then the found
    // record's systemAddress.
    updateThreadRole.AssertReadOnly();
    if (guid == UNASSIGNED_RUDP_GUID) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    if (guid == myGuid) {
        // Our own GUID maps to the first entry of ipList. This comes before the TableIsLive check,
        // as the answer needs no table.
        return GetInternalID(UNASSIGNED_SYSTEM_ADDRESS, 0);
    }
    if (!TableIsLive()) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    const unsigned index = GetSystemIndexFromGuid(guid);
    return index == NO_INDEX ? UNASSIGNED_SYSTEM_ADDRESS : remoteSystemList[index].systemAddress;
}

// Differs from GetSystemIndexFromGuid in preferring an active slot over an inactive one with the
// same GUID, which GetConnectionState depends on to report the live connection.
unsigned int RudpPeer::GetIndexFromGuid(const RudpGUID guid) {
    if (guid == UNASSIGNED_RUDP_GUID || remoteSystemList == nullptr) {
        return NO_INDEX;
    }
    if (guid.systemIndex < 65535 && guid.systemIndex < maximumNumberOfPeers &&
        remoteSystemList[guid.systemIndex].isActive && remoteSystemList[guid.systemIndex].guid == guid) {
        return guid.systemIndex;
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].isActive && remoteSystemList[i].guid == guid) {
            return i;
        }
    }
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        if (remoteSystemList[i].guid == guid) {
            return i;
        }
    }
    return NO_INDEX;
}

SystemAddress RudpPeer::GetInternalID(const SystemAddress address, const int index) const {
    // Caller's thread, no lock: the record's isActive and
    // theirInternalSystemAddress.
    updateThreadRole.AssertReadOnly();
    if (index < 0 || index >= MAXIMUM_NUMBER_OF_INTERNAL_IDS) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    // The unassigned address asks for this peer's own addresses; another address asks for what
    // that system told us about its own. The range check above guards both arrays.
    if (address == UNASSIGNED_SYSTEM_ADDRESS) {
        return ipList[index];
    }
    if (!TableIsLive()) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    const RemoteSystemStruct* record = GetRemoteSystemFromSystemAddress(address, false, false);
    if (record == nullptr || !record->isActive) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    return record->theirInternalSystemAddress[index];
}

void RudpPeer::SetInternalID(SystemAddress address, int index) {
    if (index >= 0 && index < MAXIMUM_NUMBER_OF_INTERNAL_IDS) {
        // IsLoopbackAddress stops at the first unassigned entry of ipList, so an unassigned
        // address stored in the middle hides the entries behind it. An index out of range is
        // ignored.
        ipList[index] = address;
    }
}

SystemAddress RudpPeer::GetExternalID(const SystemAddress target) const {
    // Caller's thread, no lock: the records' systemAddress, isActive and
    // myExternalSystemAddress.
    updateThreadRole.AssertReadOnly();
    if (target == UNASSIGNED_SYSTEM_ADDRESS) {
        return firstExternalID;
    }
    if (!TableIsLive()) {
        return UNASSIGNED_SYSTEM_ADDRESS;
    }
    SystemAddress inactiveExternal = UNASSIGNED_SYSTEM_ADDRESS;
    for (unsigned i = 0; i < maximumNumberOfPeers; ++i) {
        const RemoteSystemStruct& record = remoteSystemList[i];
        if (record.systemAddress != target) {
            continue;
        }
        // An active record decides at once, even if its external address is still unassigned.
        // Otherwise the highest inactive slot with an assigned value wins: if slots 1 and 4 both
        // match and are inactive, slot 4's answer is returned.
        if (record.isActive) {
            return record.myExternalSystemAddress;
        }
        if (record.myExternalSystemAddress != UNASSIGNED_SYSTEM_ADDRESS) {
            inactiveExternal = record.myExternalSystemAddress;
        }
    }
    return inactiveExternal;
}

// The target carries two separate things: the GUID names the system and systemAddress is its new
// address. The change is queued, not made here, because the table and its index chains belong to
// the update thread.
void RudpPeer::ChangeSystemAddress(RudpGUID guid, const SystemAddress& address) {
    AddressOrGUID target(guid);
    target.systemAddress = address;
    QueueCommand(BufferedCommandStruct::COMMAND_CHANGE_SYSTEM_ADDRESS, target);
}

}  // namespace MorviaRudp
