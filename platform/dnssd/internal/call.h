#pragma once

#include <cstdint>
#include <string>

#include "platform/dnssd/dns_sd.h"

namespace dnssdstub {

// One entry of the service's journal.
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

}  // namespace dnssdstub
