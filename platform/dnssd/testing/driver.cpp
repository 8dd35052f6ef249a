/*
 * Lets tests read and steer the state the service calls work on, under the same mutex. The journal
 * is returned as a copy, so a test can walk it while later calls append.
 */
#include "platform/dnssd/testing/driver.h"

#include "platform/dnssd/internal/state.h"

namespace dnssdstub {
namespace testing {

std::vector<Call> GetJournal() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.journal;
}

size_t GetLiveRegistrations() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.live.size();
}

void FailNextRegistration(DNSServiceErrorType error) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.failNext = true;
    state.failure = error;
}

void Reset() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.journal.clear();
    // The failure code may stay, as it is read only while failNext is set.
    state.failNext = false;
}

}  // namespace testing
}  // namespace dnssdstub
