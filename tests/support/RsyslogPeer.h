#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"
#include "tests/support/TlsTestPeer.h"

namespace testsupport {

// One message as the collector parsed it.
struct SyslogRecord {
    std::string pri;
    std::string time;  // the reported time, RFC 3339
    std::string host;
    std::string app;
    std::string procid;
    std::string msgid;
    std::string structuredData;
    std::string msg;
};

// A real rsyslogd ("rsyslogd -n") on 127.0.0.1 with a configuration of its
// own in a temporary folder: no system inputs, a UDP listener and a TLS
// listener (stream driver "ossl", anonymous clients, octet-counted or
// line-framed messages, server certificate "localhost"/127.0.0.1 from a test
// CA) on free ports, messages of up to 64 KiB with control characters kept,
// and every parsed message written to a file as one JSON object a line.
// The constructor returns once a probe datagram has come through and the
// TLS listener accepts connections. Clients trust CaFile().
class RsyslogPeer {
public:
    // Throws std::runtime_error when rsyslogd does not come up.
    RsyslogPeer();
    ~RsyslogPeer();
    RsyslogPeer(const RsyslogPeer&) = delete;
    RsyslogPeer& operator=(const RsyslogPeer&) = delete;

    uint16_t GetUdpPort() const { return m_udpPort; }
    uint16_t GetTlsPort() const { return m_tlsPort; }
    std::string CaFile() const { return m_certificates.CaFile(); }

    // SIGTERM and wait until it has ended (it writes what it holds first).
    void Stop();
    // Starts again on the same ports; throws when it does not come up.
    void Start();
    // SIGSTOP: the collector stops reading; SIGCONT: it reads again.
    void Pause();
    void Resume();

    // Every record written so far, in arrival order, probes left out.
    std::vector<SyslogRecord> GetRecords() const;
    // Polls the file until done holds for the records (guard time 60 s);
    // the records seen last.
    std::vector<SyslogRecord> WaitFor(
        const std::function<bool(const std::vector<SyslogRecord>&)>& done) const;
    std::vector<SyslogRecord> WaitForCount(size_t count) const;
    // rsyslogd's own messages and output, for failure reports.
    std::string GetDiagnostics() const;

private:
    void WriteConfiguration() const;
    bool Launch();
    bool WaitUntilReady();
    void SendProbe(unsigned number) const;

    TempFolder m_folder;
    TestCertificates m_certificates;
    uint16_t m_udpPort = 0;
    uint16_t m_tlsPort = 0;
    pid_t m_pid = -1;
    unsigned m_probes = 0;
};

}  // namespace testsupport
