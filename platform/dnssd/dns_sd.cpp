/*
 * Registrations live only in this process: registering allocates a handle and puts it in the live
 * set, and deallocating takes it out and frees it. Both calls hold the state's mutex from start to
 * end and append one journal entry with their result, failed calls included. The reply callback is
 * never called; the journal notes only whether one was given.
 */
#include "platform/dnssd/dns_sd.h"

#include <arpa/inet.h>

#include "platform/dnssd/internal/state.h"

struct _DNSServiceRef_t {
    uint16_t port;
};

namespace dnssdstub {

State& GetState() {
    static State* state = new State();  // outlives every static holder
    return *state;
}

}  // namespace dnssdstub

DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       const char* host, uint16_t port, uint16_t txtLen,
                                       const void* txtRecord, DNSServiceRegisterReply callBack,
                                       void* /*context*/) {
    using dnssdstub::Call;
    dnssdstub::State& state = dnssdstub::GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The values follow the field order of Call. Null strings are stored as empty, so hasName and
    // hasHost are what tells null from "".
    Call call{Call::REGISTER,
              nullptr,
              flags,
              interfaceIndex,
              name != nullptr,
              name ? name : "",
              regtype ? regtype : "",
              domain ? domain : "",
              host != nullptr,
              host ? host : "",
              ntohs(port),
              txtLen,
              callBack != nullptr,
              kDNSServiceErr_NoError};
    // Parameters are checked first, so a malformed call leaves an injected failure pending for the
    // next well-formed one.
    if (sdRef == nullptr || regtype == nullptr || (txtLen > 0 && txtRecord == nullptr)) {
        call.result = kDNSServiceErr_BadParam;
    } else if (state.failNext) {
        state.failNext = false;
        call.result = state.failure;
    }
    if (call.result == kDNSServiceErr_NoError) {
        call.ref = new _DNSServiceRef_t{call.port};
        state.live.insert(call.ref);
        *sdRef = call.ref;
    } else if (sdRef != nullptr) {
        *sdRef = nullptr;
    }
    state.journal.push_back(call);
    return call.result;
}

void DNSServiceRefDeallocate(DNSServiceRef sdRef) {
    using dnssdstub::Call;
    dnssdstub::State& state = dnssdstub::GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Call call{Call::DEALLOCATE,      sdRef, 0, 0, false, "", "", "", false, "", 0, 0, false,
              kDNSServiceErr_NoError};
    // The erase both tests and removes: it returns 1 for a live handle and 0 otherwise, so delete
    // sees only pointers found in the set.
    if (sdRef == nullptr || state.live.erase(sdRef) == 0) {
        call.result = kDNSServiceErr_BadParam;  // unknown handle: recorded, not freed
    } else {
        delete sdRef;
    }
    state.journal.push_back(call);
}
