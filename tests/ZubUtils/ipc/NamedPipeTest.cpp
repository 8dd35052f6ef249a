// The named pipe in client mode against a raw POSIX server written here (and
// a forked child where a lock must be held by another process), in server
// mode against a raw client, its refusals, and the SIGPIPE dispositions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZubUtils/ipc/NamedPipe.h"
#include "ZubUtils/ipc/NamedPipeGlobalInitializer.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/transport/ITransportListener.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using zub::ipc::NamedPipe;
using Clock = std::chrono::steady_clock;

// Upper limit in milliseconds for one wait. It is reached only when something fails, so it can be
// generous without slowing a good run.
constexpr int kWaitMs = 10000;

// Counts the callbacks and does nothing else, so that a test can tell one close report from none
// or from two.
class Listener : public zub::ITransportListener {
public:
    void OnDataReceived() override { ++received; }
    void OnClosed() override { ++closed; }
    int received = 0;
    int closed = 0;
};

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Does not follow links either. A missing path gives 0, which passes neither the regular file nor
// the FIFO test.
mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Reads exactly n bytes from a non-blocking descriptor, or less on time-out.
std::string ReadFd(int fd, size_t n) {
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (bytes.size() < n && Clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        // Polls in slices of 100 ms, so the deadline is looked at again even when no data comes.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[256];
        // Asks for no more than is still wanted, so later bytes stay in the pipe for the next
        // call.
        const ssize_t got = read(fd, chunk, std::min(sizeof(chunk), n - bytes.size()));
        // End of file or an error ends the wait early. The caller sees it as a text that is too
        // short.
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

// Holds what a pipe needs, with the test playing the other end on raw descriptors. Pipes made here
// are registered with the manager, and the test drives them by calling ProcessData itself. The
// three files of a pipe share one base path and differ in their suffix: ".lock", ".pull" and
// ".push".
class NamedPipeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.GetPath().empty()); }
    void TearDown() override {
        for (int fd : fds)
            close(fd);
    }

    std::shared_ptr<NamedPipe> MakePipe() {
        // Reads the current listener and root members, so a test that wants a fresh listener must
        // replace it before this call.
        auto pipe = NamedPipe::Create(root, base, &scheduler, 65536, 65536);
        pipe->SetListener(listener);
        pipe->RegisterAsDataProcessor(&manager);
        return pipe;
    }
    // The desktop client's side: both FIFOs, 0660 as it makes them.
    void ServerFifos() {
        ASSERT_EQ(0, mkfifo((base + ".pull").c_str(), 0660));
        ASSERT_EQ(0, mkfifo((base + ".push").c_str(), 0660));
    }
    // Hands the descriptor to TearDown for closing and returns it unchanged. A failed open, -1,
    // passes through for the caller to assert on.
    int Keep(int fd) {
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }
    // Pumps until the condition holds or the time is up.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        // The condition is tested before the first pump, so one that already holds costs no
        // ProcessData call.
        while (!done()) {
            if (Clock::now() >= deadline)
                return false;
            manager.ProcessData();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    testsupport::TempFolder dir;
    // Built from dir, so it has to be declared after it.
    std::string base = dir.GetPath() + "/pipe";
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    // Keeps to the order of declaration: it is given the addresses of manager and clock, which
    // must be constructed before it and are destroyed after it.
    zub::Scheduler scheduler{&manager, &clock};
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::vector<int> fds;
};

