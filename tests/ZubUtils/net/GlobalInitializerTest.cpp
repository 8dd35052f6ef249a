/*
 * Checks the reference-counted set-up and release of process-wide state for TLS, named pipes and
 * DNS service registration. A table of operations is applied step by step, and after each one the
 * counts, the live registrations and the SIGPIPE disposition are compared with the expected
 * values. Since this state belongs to the process, a test has to leave it as it found it, or the
 * next one starts from wrong assumptions.
 */
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "ZubUtils/ipc/NamedPipeGlobalInitializer.h"
#include "ZubUtils/net/DNSResolverGlobalInitializer.h"
#include "ZubUtils/net/SSLGlobalInitializer.h"
#include "platform/dnssd/testing/driver.h"

namespace {

using zub::DNSResolverGlobalInitializer;
using zub::NamedPipeGlobalInitializer;
using zub::SSLGlobalInitializer;
namespace dnssd = dnssdstub::testing;

// Passing a null new action makes sigaction a pure query. The flag is tested first because
// sa_handler is meaningful only without SA_SIGINFO; the two handler fields may share storage.
bool SigpipeIsDefault() {
    struct sigaction current;
    sigaction(SIGPIPE, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

enum Op { SSL_ADD, SSL_DEL, PIPE_ADD, PIPE_DEL, DNS_ADD, DNS_DEL, DNS_FAIL_NEXT };

// An operation and the state expected right after it. Rows build on each other, so the expected
// values depend on the whole sequence before them.
struct Step {
    Op op;
    unsigned sslCount;
    unsigned dnsCount;
    size_t liveRegistrations;
    bool sigpipeDefault;
};

void Apply(Op op) {
    switch (op) {
        case SSL_ADD:
            SSLGlobalInitializer::AddRef();
            break;
        case SSL_DEL:
            SSLGlobalInitializer::DelRef();
            break;
        case PIPE_ADD:
            NamedPipeGlobalInitializer::AddRef();
            break;
        case PIPE_DEL:
            NamedPipeGlobalInitializer::DelRef();
            break;
        case DNS_ADD:
            DNSResolverGlobalInitializer::AddRef();
            break;
        case DNS_DEL:
            DNSResolverGlobalInitializer::DelRef();
            break;
        case DNS_FAIL_NEXT:
            dnssd::FailNextRegistration();
            break;
    }
}

// One table drives the TLS, named-pipe and DNS initialisers: the counts,
// the one broken-pipe disposition they share, and the registrations.
TEST(GlobalInitializerTest, ReferenceCountsAsOneTable) {
    // The table assumes that nothing holds SIGPIPE yet; with another starting disposition, the
    // rows expecting the default would fail for an unrelated reason.
    ASSERT_TRUE(SigpipeIsDefault());
    dnssd::Reset();
    const std::vector<Step> steps = {
        {SSL_ADD, 1, 0, 0, false},      {PIPE_ADD, 1, 0, 0, false},
        {SSL_DEL, 0, 0, 0, false},  // the pipe still holds the shared count
        {SSL_ADD, 1, 0, 0, false},  // the TLS library sets up again after a full release
        {SSL_ADD, 2, 0, 0, false},      {PIPE_DEL, 2, 0, 0, false},
        {SSL_DEL, 1, 0, 0, false},      {SSL_DEL, 0, 0, 0, true},
        {SSL_DEL, 0, 0, 0, true},                                  // an extra release is ignored
        {DNS_ADD, 0, 1, 1, true},       {DNS_ADD, 0, 2, 1, true},  // one registration for two holders
        {DNS_DEL, 0, 1, 1, true},       {DNS_DEL, 0, 0, 0, true},
        {DNS_FAIL_NEXT, 0, 0, 0, true}, {DNS_ADD, 0, 1, 0, true},  // failed registration: no handle
        {DNS_DEL, 0, 0, 0, true},                                  // and nothing to deallocate
        {DNS_ADD, 0, 1, 1, true},                                  // the next first reference registers again
        {DNS_DEL, 0, 0, 0, true},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        Apply(steps[i].op);
        EXPECT_EQ(steps[i].sslCount, SSLGlobalInitializer::GetRefCount());
        EXPECT_EQ(steps[i].dnsCount, DNSResolverGlobalInitializer::GetRefCount());
        EXPECT_EQ(steps[i].liveRegistrations, dnssd::GetLiveRegistrations());
        EXPECT_EQ(steps[i].sigpipeDefault, SigpipeIsDefault());
    }

    // Three registrations asked for (one failed), two handles handed back.
    size_t registers = 0;
    size_t deallocates = 0;
    // The journal shows what the counts cannot: that the second DNS reference made no call, and
    // that releasing after the failed registration did not deallocate a null handle.
    for (const dnssd::Call& call : dnssd::GetJournal()) {
        if (call.kind == dnssd::Call::DEALLOCATE) {
            ++deallocates;
            EXPECT_NE(nullptr, call.ref);
            EXPECT_EQ(kDNSServiceErr_NoError, call.result);
            continue;
        }
        // Whatever is not a deallocation is held to the registration arguments, the failed attempt
        // included, so an unexpected kind of call would also upset the total of three.
        ++registers;
        EXPECT_EQ(0u, call.flags);
        EXPECT_EQ(static_cast<uint32_t>(kDNSServiceInterfaceIndexAny), call.interfaceIndex);
        EXPECT_FALSE(call.hasName);
        EXPECT_EQ("_echo._udp", call.regtype);
        EXPECT_EQ("local", call.domain);
        EXPECT_FALSE(call.hasHost);
        EXPECT_EQ(7, call.port);
        EXPECT_EQ(0, call.txtLen);
        EXPECT_FALSE(call.hasCallback);
    }
    EXPECT_EQ(3u, registers);
    EXPECT_EQ(2u, deallocates);
}

// A disposition installed by someone else must survive a full add and release. If the last release
// set the default regardless of what was there before, the check would read SIG_DFL.
TEST(GlobalInitializerTest, ForeignSigpipeHandlerIsKept) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved;
    sigaction(SIGPIPE, &ignore, &saved);
    SSLGlobalInitializer::AddRef();
    SSLGlobalInitializer::DelRef();
    struct sigaction current;
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(SIG_IGN, current.sa_handler);
    // Puts back the earlier disposition for later tests. The check above is non-fatal, so this
    // line runs even when it fails.
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(GlobalInitializerTest, VersionTextAndThreadCleanup) {
    EXPECT_NE(std::string::npos, SSLGlobalInitializer::GetOpenSSLVersion().find("OpenSSL"));
    // The clean-up drops the calling thread's queued library errors; it is
    // harmless on a thread with no state.
    unsigned long before = 0;
    unsigned long after = 1;
    // The library keeps its error queue per thread, so raising, peeking and cleaning up must
    // happen on the same worker. Peeking leaves the error queued, which means that a zero in after
    // is the work of the clean-up.
    std::thread worker([&] {
        SSLGlobalInitializer::CleanupThread();
        ERR_raise(ERR_LIB_USER, 1);
        before = ERR_peek_error();
        SSLGlobalInitializer::CleanupThread();
        after = ERR_peek_error();
        SSLGlobalInitializer::CleanupThread();
    });
    worker.join();
    // Read after the join, so the worker's writes are visible. Both variables start with the
    // opposite of what is expected, so a worker that did nothing would fail here.
    EXPECT_NE(0u, before);
    EXPECT_EQ(0u, after);
}

}  // namespace
