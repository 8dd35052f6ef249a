/*
 * Runs rsyslogd as a child process and reads back what it parsed. The constructor and Start both
 * go through Launch, which writes the configuration, spawns the child and waits until it is ready.
 * The process methods share m_pid, which is positive while a child is held and -1 otherwise.
 * GetRecords and WaitFor work from records.json alone, so they can be used after Stop as well, and
 * records from before a restart stay in the file.
 */
#include "tests/support/RsyslogPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <json/json.h>

namespace testsupport {

namespace {

constexpr char PROBE_APP[] = "rsyslog-probe";
// Bounds the wait for readiness, the wait for an orderly end and WaitFor, each on its own.
constexpr std::chrono::seconds GUARD_TIME{60};
constexpr std::chrono::milliseconds POLL_INTERVAL{20};
constexpr int START_ATTEMPTS = 4;

// A file that cannot be opened reads as an empty string. The polling relies on this, since
// records.json need not exist yet when the first pass looks for it.
std::string ReadFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Tests the TCP connection alone and closes it at once, without a TLS handshake.
bool TcpAccepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

bool Exited(pid_t pid) {
    int status = 0;
    // A true result also reaps the child, after which the system may reuse the pid. Callers must
    // therefore drop it; asking again would give false, because waitpid then returns -1.
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

RsyslogPeer::RsyslogPeer() {
    // The configuration names this folder as workDirectory, so it has to be there before the first
    // launch.
    mkdir(m_folder.Join("work").c_str(), 0700);
    // A free port may be taken between the probe and rsyslogd's bind: try
    // again on others.
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        m_udpPort = FindFreePort(SOCK_DGRAM);
        m_tlsPort = FindFreePort(SOCK_STREAM);
        if (Launch()) {
            return;
        }
    }
    // The destructor will not run after this throw, but a failed Launch leaves no child behind.
    throw std::runtime_error("rsyslogd did not start: " + GetDiagnostics());
}

RsyslogPeer::~RsyslogPeer() {
    Stop();
}

void RsyslogPeer::Start() {
    // Keeps the ports chosen by the constructor, so clients can reconnect to the same addresses.
    // Stop must have come first, as Launch overwrites m_pid.
    if (!Launch()) {
        throw std::runtime_error("rsyslogd did not start again: " + GetDiagnostics());
    }
}

void RsyslogPeer::WriteConfiguration() const {
    const std::string folder = m_folder.GetPath();
    std::ofstream conf(m_folder.Join("rsyslog.conf"));
    // Both network inputs are bound to the ruleset "collect", so their messages go to
    // records.json. The last line belongs to the default ruleset and puts rsyslogd's own messages
    // into internal.log, where they cannot mix with the records under test. The file is written
    // anew at each launch because the constructor may have moved on to other ports.
    conf << "global(workDirectory=\"" << folder << "/work\" maxMessageSize=\"64k\"\n"
         << "       parser.escapeControlCharactersOnReceive=\"off\"\n"
         << "       defaultNetstreamDriver=\"ossl\"\n"
         << "       defaultNetstreamDriverCAFile=\"" << m_certificates.CaFile() << "\"\n"
         << "       defaultNetstreamDriverCertFile=\"" << m_certificates.GoodCert() << "\"\n"
         << "       defaultNetstreamDriverKeyFile=\"" << m_certificates.GoodKey() << "\")\n"
         << "module(load=\"imudp\")\n"
         << "module(load=\"imtcp\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\""
            " streamDriver.authMode=\"anon\")\n"
         << "template(name=\"fields\" type=\"list\" option.jsonf=\"on\") {\n"
         << "  property(outname=\"pri\" name=\"pri\" format=\"jsonf\")\n"
         << "  property(outname=\"time\" name=\"timereported\" dateFormat=\"rfc3339\" format=\"jsonf\")\n"
         << "  property(outname=\"host\" name=\"hostname\" format=\"jsonf\")\n"
         << "  property(outname=\"app\" name=\"app-name\" format=\"jsonf\")\n"
         << "  property(outname=\"procid\" name=\"procid\" format=\"jsonf\")\n"
         << "  property(outname=\"msgid\" name=\"msgid\" format=\"jsonf\")\n"
         << "  property(outname=\"sd\" name=\"structured-data\" format=\"jsonf\")\n"
         << "  property(outname=\"msg\" name=\"msg\" format=\"jsonf\")\n"
         << "}\n"
         << "ruleset(name=\"collect\") {\n"
         << "  action(type=\"omfile\" file=\"" << folder << "/records.json\" template=\"fields\")\n"
         << "}\n"
         << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << m_udpPort << "\" ruleset=\"collect\")\n"
         << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << m_tlsPort << "\" ruleset=\"collect\")\n"
         << "*.* action(type=\"omfile\" file=\"" << folder << "/internal.log\")\n";
}

bool RsyslogPeer::Launch() {
    WriteConfiguration();
    // A pid file left by a killed run would stop rsyslogd.
    unlink(m_folder.Join("rsyslogd.pid").c_str());
    // Opened for appending, so GetDiagnostics shows the output of earlier attempts too.
    const int out =
        open(m_folder.Join("rsyslogd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    m_pid = SpawnProgram(
        {"rsyslogd", "-n", "-f", m_folder.Join("rsyslog.conf"), "-i", m_folder.Join("rsyslogd.pid")}, out);
    // The parent's copy is no longer needed once the child has been spawned.
    if (out >= 0) {
        close(out);
    }
    if (m_pid < 0) {
        return false;
    }
    if (WaitUntilReady()) {
        return true;
    }
    // Ends a child that ran but did not become ready in time. If it had already exited, m_pid is
    // -1 and this does nothing.
    Stop();
    return false;
}

bool RsyslogPeer::WaitUntilReady() {
    // records.json outlives a restart, so a fixed marker would be found at once in old records.
    // With a new number for each launch, the first one waits for "probe 1" and the next for "probe
    // 2".
    const unsigned probe = ++m_probes;
    const std::string marker = "probe " + std::to_string(probe);
    const auto deadline = std::chrono::steady_clock::now() + GUARD_TIME;
    auto nextProbe = std::chrono::steady_clock::now();
    bool tlsReady = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (Exited(m_pid)) {
            // The child has been reaped, so a later Stop must not signal this pid.
            m_pid = -1;
            return false;
        }
        if (std::chrono::steady_clock::now() >= nextProbe) {
            // Datagrams sent before the listener is bound are lost: resend.
            SendProbe(probe);
            // Probes go out about every 250 ms while the file is checked about every 20 ms, so
            // several can arrive; GetRecords leaves them all out.
            nextProbe = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
        }
        // Once a connection has been accepted, the port is not tried again.
        tlsReady = tlsReady || TcpAccepts(m_tlsPort);
        if (tlsReady) {
            std::istringstream lines(ReadFile(m_folder.Join("records.json")));
            std::string line;
            while (std::getline(lines, line)) {
                // The closing quote of the JSON string is part of the search, so that "probe 1"
                // does not match a record of "probe 10".
                if (line.find(PROBE_APP) != std::string::npos &&
                    line.find(marker + "\"") != std::string::npos) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return false;
}

void RsyslogPeer::SendProbe(unsigned number) const {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // An RFC 5424 line: priority 134 (facility 16 * 8 + severity 6), version 1, no time, host
    // "probe", the app name, then "-" for the process id, message id and structured data. The app
    // name is what WaitUntilReady and GetRecords recognise a probe by.
    const std::string line =
        std::string("<134>1 - probe ") + PROBE_APP + " - - - probe " + std::to_string(number);
    const sockaddr_in address = Loopback(m_udpPort);
    sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    close(fd);
}

void RsyslogPeer::Pause() {
    // The check matters: kill with pid -1 would signal every process this one is allowed to
    // signal.
    if (m_pid > 0) {
        kill(m_pid, SIGSTOP);
    }
}

void RsyslogPeer::Resume() {
    if (m_pid > 0) {
        kill(m_pid, SIGCONT);
    }
}

void RsyslogPeer::Stop() {
    if (m_pid <= 0) {
        return;
    }
    // A child stopped by Pause does not act on SIGTERM until it is continued, so without a Resume
    // first this wait runs its full 60 s and ends in SIGKILL.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + GUARD_TIME;
    while (!Exited(m_pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            int status = 0;
            // SIGKILL still leaves the child to be reaped; the wait is repeated when a signal
            // interrupts it.
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // Makes a second Stop do nothing, such as the destructor's after a test's own.
    m_pid = -1;
}

std::vector<SyslogRecord> RsyslogPeer::GetRecords() const {
    std::vector<SyslogRecord> records;
    const std::string text = ReadFile(m_folder.Join("records.json"));
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    size_t start = 0;
    // A line still being written has no line end yet and waits for the next poll.
    for (size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        Json::Value value;
        std::string errors;
        if (!reader->parse(text.data() + start, text.data() + end, &value, &errors) || !value.isObject()) {
            // Complete lines must parse as JSON objects; a bad one throws instead of being
            // skipped, so a test cannot pass with a record lost.
            throw std::runtime_error("unreadable record: " + text.substr(start, end - start));
        }
        // The values follow the field order of SyslogRecord, and the keys are the outnames of the
        // "fields" template, so the three must change together. A key that is absent gives an
        // empty string.
        SyslogRecord record{value["pri"].asString(), value["time"].asString(),   value["host"].asString(),
                            value["app"].asString(), value["procid"].asString(), value["msgid"].asString(),
                            value["sd"].asString(),  value["msg"].asString()};
        if (record.app != PROBE_APP) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::vector<SyslogRecord> RsyslogPeer::WaitFor(
    const std::function<bool(const std::vector<SyslogRecord>&)>& done) const {
    const auto deadline = std::chrono::steady_clock::now() + GUARD_TIME;
    std::vector<SyslogRecord> records = GetRecords();
    // Running out of time is not reported: the last records come back either way, and the caller
    // has to check them.
    while (!done(records) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(POLL_INTERVAL);
        records = GetRecords();
    }
    return records;
}

std::vector<SyslogRecord> RsyslogPeer::WaitForCount(size_t count) const {
    // May return more than count records when several arrive between two polls, or fewer after the
    // guard time.
    return WaitFor([count](const std::vector<SyslogRecord>& records) { return records.size() >= count; });
}

std::string RsyslogPeer::GetDiagnostics() const {
    return ReadFile(m_folder.Join("internal.log")) + ReadFile(m_folder.Join("rsyslogd.out"));
}

}  // namespace testsupport
