#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// Runs a program (no shell) and waits for it; true when it exits with 0.
bool RunProgram(const std::vector<std::string>& args);
// Starts a program (no shell) in a process group of its own, with stdin
// from /dev/null and stdout and stderr to outFd (/dev/null for -1); its
// pid, or -1.
pid_t SpawnProgram(const std::vector<std::string>& args, int outFd);

// Certificates made with the openssl command in a folder of their own: a
// test CA, a server certificate signed by it for "localhost" and 127.0.0.1,
// one signed by it for "wrong.invalid", and a self-signed "localhost"
// certificate that no trusted CA vouches for.
class TestCertificates {
public:
    TestCertificates();  // throws std::runtime_error when openssl fails

    std::string CaFile() const { return m_folder.Join("ca.pem"); }
    std::string GoodCert() const { return m_folder.Join("good.pem"); }
    std::string GoodKey() const { return m_folder.Join("good.key"); }
    std::string WrongHostCert() const { return m_folder.Join("wrong.pem"); }
    std::string WrongHostKey() const { return m_folder.Join("wrong.key"); }
    std::string UntrustedCert() const { return m_folder.Join("untrusted.pem"); }
    std::string UntrustedKey() const { return m_folder.Join("untrusted.key"); }

private:
    void MakeSigned(const std::string& name, const std::string& commonName, const std::string& altNames);

    TempFolder m_folder;
};

// "openssl s_server -rev" on 127.0.0.1 and a free port, started and waited
// for until it prints ACCEPT; killed on destruction.
class OpensslServer {
public:
    OpensslServer(const std::string& cert, const std::string& key);  // throws when it does not start
    ~OpensslServer();
    OpensslServer(const OpensslServer&) = delete;
    OpensslServer& operator=(const OpensslServer&) = delete;

    uint16_t GetPort() const { return m_port; }
    // SIGKILL and reap.
    void Kill();
    // SIGSTOP: the server stops reading; SIGCONT: it reads again.
    void Pause();
    void Resume();
    // What the server printed so far.
    std::string GetOutput();
    // Waits (guard time 30 s) until the output contains part.
    bool WaitForOutput(const std::string& part);

private:
    bool Start(const std::string& cert, const std::string& key);
    void ReadOutput(int fd);

    uint16_t m_port = 0;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_ended = false;
};

// A listening TCP socket on 127.0.0.1 that never accepts nor answers; the
// kernel still completes connections to it.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    uint16_t GetPort() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A port on 127.0.0.1 that was free a moment ago, for SOCK_STREAM or
// SOCK_DGRAM.
uint16_t FindFreePort(int type = SOCK_STREAM);

}  // namespace testsupport
