// DNS service discovery: the registration calls the system makes, with the
// platform's names and call shapes. This build's service keeps the
// registrations in process and publishes nothing.
#pragma once

#include <cstdint>

struct _DNSServiceRef_t;
typedef struct _DNSServiceRef_t* DNSServiceRef;
typedef uint32_t DNSServiceFlags;
typedef int32_t DNSServiceErrorType;

enum {
    kDNSServiceErr_NoError = 0,
    kDNSServiceErr_Unknown = -65537,
    kDNSServiceErr_BadParam = -65540,
    kDNSServiceErr_ServiceNotRunning = -65563,
};

#define kDNSServiceInterfaceIndexAny 0

typedef void (*DNSServiceRegisterReply)(DNSServiceRef sdRef, DNSServiceFlags flags,
                                        DNSServiceErrorType errorCode, const char* name, const char* regtype,
                                        const char* domain, void* context);

// port is in network byte order. On failure *sdRef is left null.
DNSServiceErrorType DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* name, const char* regtype, const char* domain,
                                       const char* host, uint16_t port, uint16_t txtLen,
                                       const void* txtRecord, DNSServiceRegisterReply callBack,
                                       void* context);
// Ends the registration; a null reference is ignored.
void DNSServiceRefDeallocate(DNSServiceRef sdRef);
