/*
 * Counts references under one mutex and ties the service registration to the count's moves from 0
 * to 1 and from 1 to 0.
 */
#include "ZubUtils/net/DNSResolverGlobalInitializer.h"

#include <arpa/inet.h>

#include <mutex>

#include "platform/dnssd/dns_sd.h"

namespace zub {

namespace {

std::mutex g_mutex;
unsigned g_count = 0;
DNSServiceRef g_registration = nullptr;

}  // namespace

void DNSResolverGlobalInitializer::AddRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count == 0) {
        DNSServiceRef ref = nullptr;
        // The port is passed in network byte order, as the call requires, hence htons.
        if (DNSServiceRegister(&ref, 0, kDNSServiceInterfaceIndexAny, nullptr, "_echo._udp", "local", nullptr,
                               htons(REGISTERED_PORT), 0, nullptr, nullptr,
                               nullptr) == kDNSServiceErr_NoError) {
            g_registration = ref;
        } else {
            g_registration = nullptr;
        }
    }
    // Counted even when registration failed, so that AddRef and DelRef calls still pair up.
    ++g_count;
}

void DNSResolverGlobalInitializer::DelRef() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An unmatched release is ignored; decrementing an unsigned 0 would wrap to its largest value.
    if (g_count == 0) {
        return;
    }
    if (--g_count == 0 && g_registration != nullptr) {
        DNSServiceRefDeallocate(g_registration);
        g_registration = nullptr;
    }
}

unsigned DNSResolverGlobalInitializer::GetRefCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

}  // namespace zub
