#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "platform/dnssd/testing/driver.h"

namespace dnssdstub {

// The service's registrations and journal, shared with the test driver.
struct State {
    std::mutex mutex;
    std::vector<testing::Call> journal;
    std::set<DNSServiceRef> live;
    bool failNext = false;
    DNSServiceErrorType failure = kDNSServiceErr_NoError;
};

State& GetState();

}  // namespace dnssdstub
