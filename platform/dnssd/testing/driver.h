// Test driver of the in-process DNS service discovery: the journal of every
// call and failure injection. Linked by tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dnssd/dns_sd.h"

namespace dnssdstub {
namespace testing {

struct Call {
    enum Kind { REGISTER, DEALLOCATE } kind;
    DNSServiceRef ref;  // the handle given out or handed back (null for a failed registration)
    DNSServiceFlags flags;
    uint32_t interfaceIndex;
    bool hasName;  // false when the default (computer) name was asked for
    std::string name;
    std::string regtype;
    std::string domain;
    bool hasHost;
    std::string host;
    uint16_t port;  // host byte order
    uint16_t txtLen;
    bool hasCallback;
    DNSServiceErrorType result;
};

std::vector<Call> GetJournal();
// Registrations made and not yet deallocated.
size_t GetLiveRegistrations();
// The next DNSServiceRegister fails with this code.
void FailNextRegistration(DNSServiceErrorType error = kDNSServiceErr_ServiceNotRunning);
// Empties the journal and drops any pending failure (live handles stay valid).
void Reset();

}  // namespace testing
}  // namespace dnssdstub
