// Runs the built overlay executable (and the processes that stand for the
// game) as real child processes, with time-outs on every wait.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Argv.h"

extern char** environ;

// 1 in a sanitizer build (GCC names it with a macro, clang with a feature
// test): its processes exit with several times the work and hold shadow
// memory, so the stop and memory bounds of the normal build do not apply.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define E2E_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define E2E_SANITIZED_BUILD 1
#endif
#endif
#ifndef E2E_SANITIZED_BUILD
#define E2E_SANITIZED_BUILD 0
#endif

namespace e2e {
// The factor on the cases' hang guards (start-up, waits for a peer, the
// exit): a sanitizer build's processes on a starved machine have needed
// more than 20 s to create their FIFOs. The normal build keeps its limits.
constexpr int kGuardScale = E2E_SANITIZED_BUILD ? 4 : 1;

// Standard error without the logging core's stop line. The default remote
// appender's cache does not flush at the stop, so the last lines logged
// before a quick exit may be cut off and counted there, depending on when
// its background worker last ran.
inline std::string WithoutStopLossLine(std::string text) {
    const std::string tail = " log entries dropped at stop\n";
    const std::string head = "LoggingCore: ";
    const size_t end = text.find(tail);
    if (end == std::string::npos) {
        return text;
    }
    const size_t start = text.rfind(head, end);
    if (start == std::string::npos || (start > 0 && text[start - 1] != '\n') ||
        text.find_first_not_of("0123456789", start + head.size()) != end) {
        return text;
    }
    return text.erase(start, end + tail.size() - start);
}
}  // namespace e2e

namespace e2e {

// A child process; killed and reaped when the object goes, if still there.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program (looked up in PATH when it has no slash) with its
    // arguments; standard error goes to stderrPath and standard output to
    // stdoutPath (each dropped when empty). extraEnv: "NAME=value" entries
    // added. cwd: the child's working folder (empty: ours).
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& stderrPath = std::string(), const std::vector<std::string>& extraEnv = {},
               const std::string& cwd = std::string(), const std::string& stdoutPath = std::string()) {
        testsupport::Argv argv(program, arguments);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // The default remote log host of a child is loopback unless the test
        // names one: no child resolves the deployment's collector.
        const std::string hostVariable = "MORVIA_REMOTE_LOG_HOST=";
        bool hostGiven = false;
        for (const std::string& e : env)
            hostGiven = hostGiven || e.compare(0, hostVariable.size(), hostVariable) == 0;
        if (!hostGiven)
            env.push_back(hostVariable + "127.0.0.1");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (!cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        const int result =
            program.find('/') == std::string::npos
                ? posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.argv(), envp.data())
                : posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.argv(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0)
            m_pid = -1;
        return m_pid > 0;
    }

    pid_t Pid() const { return m_pid; }

    // Waits up to timeoutMs for the exit; true with the exit status, false
    // on time-out or a death by signal.
    bool WaitExit(int timeoutMs, int& exitStatus) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pid > 0) {
            ReadPeakResidentKb();
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                if (!WIFEXITED(status))
                    return false;
                exitStatus = WEXITSTATUS(status);
                return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The child's own peak resident memory (KiB): its "VmHWM" in
    // /proc/<pid>/status, read now when it still runs, and by each poll of
    // WaitExit. (Not the rusage of its end: a child started by posix_spawn
    // runs in this process's memory until its exec, which hands this
    // process's peak on to it.) A child that has ended has no such line, so
    // what it took during its stop, after the last read, is not covered.
    long ReadPeakResidentKb() {
        if (m_pid <= 0)
            return m_peakResidentKb;
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 6, "VmHWM:") == 0) {
                m_peakResidentKb = std::max(m_peakResidentKb, std::atol(line.c_str() + 6));
                break;
            }
        }
        return m_peakResidentKb;
    }
    // The peak as last read.
    long PeakResidentKb() const { return m_peakResidentKb; }

    // Kills and reaps it, so that it no longer counts as running.
    void Kill() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    long m_peakResidentKb = 0;
};

}  // namespace e2e
