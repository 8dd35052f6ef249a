// The simulated desktop client against a raw POSIX overlay end written here:
// its opening order and lock report (with the overlay end in a child
// process, as a lock needs), its checks on what the overlay sends, the
// shapes of what it sends, and the command with a script.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"

// posix_spawn takes the environment as an explicit argument, so RunCommand hands this process's
// own on to the command. POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

using fakeclient::FakeDesktopClient;
using fakeclient::Frame;
using fakeclient::LockState;
using testsupport::Hex;
using testsupport::ToHex;
using Clock = std::chrono::steady_clock;

// Upper bound in milliseconds for steps that are expected to succeed. The waits end as soon as
// their event comes, so a passing run does not spend this time; only a failing one does.
constexpr int kWaitMs = 10000;

// The overlay's end of the pair, on raw POSIX: reads ".push", writes ".pull".
class RawOverlay {
public:
    // Only works out the two names. Nothing is opened here, because the order of OpenRead and
    // OpenWrite relative to the fake's own opens matters and is left to the caller.
    explicit RawOverlay(const std::string& base) : push_(base + ".push"), pull_(base + ".pull") {}
    ~RawOverlay() {
        CloseWrite();
        CloseRead();
    }

    bool OpenRead() {
        // With O_NONBLOCK, opening a FIFO for reading succeeds at once even when nobody has it
        // open for writing. That lets the overlay end go first, on the same thread as the fake.
        read_ = open(push_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return read_ >= 0;
    }
    // Retries until the fake has opened ".pull" for reading.
    bool OpenWrite() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while ((write_ = open(pull_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            // ENXIO is what a non-blocking open for writing gives while the FIFO has no reader, so
            // it alone is worth another try. Any other error, such as ENOENT for a missing FIFO,
            // ends the wait at once.
            if (errno != ENXIO || Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool Write(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // The descriptor is non-blocking, so a write may take only part of the bytes or fail
            // with EAGAIN while the pipe is full. The loop goes on from done until everything is
            // in.
            const ssize_t n = write(write_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return false;
            if (n > 0)
                done += static_cast<size_t>(n);
        }
        return true;
    }
    // Exactly n bytes, or fewer when the end or the time-out comes first.
    std::string Read(size_t n, int timeoutMs = kWaitMs) {
        std::string bytes;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (bytes.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            // The writer closing also wakes poll, as POLLHUP is reported without being asked for;
            // read then returns 0 and ends the loop. A time-out or an interrupted poll goes back
            // to the deadline check above.
            pollfd fd = {read_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0)
                continue;
            char chunk[4096];
            // Never asks for more than is still missing, so the bytes of a following frame stay in
            // the pipe for the next Read. The tests count on this when they read one frame after
            // another.
            const ssize_t got = read(read_, chunk, std::min(sizeof(chunk), n - bytes.size()));
            if (got == 0)
                break;
            if (got > 0)
                bytes.append(chunk, static_cast<size_t>(got));
        }
        return bytes;
    }
    // True when the writer's end is closed and nothing more is buffered.
    bool AtEnd(int timeoutMs = kWaitMs) {
        // poll wakes for data as well as for a hang-up, so the read has to tell them apart: 0
        // means the end. A byte that was still buffered gives false, and is consumed.
        pollfd fd = {read_, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char byte;
        return read(read_, &byte, 1) == 0;
    }
    void CloseWrite() {
        if (write_ >= 0)
            close(write_);
        // Marks the end as closed, so that a later call, such as the destructor's after an
        // explicit close, does not close a descriptor number that has since been given to
        // something else.
        write_ = -1;
    }
    void CloseRead() {
        if (read_ >= 0)
            close(read_);
        read_ = -1;
    }

private:
    std::string push_;
    std::string pull_;
    int read_ = -1;
    int write_ = -1;
};

// A fake and a raw overlay end connected to it, in a fresh folder.
struct Pair {
    // The order of these members matters: base is built from dir, and fake and overlay from base.
    // They are destroyed in reverse, so both pipe ends go before the folder does.
    testsupport::TempFolder dir;
    std::string base = dir.GetPath() + "/pipe";
    FakeDesktopClient fake{base};
    RawOverlay overlay{base};

    bool Connect() {
        // All on one thread, so each step must make the next one possible: the FIFOs exist before
        // they are opened, and ".push" has its reader before the fake opens it for writing. The
        // fake then holds ".pull" open, and OpenWrite finds a reader. The first failure skips the
        // rest.
        return fake.CreateFifos() && overlay.OpenRead() && fake.WaitForOverlay(kWaitMs) &&
               overlay.OpenWrite();
    }
};

// Plays the overlay in a child process, since a lockf lock belongs to a process and a process
// testing its own lock sees no conflict. The lock is followed through its three states: no file,
// held while the child waits for its answer, and free once the child has exited.
TEST(FakeDesktopClientTest, OpensPullBeforePushAndReportsTheOverlaysLock) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.GetPath().empty());
    const std::string base = dir.GetPath() + "/pipe";
    FakeDesktopClient fake(base);
    ASSERT_TRUE(fake.CreateFifos()) << fake.LastError();
    for (const std::string& name : {fake.PullName(), fake.PushName()}) {
        struct stat st;
        ASSERT_EQ(0, lstat(name.c_str(), &st)) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // Requires the exact permission bits. Under a umask of 022, for example, a plain mkfifo
        // with 0660 would leave 0640 and fail here.
        EXPECT_EQ(0660u, st.st_mode & 0777);
    }
    EXPECT_EQ(LockState::NoFile, fake.TestLock());

    // Everything the child needs, prepared before the fork.
    const std::string lock = fake.LockName();
    const std::string pull = fake.PullName();
    const std::string push = fake.PushName();
    const std::string request = Hex("0006 0803 1001 2001");                   // (3,1) oseq 1
    const std::string answer = Hex("0009 0803 1001 1805 A00601 0A03746F6B");  // rseq 1, "tok"
    // The child makes only plain system calls on buffers made ready above, as allocating after a
    // fork can deadlock if another thread held the heap's lock. It leaves through _exit, so this
    // process's destructors and exit handlers do not run twice, and each failing step has its own
    // exit status from 10 to 16.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The overlay end: lock, then ".pull" for writing, which opens only
        // once the fake reads it; only then ".push" for reading, without
        // which the fake's ".push" cannot open. So the fake must open ".pull"
        // first.
        const int lockFd = open(lock.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0660);
        if (lockFd < 0 || lockf(lockFd, F_TLOCK, 0) != 0)
            _exit(10);
        int w = -1;
        // 5000 tries with 2 ms between them, about the same 10 seconds as kWaitMs.
        for (int i = 0; i < 5000 && w < 0; ++i) {
            w = open(pull.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (w < 0 && errno != ENXIO)
                _exit(11);
            if (w < 0)
                usleep(2000);
        }
        if (w < 0)
            _exit(12);
        const int r = open(push.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (r < 0 || write(w, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            _exit(13);
        char got[64];
        size_t have = 0;
        while (have < answer.size()) {
            pollfd fd = {r, POLLIN, 0};
            if (poll(&fd, 1, kWaitMs) <= 0)
                _exit(14);
            const ssize_t n = read(r, got + have, sizeof(got) - have);
            if (n <= 0)
                _exit(15);
            have += static_cast<size_t>(n);
        }
        // The read above may take up to the whole buffer, so bytes sent beyond the 16 of the
        // answer can make have larger than expected. Comparing the length as well turns that into
        // status 16.
        _exit(have == answer.size() && memcmp(got, answer.data(), have) == 0 ? 0 : 16);
    }

    ASSERT_TRUE(fake.WaitForOverlay(kWaitMs)) << fake.LastError();
    Frame frame;
    ASSERT_TRUE(fake.Expect(3, 1, kWaitMs, frame)) << fake.LastError();
    EXPECT_EQ(fakeclient::Kind::Request, frame.kind);
    // The child waits for the answer, so it still holds the lock.
    EXPECT_EQ(LockState::Held, fake.TestLock());
    fakeclient::Reply reply;
    reply.content = {{"access_token", "tok"}};
    ASSERT_TRUE(fake.ReplyTo(frame, reply)) << fake.LastError();

    int status = 0;
    // Reaping the child first makes sure that its descriptors are closed and its lock released
    // before WaitClosed and the second lock test below. The lock file itself stays, hence Free and
    // not NoFile.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(fake.WaitClosed(kWaitMs));
    EXPECT_EQ(LockState::Free, fake.TestLock());
    EXPECT_TRUE(fake.Problems().empty());
}

// Feeds the fake one hand-written frame at a time and compares the problems it reports. A frame
// with a problem is still handed out by Expect, as long as its header parses.
TEST(FakeDesktopClientTest, ChecksWhatTheOverlaySends) {
    Pair p;
    ASSERT_TRUE(p.Connect()) << p.fake.LastError();
    // One request of ours, to be answered by the overlay.
    fakeclient::Outgoing ours;
    ours.sort = 7;
    ours.type = 6;
    ours.content = {{"id", "0"}, {"data", "x"}};
    ASSERT_TRUE(p.fake.Send(ours));
    // The fake numbers its own request 1 (2001), which the responses below refer to as rseq 1. The
    // 18 bytes are 2 of length, 8 of header and 8 of content.
    ASSERT_EQ(ToHex(Hex("0008 0807 1006 1808 2001 0D00000000 120178")), ToHex(p.overlay.Read(18)));

    struct Case {
        const char* name;
        uint32_t sort;
        uint32_t type;
        const char* frameHex;
        const char* problem;  // "" for none
        bool resend;
    };
    // In order: the checks on request ids depend on what came before.
    const std::vector<Case> cases = {
        {"first request", 3, 1, "0006 0803 1001 2001", "", false},
        {"its resend", 3, 1, "0006 0803 1001 2001", "", true},
        {"a skipped id", 2, 3, "0008 0802 1003 1806 2003 0A0463686174", "oseq 3 out of order", false},
        {"the next id", 2, 3, "0008 0802 1003 1806 2002 0A0463686174", "", false},
        {"an id repeated with other content", 2, 3, "0008 0802 1003 1806 2002 0A0464686174",
         "repeated with another message", false},
        {"a request without id", 7, 2, "0006 0807 1002 1805 0DD2040000", "without an id", false},
        {"a notification with an id", 6, 1, "0008 0806 1001 1802 2009 0801", "notification with oseq", false},
        {"size 0", 3, 1, "0008 0803 1001 1800 2003", "size 0 written", false},
        {"content lacking a required field", 6, 1, "0004 0806 1001", "lacks a required field", false},
        {"code 200 written", 7, 7, "000B 0807 1007 A00601 A806C801", "code 200 written", false},
        {"a response to no request of ours", 7, 7, "0007 0807 1007 A00605", "no request of ours", false},
        {"a 501 answer to our request", 7, 6, "000B 0807 1006 A00601 A806F503", "second response", false},
        {"a message the overlay does not send", 9, 9, "0004 0809 1009", "not a message the overlay sends",
         false},
    };
    // The cases share one connection and its state. After oseq 1, the 3 is reported and does not
    // count, so 2 is still the next id, and the 3 in the size 0 case is then in order. In the same
    // way the response with code 200 written uses up rseq 1, which makes the 501 a second
    // response.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(p.overlay.Write(Hex(c.frameHex)));
        Frame frame;
        ASSERT_TRUE(p.fake.Expect(c.sort, c.type, kWaitMs, frame)) << p.fake.LastError();
        EXPECT_EQ(c.resend, frame.resend);
        // Takes only what was reported since the last call, so each problem is matched to the
        // frame that caused it. Exactly one is required: a frame must not set off a second check
        // as well.
        const std::vector<std::string> problems = p.fake.TakeNewProblems();
        if (c.problem[0] == '\0') {
            EXPECT_TRUE(problems.empty()) << problems.front();
        } else {
            ASSERT_EQ(1u, problems.size());
            EXPECT_NE(std::string::npos, problems[0].find(c.problem)) << problems[0];
        }
    }

    // A header that does not parse: reported with its bytes; what follows is
    // dropped.
    ASSERT_TRUE(p.overlay.Write(Hex("0000 0006 0803 1001 2004")));
    p.overlay.CloseWrite();
    ASSERT_TRUE(p.fake.WaitClosed(kWaitMs));
    const std::vector<std::string> problems = p.fake.TakeNewProblems();
    ASSERT_EQ(1u, problems.size());
    EXPECT_NE(std::string::npos, problems[0].find("does not parse: 0000")) << problems[0];
    Frame none;
    EXPECT_FALSE(p.fake.Expect(3, 1, 0, none));  // the frames taken above only
}

// Compares the fake's output byte for byte with hand-written frames: split, coalesced, malformed
// on purpose, as answers, and cut short. The cases share one connection, so each must read exactly
// its own bytes or the next one starts in the wrong place.
TEST(FakeDesktopClientTest, SendsEveryShapeOfFrame) {
    Pair p;
    ASSERT_TRUE(p.Connect()) << p.fake.LastError();
    const std::string page = Hex("0006 0806 1004 1805 0A03616263");  // (6,4) url abc
    fakeclient::Outgoing show;
    show.sort = 6;
    show.type = 4;
    show.content = {{"url", "abc"}};

    // Read collects bytes until it has all 13 of the page, so a pause inside the frame does not
    // matter to it. What is checked is that splitting neither loses nor reorders a byte.
    p.fake.SplitNext(3, 20);
    ASSERT_TRUE(p.fake.Send(show));
    EXPECT_EQ(ToHex(page), ToHex(p.overlay.Read(page.size())));

    fakeclient::Outgoing shutdown;
    shutdown.sort = 3;
    shutdown.type = 3;
    p.fake.CoalesceNext(2);
    ASSERT_TRUE(p.fake.Send(show));
    ASSERT_TRUE(p.fake.Send(shutdown));
    // 13 bytes of page and 6 of shutdown, which has neither a size nor content. Both must arrive
    // whole and in the order they were sent.
    EXPECT_EQ(ToHex(page + Hex("0004 0803 1003")), ToHex(p.overlay.Read(page.size() + 6)));

    struct Case {
        const char* name;
        fakeclient::Outgoing message;
        const char* hex;
    };
    // Sent twice below with no id set, so the fake gives out 1 and then 2 by itself. The page and
    // shutdown messages sent before carry no oseq and have used up no number.
    fakeclient::Outgoing own;
    own.sort = 7;
    own.type = 6;
    own.content = {{"id", "0"}, {"data", "x"}};
    fakeclient::Outgoing unknown;
    unknown.sort = 9;
    unknown.type = 9;
    fakeclient::Outgoing unknownWithId = unknown;
    unknownWithId.hasOseq = true;
    unknownWithId.oseq = 5;
    fakeclient::Outgoing oversize = show;
    oversize.overrideSize = true;
    // 16777217, one above 16 MiB, which is 81 80 80 08 as a varint. Only the announced size
    // changes: the content that follows is still the 5 bytes of the url.
    oversize.size = 16u * 1024 * 1024 + 1;
    fakeclient::Outgoing shutdownWithBody = shutdown;
    shutdownWithBody.rawBody = true;
    shutdownWithBody.body = "\x01";
    const std::vector<Case> cases = {
        {"our first request", own, "0008 0807 1006 1808 2001 0D00000000 120178"},
        {"our second request", own, "0008 0807 1006 1808 2002 0D00000000 120178"},
        {"unknown without id", unknown, "0004 0809 1009"},
        {"unknown with id", unknownWithId, "0006 0809 1009 2005"},
        {"size above the bound", oversize, "0009 0806 1004 1881808008 0A03616263"},
        {"shutdown with a body", shutdownWithBody, "0006 0803 1003 1801 01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = Hex(c.hex);
        ASSERT_TRUE(p.fake.Send(c.message)) << p.fake.LastError();
        EXPECT_EQ(ToHex(expected), ToHex(p.overlay.Read(expected.size())));
    }

    // Answers: to a request of the overlay, in the shapes a script asks for.
    ASSERT_TRUE(p.overlay.Write(Hex("0006 0803 1001 2001")));
    Frame request;
    // This one request is answered by all the reply cases below, so its sort 3, type 1 and oseq 1
    // come back in each reply that does not override them.
    ASSERT_TRUE(p.fake.Expect(3, 1, kWaitMs, request));
    struct ReplyCase {
        const char* name;
        fakeclient::Reply reply;
        const char* hex;
    };
    fakeclient::Reply busy;
    busy.code = 503;
    busy.description = "busy";
    // The value is left at its default, yet B80600 is expected on the wire: the flag decides
    // whether the field is written, not the value.
    busy.hasRetryAfter = true;
    fakeclient::Reply moved;
    moved.code = 302;
    fakeclient::Reply wrong;
    wrong.overrideSort = true;
    wrong.sort = 6;
    wrong.overrideRseq = true;
    wrong.rseq = 9;
    fakeclient::Reply twice;
    // One ReplyTo call must put the same 14-byte frame on the pipe two times, 28 bytes in all.
    twice.duplicate = true;
    twice.content = {{"access_token", "t"}};
    const std::vector<ReplyCase> replies = {
        {"503 with retry-after 0", busy, "0015 0803 1001 A00601 A806F703 B2060462757379 B80600"},
        {"302 outside the enum", moved, "000B 0803 1001 A00601 A806AE02"},
        {"wrong sort and id", wrong, "0007 0806 1001 A00609"},
        {"twice", twice, "0009 0803 1001 1803 A00601 0A0174  0009 0803 1001 1803 A00601 0A0174"},
    };
    for (const ReplyCase& c : replies) {
        SCOPED_TRACE(c.name);
        const std::string expected = Hex(c.hex);
        ASSERT_TRUE(p.fake.ReplyTo(request, c.reply)) << p.fake.LastError();
        EXPECT_EQ(ToHex(expected), ToHex(p.overlay.Read(expected.size())));
    }

    // A standing answer, sent late by the reader thread.
    fakeclient::Reply late;
    late.delayMs = 30;
    late.content = {{"access_token", "t"}};
    // From here on the fake answers (3,1) without an Expect or ReplyTo from the test. The answer
    // must still carry the id of the request that caused it, here 2.
    p.fake.SetPolicy(3, 1, late);
    ASSERT_TRUE(p.overlay.Write(Hex("0006 0803 1001 2002")));
    EXPECT_EQ(ToHex(Hex("0009 0803 1001 1803 A00602 0A0174")), ToHex(p.overlay.Read(14)));

    // A truncated frame, then the end.
    fakeclient::Outgoing cut = show;
    cut.cut = true;
    // Leaves 00 06 08 06: the length and the first header field, with the rest of the header never
    // sent. Closing ".push" then has to give the overlay an end of file in the middle of a frame.
    cut.cutAt = 4;
    ASSERT_TRUE(p.fake.Send(cut));
    p.fake.ClosePush();
    EXPECT_EQ(ToHex(page.substr(0, 4)), ToHex(p.overlay.Read(4)));
    EXPECT_TRUE(p.overlay.AtEnd());
    EXPECT_TRUE(p.fake.Problems().empty());
}

// Runs the command with a script; returns its exit status, output in out/err.
int RunCommand(const std::vector<std::string>& args, const std::string& dir, std::string& out,
               std::string& err, const std::function<void()>& peer) {
    // Output goes to files, not pipes, so the command cannot block on a full pipe while this
    // thread is busy in peer.
    const std::string outPath = dir + "/out.txt";
    const std::string errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn wants a null-terminated array of mutable pointers. They point into args, which
    // outlives the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(FAKE_DESKTOP_CLIENT_PATH));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, FAKE_DESKTOP_CLIENT_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    // Plays the overlay while the command runs, so it has to come before waitpid. A failing ASSERT
    // inside peer returns only from peer, and the child is still reaped.
    peer();
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream o(outPath), e(errPath);
    out.assign(std::istreambuf_iterator<char>(o), {});
    err.assign(std::istreambuf_iterator<char>(e), {});
    // -1 also stands for a command ended by a signal, so it cannot be taken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits for the command's FIFOs, then connects the raw overlay end.
bool ConnectWhenReady(RawOverlay& overlay, const std::string& base) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    struct stat st;
    // Both names must exist before connecting, since OpenWrite retries only while the FIFO lacks a
    // reader and gives up when it is missing.
    while (lstat((base + ".push").c_str(), &st) != 0 || lstat((base + ".pull").c_str(), &st) != 0) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return overlay.OpenRead() && overlay.OpenWrite();
}

// Runs the real command twice, with a script that passes and one that must fail. The first script
// has no reply lines: the token and the init data given as options supply the answers to (3,1) and
// (7,2).
TEST(FakeDesktopClientTest, CommandRunsAScriptAgainstTheOverlay) {
    testsupport::TempFolder dir;
    ASSERT_FALSE(dir.GetPath().empty());
    // The command's pipe is named after a process id; ours is unique among
    // the tests running at once.
    const std::string pid = std::to_string(getpid());
    // Has to be the same base name that the command derives from its --pid argument, or the two
    // sides would wait on different FIFOs.
    const std::string base = fakeclient::PipeBaseName(static_cast<uint32_t>(getpid()));
    std::ofstream(dir.GetPath() + "/init.json") << "{}";
    std::ofstream(dir.GetPath() + "/good.txt") << "# the overlay's start\n"
                                                  "open 10000\n"
                                                  "expect 3,1 oseq=1\n"
                                                  "expect 7,2 game_pid=42\n"
                                                  "send 6,4 url=\"http://a b\"\n"
                                                  "lock none\n"
                                                  "wait-closed 10000\n"
                                                  "echo done\n";
    std::string out;
    std::string err;
    const int status = RunCommand(
        {"--pid", pid, "--token", "tok", "--init-data", dir.GetPath() + "/init.json", "-f",
         dir.GetPath() + "/good.txt"},
        dir.GetPath(), out, err, [&] {
            // Local to the lambda, so both ends close when it returns. That is what lets the
            // script's wait-closed line finish.
            RawOverlay overlay(base);
            ASSERT_TRUE(ConnectWhenReady(overlay, base));
            ASSERT_TRUE(overlay.Write(Hex("0006 0803 1001 2001")));
            EXPECT_EQ(ToHex(Hex("0009 0803 1001 1805 A00601 0A03746F6B")), ToHex(overlay.Read(16)));
            // 0D2A000000 is 42 as a little-endian fixed32, which the script's game_pid=42 check
            // must match. The answer read next carries 7B7D, the "{}" of init.json.
            ASSERT_TRUE(overlay.Write(Hex("0008 0807 1002 1805 2002 0D2A000000")));
            EXPECT_EQ(ToHex(Hex("0009 0807 1002 1804 A00602 0A027B7D")), ToHex(overlay.Read(15)));
            const std::string page = Hex("0006 0806 1004 180C 0A0A 687474703A2F2F612062");
            EXPECT_EQ(ToHex(page), ToHex(overlay.Read(page.size())));
        });
    EXPECT_EQ(0, status) << out << err;
    EXPECT_NE(std::string::npos, out.find("<- request 3,1 oseq=1\n")) << out;
    EXPECT_NE(std::string::npos, out.find("-> response 3,1 rseq=1 access_token=tok\n")) << out;
    EXPECT_NE(std::string::npos, out.find("-> message 6,4 url=\"http://a b\"\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\ndone\n")) << out;

    // Garbage from the overlay fails the script with its bytes.
    std::ofstream(dir.GetPath() + "/bad.txt") << "open 10000\nexpect 3,1 10000\necho unreachable\n";
    const int failed =
        RunCommand({"--pid", pid, "-f", dir.GetPath() + "/bad.txt"}, dir.GetPath(), out, err, [&] {
            RawOverlay overlay(base);
            ASSERT_TRUE(ConnectWhenReady(overlay, base));
            // The announced two-byte header holds a type but no sort, so it must be refused even
            // though its length is right.
            ASSERT_TRUE(overlay.Write(Hex("0002 1001")));
            overlay.CloseWrite();
            // Our reading end stays open until the command has gone.
            EXPECT_TRUE(overlay.AtEnd());
        });
    EXPECT_EQ(1, failed) << out << err;
    // At whichever line is running when the bytes arrive.
    EXPECT_NE(std::string::npos, err.find("fake-desktop-client: line ")) << err;
    EXPECT_NE(std::string::npos, err.find("does not parse: 00021001")) << err;
    EXPECT_EQ(std::string::npos, out.find("unreachable")) << out;
}

}  // namespace
