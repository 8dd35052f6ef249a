#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "platform/dnssd/internal/call.h"

namespace dnssdstub {

// The service's registrations and journal, shared with the test driver.
struct State {
    std::mutex mutex;
    std::vector<Call> journal;
    std::set<DNSServiceRef> live;
    bool failNext = false;
    DNSServiceErrorType failure = kDNSServiceErr_NoError;
};

State& GetState();

}  // namespace dnssdstub
