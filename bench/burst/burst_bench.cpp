// The built overlay executable against the simulated desktop client and the
// simulated game side, both in this process.
//
// BM_TopicBurst: the desktop client sends topic messages as fast as the pipe
// takes them for 5 s while the game side resizes every 20 ms and times each
// resize to the next frame; with the argument 1000 the game also sends a
// mouse move every millisecond; with the second argument 1 the overlay runs
// in a private mount namespace whose /dev/log is a daemon of the benchmark's
// own, which reads every line (the machine's /dev/log is never touched).
// Figures: topic messages handled per second
// (the client's writes block once the pipe is full, so its rate is the
// overlay's), and the resize-to-frame time, median and 99th percentile,
// during the burst against the same measurement on a quiet link just before
// it in the same run. A frame needs one to two main-loop passes after the
// resize, so this time bounds the pass time from above.
//
// BM_QuietRequestAnswer: on a quiet link, a desktop-client request that the
// overlay answers (data for the front end), at random gaps, against a plain
// FIFO echo thread that blocks in poll. Both are timed at the same two
// points: the start of the request's write (after the client's encoding) and
// the read that completes the answer on the client's reader thread (before
// its cutting and classifying), so the simulated client's own work is in
// neither figure. Samples of the two alternate; the figures are their
// medians and 99th percentiles.
//
// BM_QuietOverlayCpu: the overlay with the game connected, no input and an
// idle desktop link for 10 s: its processor time over that window (user and
// system, as getrusage counts them), and over its whole life (wait4).
// Beside it, in the same window, a reference that does nothing but the
// overlay's idle waits: one thread waits 20 ms in poll on three quiet
// descriptors and makes the three other system calls of a quiet pass, a
// second waits 10 ms on a condition variable under its mutex (the
// networking peer's update thread), as the kernel counts them for the
// same /proc figure. What the overlay costs beyond it is the work its
// wake-ups do.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/Percentiles.h"
#include "bench/support/Summary.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"
#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/Wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 30000;
constexpr int kBurstMs = 5000;
constexpr int kQuietResizes = 50;
constexpr int kAnswerSamples = 301;  // per side
constexpr int kQuietCpuSeconds = 10;

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A system log daemon of the benchmark's own: a datagram socket in a
// temporary folder whose lines a thread reads and counts.
class LogDaemon {
public:
    LogDaemon() {
        char pattern[] = "/tmp/morvia-log-daemon-XXXXXX";
        m_dir = mkdtemp(pattern) != nullptr ? pattern : "";
        if (m_dir.empty() || pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        if (path.size() >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            return;
        chmod(path.c_str(), 0666);
        m_thread = std::thread([this] { Run(); });
    }
    ~LogDaemon() {
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_fd, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
        unlink(SocketPath().c_str());
        rmdir(m_dir.c_str());
    }
    bool ok() const { return m_thread.joinable(); }
    std::string SocketPath() const { return m_dir + "/log"; }
    long Lines() const { return m_lines.load(); }

private:
    void Run() {
        char buffer[8192];
        for (;;) {
            pollfd entries[2] = {{m_wake[0], POLLIN, 0}, {m_fd, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            if (entries[0].revents != 0)
                return;
            while (recv(m_fd, buffer, sizeof(buffer), 0) >= 0)
                ++m_lines;
        }
    }

    std::string m_dir;
    int m_fd = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<long> m_lines{0};
    std::thread m_thread;
};

// Starts the program in a private mount namespace whose /dev is a copy of
// the machine's with the socket as /dev/log, so the machine's own /dev/log
// is never touched. stage: an empty folder where the copy is made (it stays
// empty outside the namespace). Needs root; -1 when it cannot start.
pid_t SpawnWithSystemLog(const std::vector<std::string>& arguments, const std::string& cwd,
                         const std::string& socket, const std::string& stage) {
    struct Entry {
        std::string source, target, link;
        unsigned char type;
    };
    // Everything the child needs is made here: after fork it makes only system calls.
    std::vector<Entry> entries;
    if (DIR* dev = opendir("/dev")) {
        while (dirent* e = readdir(dev)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || name == "log")
                continue;
            Entry entry{"/dev/" + name, stage + "/" + name, std::string(), e->d_type};
            if (e->d_type == DT_LNK) {
                char target[4096];
                const ssize_t n = readlink(entry.source.c_str(), target, sizeof(target) - 1);
                if (n <= 0)
                    continue;
                entry.link.assign(target, static_cast<size_t>(n));
            }
            entries.push_back(entry);
        }
        closedir(dev);
    }
    const std::string logTarget = stage + "/log";
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", stage.c_str(), "tmpfs", 0, "mode=755") != 0)
            _exit(127);
        for (const Entry& e : entries) {
            if (e.type == DT_LNK) {
                (void)!symlink(e.link.c_str(), e.target.c_str());
            } else if (e.type == DT_DIR) {
                if (mkdir(e.target.c_str(), 0755) == 0)
                    mount(e.source.c_str(), e.target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
            } else {
                const int fd = open(e.target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
                if (fd >= 0) {
                    close(fd);
                    mount(e.source.c_str(), e.target.c_str(), nullptr, MS_BIND, nullptr);
                }
            }
        }
        const int fd = open(logTarget.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            _exit(127);
        close(fd);
        if (mount(socket.c_str(), logTarget.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(stage.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        dup2(null, 1);
        dup2(null, 2);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    if (null >= 0)
        close(null);
    return pid;
}

// utime + stime of a /proc stat text, in seconds; negative when it holds none.
double StatCpuSeconds(const std::string& text) {
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One resize to a size other than the last, timed to the next frame (ms);
// negative when none came.
double ResizeToFrame(fakegame::FakeGame& game, int step) {
    while (game.WaitFor(fakegame::kFrame, 0)) {
    }
    const int width = step % 2 == 0 ? 800 : 816;
    const int height = step % 2 == 0 ? 600 : 616;
    const Clock::time_point start = Clock::now();
    if (!game.Send(fakegame::Resize(width, height)) || !game.WaitFor(fakegame::kFrame, kTimeoutMs))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The overlay executable started against both simulated peers, with a page
// shown (the overlay interactive) and a first frame taken.
class OverlayRun {
public:
    // systemLog: the socket that stands as /dev/log for the overlay; empty:
    // the machine's own (which has no daemon on a test machine).
    explicit OverlayRun(const std::string& systemLog = std::string()) {
        char pattern[] = "/tmp/morvia-burst-bench-XXXXXX";
        m_work = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1);
        m_gamePid = Spawn({"sleep", "300"}, "");
        client.reset(new fakeclient::FakeDesktopClient(static_cast<uint32_t>(m_gamePid)));
        client->SetPolicy(2, 3, fakeclient::Reply());
        fakeclient::Reply token;
        token.content = {{"access_token", "bench-token-0123456789"}};
        client->SetPolicy(3, 1, token);
        fakeclient::Reply initData;
        initData.content = {{"data", "{}"}};
        client->SetPolicy(7, 2, initData);
        game.reset(new fakegame::FakeGame(static_cast<uint32_t>(m_gamePid)));
        game->RemoveStaleFifos();
        const std::vector<std::string> overlay = {MORVIA_OVERLAY_EXE, "--game-id=bench",
                                                  "--attached-pid=" + std::to_string(m_gamePid),
                                                  "--log-dir=" + m_work, "--advanced-features"};
        m_overlay = !client->CreateFifos() ? -1
                    : systemLog.empty()    ? Spawn(overlay, m_work)
                    : mkdir((m_work + "/dev").c_str(), 0700) != 0
                        ? -1
                        : SpawnWithSystemLog(overlay, m_work, systemLog, m_work + "/dev");
        fakeclient::Outgoing page;
        page.sort = 6;
        page.type = 4;
        page.content = {{"url", "https://morvia.zubworks.com/store"}};
        ready = m_overlay > 0 && client->WaitForOverlay(kTimeoutMs) && game->Connect(kTimeoutMs) &&
                game->WaitFor(fakegame::kInit, kTimeoutMs) && client->Send(page) &&
                game->WaitFor(fakegame::kRenderActive, kTimeoutMs) && ResizeToFrame(*game, 1) >= 0;
    }

    ~OverlayRun() {
        Stop();
        kill(m_gamePid, SIGKILL);
        waitpid(m_gamePid, nullptr, 0);
        game.reset();
        client.reset();
        std::remove((m_work + "/MorviaOverlay.log").c_str());
        std::remove((m_work + "/MorviaOverlay.log.0").c_str());
        std::remove((m_work + "/console.log").c_str());
        rmdir((m_work + "/dev").c_str());
        rmdir(m_work.c_str());
    }

    // Asks the overlay to stop and waits for it; its processor time over
    // its whole life in seconds (negative when it had already been waited for).
    double Stop() {
        if (m_overlay <= 0)
            return -1;
        kill(m_overlay, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(m_overlay, &status, 0, &usage);
        m_overlay = -1;
        return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    }

    // User plus system time so far, in seconds, as the kernel counts it
    // for getrusage; negative when it cannot be read.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(m_overlay) + "/stat");
        return StatCpuSeconds(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    std::unique_ptr<fakeclient::FakeDesktopClient> client;
    std::unique_ptr<fakegame::FakeGame> game;
    bool ready = false;

private:
    static double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

    std::string m_work;
    pid_t m_gamePid = -1;
    pid_t m_overlay = -1;
};

// Mouse moves written straight to the game's FIFO every millisecond (whole
// messages below PIPE_BUF, so they never interleave with the game side's own
// writes) until stopped.
class MouseMover {
public:
    explicit MouseMover(const std::string& path) : m_fd(open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
        if (m_fd >= 0)
            m_thread = std::thread([this] { Run(); });
    }
    ~MouseMover() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool ok() const { return m_fd >= 0 && !m_failed; }
    int sent() const { return m_sent; }

private:
    void Run() {
        Clock::time_point next = Clock::now();
        for (int i = 0; !m_stop; ++i) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!fakegame::Encode(fakegame::Mouse(512, 100 + i % 200, 100 + i % 100, 0, i), bytes, error) ||
                write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                m_failed = true;
                return;
            }
            ++m_sent;
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    }

    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

void BM_TopicBurst(benchmark::State& state) {
    const int mouseRate = static_cast<int>(state.range(0));
    const bool withDaemon = state.range(1) != 0;
    for (auto _ : state) {
        std::unique_ptr<LogDaemon> daemon;
        if (withDaemon) {
            daemon.reset(new LogDaemon);
            if (!daemon->ok() || geteuid() != 0) {
                state.SkipWithError("no system log daemon of our own (it needs root for a private /dev)");
                continue;
            }
        }
        OverlayRun run(daemon ? daemon->SocketPath() : std::string());
        if (!run.ready) {
            state.SkipWithError("the overlay did not start against the simulated peers");
            continue;
        }
        std::vector<double> quiet;
        for (int i = 0; i < kQuietResizes; ++i) {
            quiet.push_back(ResizeToFrame(*run.game, i));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::unique_ptr<MouseMover> mouse;
        if (mouseRate > 0)
            mouse.reset(new MouseMover(run.game->PullName()));
        fakeclient::Outgoing topic;
        topic.sort = 2;
        topic.type = 5;
        topic.content = {{"topic", "chat"}, {"content", "a message of a busy chat"}};
        bool sent = false;
        double burstSeconds = 0;
        std::thread burst([&] {
            const Clock::time_point start = Clock::now();
            sent = run.client->Burst(topic, 0, kBurstMs, false);
            burstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
        std::vector<double> busy;
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kBurstMs - 200);
        for (int i = 0; Clock::now() < end; ++i) {
            busy.push_back(ResizeToFrame(*run.game, i));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        burst.join();
        const bool mouseOk = !mouse || mouse->ok();
        const int moves = mouse ? mouse->sent() : 0;
        mouse.reset();
        const bool lost = std::count_if(quiet.begin(), quiet.end(), [](double v) { return v < 0; }) +
                              std::count_if(busy.begin(), busy.end(), [](double v) { return v < 0; }) >
                          0;
        if (!sent || lost || !mouseOk) {
            state.SkipWithError(!sent ? "the burst failed" : lost ? "a resize got no frame" : "a mouse write failed");
            continue;
        }
        const double rate = run.client->LastBurstCount() / burstSeconds;
        const benchsupport::Figures q = benchsupport::Percentiles(quiet);
        const benchsupport::Figures b = benchsupport::Percentiles(busy);
        state.counters["topics_per_s"] = rate;
        state.counters["busy_median_ms"] = b.median;
        state.counters["busy_p99_ms"] = b.p99;
        state.counters["quiet_median_ms"] = q.median;
        state.counters["quiet_p99_ms"] = q.p99;
        if (mouseRate > 0)
            state.counters["mouse_moves_per_s"] = moves / burstSeconds;
        const std::string what = std::string(mouseRate > 0 ? "desktop burst + 1 kHz game mouse" : "desktop burst") +
                                 (withDaemon ? ", /dev/log listener" : ", no syslog daemon");
        if (daemon) {
            state.counters["system_log_lines"] = static_cast<double>(daemon->Lines());
            if (daemon->Lines() == 0) {
                state.SkipWithError("no line reached the system log daemon");
                continue;
            }
        }
        benchsupport::Summary(what + ", topic messages handled", rate, "/s",
                              withDaemon || mouseRate > 0 ? ">= 20000/s" : ">= 40000/s");
        benchsupport::Summary(what + ", resize to frame p99 (quiet " + std::to_string(q.p99) + " ms)", b.p99,
                              "ms", "< 20 ms");
        benchsupport::Summary(what + ", resize to frame median (quiet " + std::to_string(q.median) + " ms)",
                              b.median, "ms", "one or two passes");
    }
}

// A plain FIFO echo: one thread blocks in poll on the request FIFO and
// writes each request back on the answer FIFO; a reader thread blocks in
// poll on that one and hands each whole answer to Ask's caller.
class PlainEcho {
public:
    explicit PlainEcho(size_t bytes) : m_bytes(bytes) {
        char pattern[] = "/tmp/morvia-echo-XXXXXX";
        m_dir = mkdtemp(pattern) != nullptr ? pattern : "";
        const std::string request = m_dir + "/request";
        const std::string answer = m_dir + "/answer";
        if (m_dir.empty() || mkfifo(request.c_str(), 0600) != 0 || mkfifo(answer.c_str(), 0600) != 0)
            return;
        m_requestRead = open(request.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_requestWrite = open(request.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        m_answerRead = open(answer.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_answerWrite = open(answer.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        m_echo = std::thread([this] { Relay(m_requestRead, m_answerWrite, false); });
        m_reader = std::thread([this] { Relay(m_answerRead, -1, true); });
    }

    ~PlainEcho() {
        m_stop = true;
        const char byte = 1;
        (void)!write(m_wake[1], &byte, 1);
        if (m_echo.joinable())
            m_echo.join();
        if (m_reader.joinable())
            m_reader.join();
        for (int fd : {m_requestRead, m_requestWrite, m_answerRead, m_answerWrite, m_wake[0], m_wake[1]})
            if (fd >= 0)
                close(fd);
        unlink((m_dir + "/request").c_str());
        unlink((m_dir + "/answer").c_str());
        rmdir(m_dir.c_str());
    }

    // One request written and its answer waited for; false after the time-out.
    // us: from the write's start to the read that completed the answer, on
    // the reader thread.
    bool Ask(const std::string& request, double& us) {
        std::unique_lock<std::mutex> guard(m_lock);
        const int before = m_answers;
        guard.unlock();
        const Clock::time_point start = Clock::now();
        if (!WriteWhole(m_requestWrite, request.data(), request.size()))
            return false;
        guard.lock();
        if (!m_changed.wait_for(guard, std::chrono::milliseconds(kTimeoutMs), [&] { return m_answers != before; }))
            return false;
        us = std::chrono::duration<double, std::micro>(m_answerReadAt - start).count();
        return true;
    }

private:
    static bool WriteWhole(int fd, const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = write(fd, data, size);
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n < 0) {
                pollfd entry{fd, POLLOUT, 0};
                poll(&entry, 1, -1);
                continue;
            }
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Reads whole messages from in; each goes to out, or (hand) to Ask.
    void Relay(int in, int out, bool hand) {
        std::vector<char> buffer(m_bytes);
        size_t have = 0;
        while (!m_stop) {
            pollfd entries[2] = {{m_wake[0], POLLIN, 0}, {in, POLLIN, 0}};
            if (poll(entries, 2, -1) < 0 && errno != EINTR)
                return;
            const ssize_t n = read(in, buffer.data() + have, m_bytes - have);
            const Clock::time_point readAt = Clock::now();
            if (n <= 0)
                continue;
            have += static_cast<size_t>(n);
            if (have < m_bytes)
                continue;
            have = 0;
            if (!hand) {
                if (!WriteWhole(out, buffer.data(), m_bytes))
                    return;
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_answerReadAt = readAt;
                ++m_answers;
            }
            m_changed.notify_all();
        }
    }

    size_t m_bytes;
    std::string m_dir;
    int m_requestRead = -1, m_requestWrite = -1, m_answerRead = -1, m_answerWrite = -1;
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_answers = 0;
    Clock::time_point m_answerReadAt;
    std::thread m_echo;
    std::thread m_reader;
};

void BM_QuietRequestAnswer(benchmark::State& state) {
    for (auto _ : state) {
        OverlayRun run;
        if (!run.ready) {
            state.SkipWithError("the overlay did not start against the simulated peers");
            continue;
        }
        fakeclient::Outgoing request;
        request.sort = 7;
        request.type = 6;
        request.content = {{"id", "1"}, {"data", std::string(200, 'd')}};
        // The echo's messages are about as long as the request's frame.
        const std::string frameBytes(256, 'r');
        PlainEcho echo(frameBytes.size());
        std::mt19937 random(20261216u);
        std::uniform_int_distribution<int> gap(2, 15);
        std::vector<double> ours;
        std::vector<double> plain;
        bool failed = false;
        for (int i = 0; i < 2 * kAnswerSamples && !failed; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            const bool isOurs = (i % 2 == 0) == ((i / 2) % 2 == 0);
            fakeclient::Frame answer;
            double us = 0;
            bool ok;
            if (isOurs) {
                ok = run.client->Send(request) && run.client->Expect(7, 7, kTimeoutMs, answer);
                us = std::chrono::duration<double, std::micro>(answer.readAt - run.client->LastSendWriteAt())
                         .count();
            } else {
                ok = echo.Ask(frameBytes, us);
            }
            if (!ok)
                failed = true;
            (isOurs ? ours : plain).push_back(us);
        }
        if (failed) {
            state.SkipWithError("a request got no answer");
            continue;
        }
        const benchsupport::Figures o = benchsupport::Percentiles(ours);
        const benchsupport::Figures p = benchsupport::Percentiles(plain);
        state.counters["median_us"] = o.median;
        state.counters["p99_us"] = o.p99;
        state.counters["echo_median_us"] = p.median;
        state.counters["echo_p99_us"] = p.p99;
        std::printf("desktop request to answer, quiet link: median %.1f us (plain FIFO echo %.1f), p99 %.1f us "
                    "(plain FIFO echo %.1f)\n",
                    o.median, p.median, o.p99, p.p99);
        benchsupport::Summary("desktop request to answer, quiet, median ours - plain FIFO echo",
                              (o.median - p.median) / 1000.0, "ms", "<= 0.1");
        benchsupport::Summary("desktop request to answer, quiet, p99 ours - plain FIFO echo",
                              (o.p99 - p.p99) / 1000.0, "ms", "<= 1");
    }
}

// The overlay's quiet wake-ups and nothing else (see BM_QuietOverlayCpu).
class BareWaits {
public:
    BareWaits() {
        if (pipe2(m_quiet, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        m_loop = std::thread([this] { Loop(); });
        m_peer = std::thread([this] { Peer(); });
    }
    ~BareWaits() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_loop.joinable())
            m_loop.join();
        if (m_peer.joinable())
            m_peer.join();
        for (int fd : m_quiet)
            if (fd >= 0)
                close(fd);
    }
    bool ok() const { return m_loop.joinable() && m_peer.joinable(); }
    // Until both threads have told their ids.
    void WaitStarted() const {
        while (ok() && (m_loopTid.load() == 0 || m_peerTid.load() == 0))
            std::this_thread::yield();
    }
    // Both threads' user plus system time so far, in seconds, from /proc as
    // for the overlay; negative when it cannot be read.
    double CpuSeconds() const {
        double total = 0;
        for (const std::atomic<pid_t>* tid : {&m_loopTid, &m_peerTid}) {
            const double seconds = ThreadCpuSeconds(tid->load());
            if (seconds < 0)
                return -1;
            total += seconds;
        }
        return total;
    }

private:
    void Loop() {
        m_loopTid = static_cast<pid_t>(syscall(SYS_gettid));
        char bytes[64];
        while (!m_stop) {
            pollfd entries[3] = {{m_quiet[0], POLLIN, 0}, {m_quiet[0], POLLIN, 0}, {m_quiet[0], POLLIN, 0}};
            poll(entries, 3, 20);
            (void)!read(m_quiet[0], bytes, sizeof(bytes));
            getpgid(getppid());
            poll(entries, 1, 0);
        }
    }
    void Peer() {
        m_peerTid = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> guard(m_lock);
        while (!m_stop)
            m_changed.wait_for(guard, std::chrono::milliseconds(10));
    }
    static double ThreadCpuSeconds(pid_t tid) {
        if (tid <= 0)
            return -1;
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
        return StatCpuSeconds(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    int m_quiet[2] = {-1, -1};
    std::atomic<pid_t> m_loopTid{0};
    std::atomic<pid_t> m_peerTid{0};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<bool> m_stop{false};
    std::thread m_loop;
    std::thread m_peer;
};

void BM_QuietOverlayCpu(benchmark::State& state) {
    for (auto _ : state) {
        OverlayRun run;
        if (!run.ready) {
            state.SkipWithError("the overlay did not start against the simulated peers");
            continue;
        }
        BareWaits bare;
        bare.WaitStarted();
        const double before = run.CpuSeconds();
        const double bareBefore = bare.CpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(kQuietCpuSeconds));
        const double after = run.CpuSeconds();
        const double bareAfter = bare.CpuSeconds();
        const double life = run.Stop();
        if (before < 0 || after < 0 || !bare.ok() || bareBefore < 0 || bareAfter < 0) {
            state.SkipWithError("the processor time could not be read");
            continue;
        }
        const double percent = 100.0 * (after - before) / kQuietCpuSeconds;
        const double barePercent = 100.0 * (bareAfter - bareBefore) / kQuietCpuSeconds;
        state.counters["quiet_cpu_percent"] = percent;
        state.counters["bare_waits_cpu_percent"] = barePercent;
        state.counters["life_cpu_s"] = life;
        std::printf("quiet overlay: %.2f %% of a core over %d s (its wake-ups alone: %.2f %%); %.3f s over its "
                    "whole life\n",
                    percent, kQuietCpuSeconds, barePercent, life);
        char what[128];
        std::snprintf(what, sizeof(what), "quiet overlay, processor time over 10 s (its wake-ups alone %.2f %%)",
                      barePercent);
        benchsupport::Summary(what, percent, "% of a core", "<= 1 %");
    }
}

BENCHMARK(BM_TopicBurst)->Args({0, 0})->Args({1000, 0})->Args({0, 1})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuietRequestAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuietOverlayCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