TEST_F(NamedPipeTest, ClientExchangesBytesWithTheServerUntilItCloses) {
    ServerFifos();
    // Without blocking, a reading end opens at once though no writer exists. It must be open
    // before the pipe sends, because a non-blocking open for writing fails on a FIFO that has no
    // reader.
    const int serverRead = Keep(open((base + ".pull").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(serverRead, 0);
    auto pipe = MakePipe();
    ASSERT_TRUE(pipe->Open(NamedPipe::CLIENT));
    EXPECT_TRUE(S_ISREG(Mode(base + ".lock")));
    EXPECT_EQ(0600u, Mode(base + ".lock") & 0777);
    // A second Open is refused and must leave the open pipe working, which the exchange below
    // depends on.
    EXPECT_FALSE(pipe->Open(NamedPipe::CLIENT));
    EXPECT_TRUE(root->Contains("Failed to open named pipe: pipe already open"));

    // Nothing from a server that has not opened its writing end yet.
    manager.ProcessData();
    // A FIFO without a writer reads as end of file. Before the server has ever been there, this
    // must not be taken for a disconnect.
    EXPECT_EQ(0, listener->closed);

    // Succeeds only because Open has already opened ".push" for reading; otherwise this
    // non-blocking open would fail.
    const int serverWrite = Keep(open((base + ".push").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GE(serverWrite, 0);
    pipe->Send("ping");
    // One pump after Send has to be enough to bring the bytes to the server.
    manager.ProcessData();
    EXPECT_EQ("ping", ReadFd(serverRead, 4));
    ASSERT_EQ(4, write(serverWrite, "pong", 4));
    ASSERT_TRUE(PumpUntil([&] { return pipe->GetDataSize() == 4; }));
    EXPECT_EQ(1, listener->received);

    // End of file: the server closed its writing end.
    close(serverWrite);
    // Taken off the list so that TearDown does not close the number a second time, when it might
    // belong to another descriptor.
    fds.erase(std::find(fds.begin(), fds.end(), serverWrite));
    ASSERT_TRUE(PumpUntil([&] { return listener->closed == 1; }));
    EXPECT_TRUE(root->Contains("Failed to receive data: connection reset by peer"));
    // The client removes no file.
    EXPECT_TRUE(Exists(base + ".lock") && Exists(base + ".pull") && Exists(base + ".push"));
    pipe.reset();
    // The close was already reported, so destroying the pipe must not report it again.
    EXPECT_EQ(1, listener->closed);
}

TEST_F(NamedPipeTest, ClientOpenFailures) {
    // Changing the owner of a file needs root, and the lines expected in those cases name uid 0 as
    // the running user.
    const bool root_ = geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string line;  // expected in an Error line
        // True where the case itself puts something at ".lock", which a failed Open must not
        // delete.
        bool lockFileLeft;
        bool needsRoot;
    };
    const std::string lock = base + ".lock";
    const std::string push = base + ".push";
    const std::string pull = base + ".pull";
    const std::string other = dir.GetPath() + "/other";
    const std::vector<Case> cases = {
        {"no .push", [&] { ASSERT_EQ(0, mkfifo(pull.c_str(), 0660)); }, "Failed to create read handle: (2)",
         false, false},
        {"symlink at .push",
         [&] {
             // The link leads to a real FIFO, so the refusal can only come from the link and not
             // from the type of its target.
             ASSERT_EQ(0, mkfifo(other.c_str(), 0660));
             ASSERT_EQ(0, symlink(other.c_str(), push.c_str()));
         },
         "Refusing " + push + ": a symbolic link", false, false},
        {"regular file at .push", [&] { close(open(push.c_str(), O_WRONLY | O_CREAT, 0600)); },
         "Refusing " + push + ": not a FIFO", false, false},
        {"symlink at .lock",
         [&] {
             ServerFifos();
             // The target is an ordinary file that would do as a lock, so again only the link can
             // be the cause.
             close(open(other.c_str(), O_WRONLY | O_CREAT, 0600));
             ASSERT_EQ(0, symlink(other.c_str(), lock.c_str()));
         },
         "Refusing " + lock + ": a symbolic link", true, false},
        {"FIFO at .lock",
         [&] {
             ServerFifos();
             ASSERT_EQ(0, mkfifo(lock.c_str(), 0600));
         },
         // Never waits for a reader: the lock is opened without blocking.
         "Failed to create lock file handle: (6)", true, false},
        {".push of another owner",
         [&] {
             ServerFifos();
             // The uid only has to differ from 0; the type and mode of the FIFO stay acceptable.
             ASSERT_EQ(0, chown(push.c_str(), 65534, 65534));
         },
         "Refusing " + push + ": owned by uid 65534, not by uid 0", false, true},
        {".lock of another owner",
         [&] {
             ServerFifos();
             close(open(lock.c_str(), O_WRONLY | O_CREAT, 0600));
             ASSERT_EQ(0, chown(lock.c_str(), 65534, 65534));
         },
         "Refusing " + lock + ": owned by uid 65534, not by uid 0", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root_)
            continue;  // only root can make a file of another owner
        // Every case starts from an empty folder, with "other" removed as well since several cases
        // create it.
        for (const std::string& p : {lock, push, pull, other})
            unlink(p.c_str());
        root->Clear();
        // An ASSERT inside the lambda leaves only the lambda; the case goes on and will most
        // likely fail below too.
        c.prepare();
        auto pipe = MakePipe();
        EXPECT_FALSE(pipe->Open(NamedPipe::CLIENT));
        EXPECT_TRUE(root->Contains(c.line)) << testing::PrintToString(root->GetTexts());
        // A lock file the pipe made itself is removed again.
        EXPECT_EQ(c.lockFileLeft, Exists(lock));
        // A pipe that never opened has nothing to close, so the listener hears nothing.
        EXPECT_EQ(0, listener->closed);
    }
}

TEST_F(NamedPipeTest, LockHeldByAnotherProcessIsRefusedAtOnce) {
    ServerFifos();
    // Two plain pipes keep the processes in step: the child reports through the first that it
    // holds the lock, and the parent ends it through the second.
    int ready[2];
    int release[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(release, O_CLOEXEC));
    const std::string lock = base + ".lock";
    // A lock taken with lockf belongs to a process and does not conflict with others of the same
    // process. A second pipe object in this test could therefore not show the refusal.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        // The child must drop its copy of the writing end, or its read below would never see end
        // of file once the parent closes its own.
        close(release[1]);
        const int fd = open(lock.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0 || lockf(fd, F_TLOCK, 0) != 0)
            _exit(1);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        // Holds the lock until the parent is done (or gone).
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        // Leaves without running the exit handlers and destructors inherited from the parent,
        // which would interfere with the test program. The codes 1 and 2 tell which step failed.
        _exit(0);
    }
    // With the parent's copy closed, a child that dies early gives end of file on the read below
    // and not an endless wait.
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    // Blocks until the child holds the lock, so the attempt to open cannot come too early.
    ASSERT_EQ(1, read(ready[0], &byte, 1));

    auto pipe = MakePipe();
    EXPECT_FALSE(pipe->Open(NamedPipe::CLIENT));
    // The number is left open, because POSIX allows either EACCES or EAGAIN for a lock held
    // elsewhere.
    EXPECT_TRUE(root->Contains("Failed to acquire lock on file: ("))
        << testing::PrintToString(root->GetTexts());

    // Closing the last writing end gives the child end of file. Its exit then frees the lock, and
    // waitpid makes sure of that before the next Open.
    close(release[1]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    // Once the lock is free the same pipe opens: nothing was left half open.
    const int serverRead = Keep(open((base + ".pull").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(serverRead, 0);
    // Uses the same pipe object as the refused attempt, so a failed Open must leave it ready for
    // another.
    EXPECT_TRUE(pipe->Open(NamedPipe::CLIENT));
}

TEST_F(NamedPipeTest, FirstSendFailuresCloseAfterAReadFindsNothing) {
    struct Case {
        const char* name;
        bool regularPull;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no reader at .pull", false, "Failed to create write handle: (6)"},
        {"a regular file at .pull", true, "Refusing " + base + ".pull: not a FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {".lock", ".pull", ".push"})
            unlink((base + suffix).c_str());
        root->Clear();
        // A new listener for each case, so the count of closes starts at 0 again.
        listener = std::make_shared<Listener>();
        if (c.regularPull)
            close(open((base + ".pull").c_str(), O_WRONLY | O_CREAT, 0600));
        else
            ASSERT_EQ(0, mkfifo((base + ".pull").c_str(), 0660));
        ASSERT_EQ(0, mkfifo((base + ".push").c_str(), 0660));
        auto pipe = MakePipe();
        // Succeeds although ".pull" is unusable: that end is opened only for the first send, so
        // the fault shows there and not here.
        ASSERT_TRUE(pipe->Open(NamedPipe::CLIENT));
        pipe->Send("x");
        manager.ProcessData();  // the send fails
        EXPECT_EQ(0, listener->closed);
        manager.ProcessData();  // a read finds nothing: closed
        EXPECT_EQ(1, listener->closed);
        EXPECT_TRUE(root->Contains(c.line)) << testing::PrintToString(root->GetTexts());
    }
}

TEST_F(NamedPipeTest, AVanishedReaderGivesEpipeAndACloseNotASignal) {
    ServerFifos();
    // Not handed to Keep, because the test closes it itself to play the vanished reader.
    const int serverRead = open((base + ".pull").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(serverRead, 0);
    auto pipe = MakePipe();
    ASSERT_TRUE(pipe->Open(NamedPipe::CLIENT));
    pipe->Send("a");
    manager.ProcessData();
    // Shows that the write handle was open and working, so the next failure comes from the write
    // and not from opening.
    EXPECT_EQ("a", ReadFd(serverRead, 1));
    close(serverRead);
    pipe->Send("b");
    manager.ProcessData();  // SIGPIPE would end the test process here
    EXPECT_EQ(0, listener->closed);
    manager.ProcessData();  // a read finds nothing: closed
    EXPECT_EQ(1, listener->closed);
    // 32 is EPIPE on Linux: the write was refused with an error code while the process kept
    // running.
    EXPECT_TRUE(root->Contains("Failed to send data: (32)")) << testing::PrintToString(root->GetTexts());
}

TEST_F(NamedPipeTest, ServerCreatesPrivateFifosAndRemovesThemOnClose) {
    // A lock file left over from a client; opening as server has to remove it.
    close(open((base + ".lock").c_str(), O_WRONLY | O_CREAT, 0600));
    auto pipe = MakePipe();
    ASSERT_TRUE(pipe->Open(NamedPipe::SERVER));
    EXPECT_FALSE(Exists(base + ".lock"));
    for (const char* suffix : {".pull", ".push"}) {
        EXPECT_TRUE(S_ISFIFO(Mode(base + suffix)));
        // Only the owner has access, unlike the 0660 of the FIFOs that ServerFifos makes.
        EXPECT_EQ(0600u, Mode(base + suffix) & 0777);
    }
    // A raw client: reads ".push", writes ".pull".
    const int clientRead = Keep(open((base + ".push").c_str(), O_RDONLY | O_NONBLOCK));
    // Can succeed only if the server already holds ".pull" open for reading.
    const int clientWrite = Keep(open((base + ".pull").c_str(), O_WRONLY | O_NONBLOCK));
    ASSERT_GE(clientRead, 0);
    ASSERT_GE(clientWrite, 0);
    ASSERT_EQ(2, write(clientWrite, "hi", 2));
    ASSERT_TRUE(PumpUntil([&] { return pipe->GetDataSize() == 2; }));
    pipe->Send("yo");
    manager.ProcessData();
    EXPECT_EQ("yo", ReadFd(clientRead, 2));
    pipe->Close();
    // Closing from this side is reported to the listener too, exactly once.
    EXPECT_EQ(1, listener->closed);
    EXPECT_FALSE(Exists(base + ".pull") || Exists(base + ".push") || Exists(base + ".lock"));
}

TEST_F(NamedPipeTest, DestroyedWhileRegisteredAndNeverOpened) {
    // The returned pointer is the test's only hold on the pipe, so it is destroyed here while the
    // manager still has its registration.
    MakePipe().reset();
    manager.ProcessData();  // would call freed memory if still registered
    EXPECT_EQ(0, listener->closed);
}

// Only its address matters, as something to recognise among the dispositions.
void ForeignHandler(int) {}

TEST(NamedPipeSignalTest, BrokenPipeDispositions) {
    // A null new action makes sigaction report the current one without changing it.
    auto handler = [] {
        struct sigaction current;
        sigaction(SIGPIPE, nullptr, &current);
        return current.sa_handler;
    };
    auto set = [](void (*h)(int)) {
        struct sigaction action = {};
        action.sa_handler = h;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
    };
    auto root = std::make_shared<testsupport::RecordingLoggerRoot>();
    // No pipe in this test is opened, so nothing is created at this path and the null scheduler is
    // never needed. Creating and destroying the objects is enough to change the signal handling.
    const std::string base = "/tmp/unused-" + std::to_string(getpid());

    // Default: a do-nothing handler while a pipe exists (not SIG_IGN, which
    // started programs would inherit), the default again after.
    set(SIG_DFL);
    {
        auto pipe = NamedPipe::Create(root, base, nullptr, 16, 16);
        EXPECT_NE(SIG_DFL, handler());
        EXPECT_NE(SIG_IGN, handler());
    }
    EXPECT_EQ(SIG_DFL, handler());

    // Two pipes: kept until the second goes.
    {
        auto first = NamedPipe::Create(root, base, nullptr, 16, 16);
        { auto second = NamedPipe::Create(root, base, nullptr, 16, 16); }
        // The inner pipe is gone by now. Its end must not restore the default while the first
        // still relies on the handler.
        EXPECT_NE(SIG_DFL, handler());
    }
    EXPECT_EQ(SIG_DFL, handler());

    // A handler installed before stays throughout.
    set(ForeignHandler);
    {
        auto pipe = NamedPipe::Create(root, base, nullptr, 16, 16);
        // A disposition other than the default already keeps SIGPIPE from ending the process, so
        // creating a pipe leaves it alone.
        EXPECT_EQ(ForeignHandler, handler());
    }
    EXPECT_EQ(ForeignHandler, handler());

    // One installed while a pipe exists is not undone by its release.
    set(SIG_DFL);
    {
        auto pipe = NamedPipe::Create(root, base, nullptr, 16, 16);
        set(ForeignHandler);
    }
    // Release may restore the default only if the pipe's own handler is still in place; here
    // another one took over in the meantime and must stay.
    EXPECT_EQ(ForeignHandler, handler());
    set(SIG_DFL);
}

}  // namespace
