/*
 * Runs the openssl command as a child process to make test certificates and to act as a TLS
 * server, and opens plain loopback sockets beside it. Both uses start their children through
 * SpawnProgram; certificate making waits for each exit code, while the server keeps running with
 * its output going into a pipe. A reader thread moves that output into a string under a mutex and
 * signals a condition variable, on which startup and WaitForOutput wait. Killing the server ends
 * the pipe, which ends the reader, so the process must be gone before the thread is joined.
 */
#include "tests/support/TlsTestPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

// SpawnProgram passes this on, so a child sees the test's own environment.
extern char** environ;

namespace testsupport {

pid_t SpawnProgram(const std::vector<std::string>& args, int outFd) {
    // The pointers borrow the strings in args, which outlive the spawn call; the list has to end
    // with a null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) {
        // The copies made at 1 and 2 do not carry close-on-exec, so the child keeps its output
        // even when outFd itself closes at exec.
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // A process group of its own: a peer the test has stopped (SIGSTOP) is
    // not woken and hung up on when the test's group is orphaned, as when
    // the shell that started the run in the background ends.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // The program is looked up in PATH. Failure comes back as an error number, not through errno,
    // and pid then has no defined value, hence the explicit -1.
    const int result = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return result == 0 ? pid : -1;
}

bool RunProgram(const std::vector<std::string>& args) {
    const pid_t pid = SpawnProgram(args, -1);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    // A child ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uint16_t FindFreePort(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // The port is still zero here, which makes the kernel choose a free one; getsockname then
    // reads back which it was.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("no free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

TestCertificates::TestCertificates() {
    const std::string ec = "ec";
    if (!RunProgram({"openssl",
                     "req",
                     "-x509",
                     "-newkey",
                     ec,
                     "-pkeyopt",
                     "ec_paramgen_curve:prime256v1",
                     "-nodes",
                     "-keyout",
                     m_folder.Join("ca.key"),
                     "-out",
                     CaFile(),
                     "-days",
                     "2",
                     "-subj",
                     "/CN=Morvia Test CA",
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"})) {
        throw std::runtime_error("cannot make the test CA");
    }
    // The CA key and certificate must exist by now, since MakeSigned signs with them. The names
    // become the file names that the accessors return.
    MakeSigned("good", "localhost", "DNS:localhost,IP:127.0.0.1");
    MakeSigned("wrong", "wrong.invalid", "DNS:wrong.invalid");
    // It carries the same names as the good certificate, so a client that refuses it does so over
    // the missing trust and not over the host name.
    if (!RunProgram({"openssl", "req", "-x509", "-newkey", ec, "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", UntrustedKey(), "-out", UntrustedCert(), "-days", "2", "-subj",
                     "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"})) {
        throw std::runtime_error("cannot make the untrusted certificate");
    }
}

void TestCertificates::MakeSigned(const std::string& name, const std::string& commonName,
                                  const std::string& altNames) {
    const std::string extensions = m_folder.Join(name + ".ext");
    // The temporary stream is flushed and closed at the end of this statement, before openssl
    // reads the file.
    std::ofstream(extensions) << "subjectAltName=" << altNames
                              << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // First a new key and a signing request, then the CA's signature over it; the second command
    // runs only if the first succeeded. "good" gets serial 2 and another name 3, so a further
    // certificate would need a serial of its own.
    if (!RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", m_folder.Join(name + ".key"), "-out", m_folder.Join(name + ".csr"), "-subj",
                     "/CN=" + commonName}) ||
        !RunProgram({"openssl", "x509", "-req", "-in", m_folder.Join(name + ".csr"), "-CA", CaFile(),
                     "-CAkey", m_folder.Join("ca.key"), "-set_serial", name == "good" ? "2" : "3", "-days",
                     "2", "-extfile", extensions, "-out", m_folder.Join(name + ".pem")})) {
        throw std::runtime_error("cannot make the certificate " + name);
    }
}

OpensslServer::OpensslServer(const std::string& cert, const std::string& key) {
    // The free port may be taken between the probe and the bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt probes for a new port. Only a server that fails to get ready is retried; a
        // failed pipe or spawn throws straight out of Start.
        if (Start(cert, key)) {
            return;
        }
    }
    throw std::runtime_error("openssl s_server did not start");
}

OpensslServer::~OpensslServer() {
    Kill();
}

bool OpensslServer::Start(const std::string& cert, const std::string& key) {
    m_port = FindFreePort();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    {
        // Output left from an earlier attempt would otherwise satisfy the wait below at once.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_output.clear();
        m_ended = false;
    }
    m_pid = SpawnProgram({"openssl", "s_server", "-rev", "-accept", "127.0.0.1:" + std::to_string(m_port),
                          "-cert", cert, "-key", key},
                         fds[1]);
    // While this process held a write end, the reader would never see the end of the pipe, even
    // with the server dead.
    close(fds[1]);
    if (m_pid < 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start openssl s_server");
    }
    // From here the reader owns the read end and closes it.
    m_reader = std::thread(&OpensslServer::ReadOutput, this, fds[0]);
    std::unique_lock<std::mutex> lock(m_mutex);
    // Guard time only: the wait ends as soon as the line or the end arrives.
    const bool ready = m_changed.wait_for(lock, std::chrono::seconds(30), [this] {
        return m_ended || m_output.find("ACCEPT") != std::string::npos;
    });
    // The wait also ends when the server exits early, for instance because its port was taken, so
    // the line itself is checked again.
    if (ready && m_output.find("ACCEPT") != std::string::npos) {
        return true;
    }
    // Kill joins the reader, which needs this mutex to record the end; holding it here would
    // deadlock.
    lock.unlock();
    Kill();
    return false;
}

void OpensslServer::ReadOutput(int fd) {
    char buffer[4096];
    for (;;) {
        // The read blocks without the mutex, so callers can look at the output meanwhile.
        const ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (got <= 0) {
            m_ended = true;
            m_changed.notify_all();
            break;
        }
        // Searches run over the whole text, so a word split between two reads is still found.
        m_output.append(buffer, static_cast<size_t>(got));
        m_changed.notify_all();
    }
    close(fd);
}

void OpensslServer::Pause() {
    // After Kill the pid is -1, which kill would take as every process it may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGSTOP);
    }
}

void OpensslServer::Resume() {
    if (m_pid > 0) {
        kill(m_pid, SIGCONT);
    }
}

std::string OpensslServer::GetOutput() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool OpensslServer::WaitForOutput(const std::string& part) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Text printed before the call counts too. If the server ends or time runs out without it, the
    // result is false.
    return m_changed.wait_for(lock, std::chrono::seconds(30), [&] {
        return m_ended || m_output.find(part) != std::string::npos;
    }) && m_output.find(part) != std::string::npos;
}

// Can be called repeatedly: the pid is cleared once reaped and the thread is joined only once.
// SIGKILL also ends a paused server, and the collected output stays readable.
void OpensslServer::Kill() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

SilentListener::SilentListener() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // With no accept call, connections the kernel completes just wait in the queue, and their
    // clients get no reply.
    if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot listen");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    close(m_fd);
}

}  // namespace testsupport
