// Test driver of the in-process DNS service discovery: the journal of every
// call and failure injection. Linked by tests only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dnssd/internal/call.h"

namespace dnssdstub {
namespace testing {

using Call = dnssdstub::Call;

std::vector<Call> GetJournal();
// Registrations made and not yet deallocated.
size_t GetLiveRegistrations();
// The next DNSServiceRegister fails with this code.
void FailNextRegistration(DNSServiceErrorType error = kDNSServiceErr_ServiceNotRunning);
// Empties the journal and drops any pending failure (live handles stay valid).
void Reset();

}  // namespace testing
}  // namespace dnssdstub
