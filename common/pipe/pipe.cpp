// Names, connection, availability and the byte level of the game pipe.
#include "common/pipe/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/dlog.h"
#include "common/pipe/pipe_io.h"
#include "common/pipe/pipe_seams.h"
#include "common/platform/platform_osx.h"

namespace pipe_io {

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void SleepRest(uint64_t startMs, int timeoutMs) {
    const uint64_t elapsed = NowMs() - startMs;
    if (timeoutMs > 0 && elapsed < static_cast<uint64_t>(timeoutMs))
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<uint64_t>(timeoutMs) - elapsed));
}

// Waits until fd can be read, at most timeoutMs; a negative timeout waits without end and zero
// only looks. err is set only together with Failed, so callers need another text for HungUp and
// Closed.
Wait WaitReadable(int fd, int timeoutMs, int& err) {
    err = 0;
    const uint64_t start = NowMs();
    // A closed descriptor still uses up the timeout, so a caller that polls in a loop does not
    // spin.
    if (fd < 0) {
        SleepRest(start, timeoutMs);
        return Wait::Closed;
    }
    for (;;) {
        int left = -1;
        if (timeoutMs >= 0) {
            const uint64_t elapsed = NowMs() - start;
            // Worked out again on each pass, since an interrupted poll starts over: of 100 ms with
            // 30 gone, 70 remain. The cast cannot overflow, because elapsed is below timeoutMs
            // there.
            left = elapsed >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = Poll(&entry, 1, left);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return Wait::Failed;
        }
        if (ready == 0)
            return Wait::TimedOut;
        // Tested before the hang-up: a pipe whose writer has closed can report both, and the bytes
        // still in it must be read first.
        if (entry.revents & POLLIN)
            return Wait::Ready;
        if (entry.revents & POLLNVAL) {
            err = EBADF;
            return Wait::Failed;
        }
        if (entry.revents & POLLERR) {
            err = EIO;
            return Wait::Failed;
        }
        if (entry.revents & POLLHUP)
            return Wait::HungUp;
        return Wait::TimedOut;
    }
}

std::string ErrorText(int err) {
    char text[256] = {0};
    // The GNU form returns its text, the XSI form fills the buffer.
    auto pick = [&](auto result) -> std::string {
        if constexpr (std::is_same<decltype(result), char*>::value)
            return result ? result : "unknown error";
        else
            return result == 0 ? text : "unknown error";
    };
    return pick(strerror_r(err, text, sizeof(text)));
}

// May be called again on a closed handle, since -1 marks a closed end. Buffered bytes go too, or
// they would be taken for the start of a message on the next link. pid is kept for
// OverlayPipeDisconnectServer, which builds the names from it afterwards.
void CloseDescriptors(OverlayPipeHandle& handle) {
    if (handle.readFd >= 0)
        close(handle.readFd);
    if (handle.writeFd >= 0)
        close(handle.writeFd);
    handle.readFd = -1;
    handle.writeFd = -1;
    handle.buffer.clear();
}

void BreakLink(OverlayPipeHandle& handle, const char* why) {
    Log::Error("Named pipe link broken: %s", why);
    CloseDescriptors(handle);
}

namespace {

// Replacements for the system calls, set through pipe_seams; while one is empty, the real read or
// poll is called.
std::function<ssize_t(int, void*, size_t)> g_read;
std::function<int(pollfd*, nfds_t, int)> g_poll;

}  // namespace

ssize_t Read(int fd, void* buffer, size_t size) {
    return g_read ? g_read(fd, buffer, size) : read(fd, buffer, size);
}

int Poll(pollfd* entries, nfds_t count, int timeoutMs) {
    return g_poll ? g_poll(entries, count, timeoutMs) : poll(entries, count, timeoutMs);
}

namespace {

constexpr int kSliceMs = 100;

// False once the message cannot be completed: the game has ended (the link
// is then broken) or a stop signal came.
bool WorthWaiting(OverlayPipeHandle& handle) {
    if (OSX_StopSignal() != 0)
        return false;
    if (handle.watchGame && !OSX_IsProcessRunning(static_cast<pid_t>(handle.pid))) {
        BreakLink(handle, "the game process has ended");
        return false;
    }
    return true;
}

// Closes only the write end, so bytes the other side has already sent can still be read. With
// writeFd at -1, later calls of WriteAll fail at once.
void CloseWriteEnd(OverlayPipeHandle& handle, int err) {
    Log::Error("Named pipe reading error: %s", ErrorText(err).c_str());
    close(handle.writeFd);
    handle.writeFd = -1;
}

}  // namespace

// Has no overall limit: after each 100 ms without data it asks WorthWaiting. Closed therefore
// covers three cases: a descriptor already closed, a game that has ended and a stop signal.
Wait WaitForRest(OverlayPipeHandle& handle, int& err) {
    for (;;) {
        const Wait wait = WaitReadable(handle.readFd, kSliceMs, err);
        if (wait != Wait::TimedOut)
            return wait;
        if (!WorthWaiting(handle))
            return Wait::Closed;
    }
}

// Sends the parts in order, in as many writev calls as that takes. The entries are changed on the
// way, so the caller must fill the array again for another send. False may come after some bytes
// have gone out, so repeating the message on the same link would put a fragment in front of it.
bool WriteAll(OverlayPipeHandle& handle, iovec* next, int left) {
    if (handle.writeFd < 0)
        return false;
    while (left > 0) {
        const ssize_t count = writev(handle.writeFd, next, left);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                CloseWriteEnd(handle, errno);
                return false;
            }
            // The game takes nothing for now: wait for room, in slices.
            pollfd entry{handle.writeFd, POLLOUT, 0};
            const int ready = Poll(&entry, 1, kSliceMs);
            if (ready < 0 && errno != EINTR) {
                CloseWriteEnd(handle, errno);
                return false;
            }
            if (ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                CloseWriteEnd(handle, EPIPE);
                return false;
            }
            if (ready == 0 && !WorthWaiting(handle))
                return false;
            continue;
        }
        // Steps over what was written. With parts of 4 and 10 bytes and 6 written, the first is
        // used up, done falls to 2, and the second goes on at offset 2 with 8 bytes left. The >=
        // also passes empty parts, which would otherwise keep the loop running.
        size_t done = static_cast<size_t>(count);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<u8*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

}  // namespace pipe_io

namespace pipe_seams {

void SetRead(std::function<ssize_t(int, void*, size_t)> read) {
    pipe_io::g_read = std::move(read);
}

void SetPoll(std::function<int(pollfd*, nfds_t, int)> poll) {
    pipe_io::g_poll = std::move(poll);
}

}  // namespace pipe_seams

using pipe_io::CloseDescriptors;
using pipe_io::ErrorText;
using pipe_io::Wait;

namespace {

constexpr int AVAILABILITY_WAIT_MS = 10;
// A larger FIFO buffer lets a frame cross in fewer wake-ups; the protocol is
// unchanged. Best effort: the system may refuse the size.
constexpr int FRAME_FIFO_SIZE = 1 << 20;

// Without this, a write to a FIFO whose reader has gone would end the process by SIGPIPE; with it
// the write fails with EPIPE, which WriteAll handles. The setting holds for the whole process.
void IgnoreBrokenPipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// WaitReadable leaves err at 0 for HungUp and Closed, so these get texts of their own.
std::string WaitText(Wait wait, int err) {
    if (wait == Wait::HungUp)
        return "the other side closed its end";
    if (wait == Wait::Closed)
        return ErrorText(EBADF);
    return ErrorText(err);
}

// A FIFO owned by us, or a refusal (logged) with its reason in why.
bool CheckFifo(const char* path, const struct stat& st, std::string& why) {
    if (!S_ISFIFO(st.st_mode))
        why = "not a FIFO";
    else if (st.st_uid != geteuid())
        why = "owned by uid " + std::to_string(st.st_uid) + ", not by uid " + std::to_string(geteuid());
    else
        return true;
    Log::Error("Refusing named pipe %s: %s", path, why.c_str());
    return false;
}

// Opens an existing FIFO without following links; -1 with why set on failure.
int OpenFifo(const char* path, int flags, std::string& why) {
    struct stat st;
    // Checked before the open too, so a blocking open never waits on a file
    // that is not ours.
    if (lstat(path, &st) != 0) {
        why = ErrorText(errno);
        return -1;
    }
    if (!CheckFifo(path, st, why))
        return -1;
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = ErrorText(errno);
        return -1;
    }
    // The path may have come to name another file since lstat, so the file actually opened is
    // checked again.
    if (fstat(fd, &st) != 0) {
        why = ErrorText(errno);
        close(fd);
        return -1;
    }
    if (!CheckFifo(path, st, why)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Replaces whatever is at path by a new FIFO of mode 0600.
bool ReplaceWithFifo(const char* path, std::string& why) {
    // The result is not needed: a missing file is fine, and one that cannot be removed makes
    // mkfifo fail.
    unlink(path);
    if (mkfifo(path, 0600) != 0) {
        why = ErrorText(errno);
        return false;
    }
    return true;
}

}  // namespace

OverlayPipeHandle::~OverlayPipeHandle() {
    CloseDescriptors(*this);
}

bool OverlayPipeIsHandleValid(const OverlayPipeHandle& handle) {
    return handle.readFd >= 0 && handle.writeFd >= 0;
}

void OverlayPipePrepareName(char* name, u32 pid) {
    std::snprintf(name, OVERLAY_PIPE_NAME_SIZE, "/tmp/Morvia-%u-Overlay-Game", pid);
}

// The suffixes are seen from the overlay's side: it reads .pull and writes .push, and the game
// does the reverse. Pid 42 gives /tmp/Morvia-42-Overlay-Game.pull and the same with .push.
void OverlayPipePrepareNames(char* pullName, size_t pullSize, char* pushName, size_t pushSize, u32 pid) {
    char base[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareName(base, pid);
    std::snprintf(pullName, pullSize, "%s.pull", base);
    std::snprintf(pushName, pushSize, "%s.push", base);
}

bool OverlayPipeCreateServerAndWaitForConnection(OverlayPipeHandle& handle, u32 gamePid) {
    IgnoreBrokenPipe();
    char pullName[OVERLAY_PIPE_NAME_SIZE];
    char pushName[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pullName, sizeof(pullName), pushName, sizeof(pushName), gamePid);

    std::string why;
    if (!ReplaceWithFifo(pullName, why)) {
        Log::Error("Failed to create as a FIFO named read pipe: %s", why.c_str());
        return false;
    }
    if (!ReplaceWithFifo(pushName, why)) {
        Log::Error("Failed to create as a FIFO named write pipe: %s", why.c_str());
        return false;
    }
    // Blocks until the game opens ".push" for reading.
    const int writeFd = OpenFifo(pushName, O_WRONLY, why);
    // The open has to be a blocking one: with O_NONBLOCK, opening a FIFO for writing fails while
    // it has no reader. The flag is therefore added further down, once the game is there.
    if (writeFd < 0) {
        Log::Error("Failed to create write channel: %s", why.c_str());
        return false;
    }
    // A frame crosses in fewer wake-ups with the larger buffer; without it
    // the frame path is about half as fast, which is worth one line.
    if (fcntl(writeFd, F_SETPIPE_SZ, FRAME_FIFO_SIZE) < FRAME_FIFO_SIZE) {
        const std::string why = ErrorText(errno);
        Log::Warning("Frame pipe buffer not enlarged to %d bytes (%s); %d bytes in use", FRAME_FIFO_SIZE,
                     why.c_str(), fcntl(writeFd, F_GETPIPE_SZ));
    }
    // Writes wait in slices (pipe_io::WriteAll), so a game that takes
    // nothing never holds the overlay.
    fcntl(writeFd, F_SETFL, fcntl(writeFd, F_GETFL) | O_NONBLOCK);
    const int readFd = OpenFifo(pullName, O_RDONLY | O_NONBLOCK, why);
    if (readFd < 0) {
        Log::Error("Failed to create read channel: %s", why.c_str());
        close(writeFd);
        return false;
    }
    // The earlier link is given up only now that both new ends are open; on the failures above,
    // handle keeps what it had.
    CloseDescriptors(handle);
    handle.pid = gamePid;
    handle.readFd = readFd;
    handle.writeFd = writeFd;
    // A process not seen running now is not watched; otherwise the first wait without data would
    // break the new link.
    handle.watchGame = OSX_IsProcessRunning(static_cast<pid_t>(gamePid));
    return true;
}

void OverlayPipeDisconnectServer(OverlayPipeHandle& handle) {
    CloseDescriptors(handle);
    char pullName[OVERLAY_PIPE_NAME_SIZE];
    char pushName[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pullName, sizeof(pullName), pushName, sizeof(pushName), handle.pid);
    unlink(pullName);
    unlink(pushName);
}

// Reports no result: after a failure the handle is left unconnected, which callers find out with
// OverlayPipeIsHandleValid.
void OverlayPipeConnectClient(OverlayPipeHandle& handle, u32 pid) {
    IgnoreBrokenPipe();
    CloseDescriptors(handle);
    char pullName[OVERLAY_PIPE_NAME_SIZE];
    char pushName[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pullName, sizeof(pullName), pushName, sizeof(pushName), pid);
    Log::Info("Pipe; [swapped]; read=[%s] write=[%s]", pushName, pullName);

    std::string why;
    // Opened first and without blocking: this releases the overlay, which waits in its own open of
    // .push and opens .pull only afterwards. Opening .pull first would leave both sides waiting
    // for each other.
    const int readFd = OpenFifo(pushName, O_RDONLY | O_NONBLOCK, why);
    if (readFd < 0) {
        Log::Error("Failed to create read channel: %s", why.c_str());
        return;
    }
    // Blocks until the overlay opens ".pull" for reading.
    const int writeFd = OpenFifo(pullName, O_WRONLY, why);
    if (writeFd < 0) {
        Log::Error("Failed to create write channel: %s", why.c_str());
        close(readFd);
        return;
    }
    // This side has no game to watch, and watchGame at false keeps WorthWaiting from using the
    // pid.
    handle.pid = 0xFFFFFFFFu;
    handle.watchGame = false;
    handle.readFd = readFd;
    handle.writeFd = writeFd;
}

void OverlayPipeDisconnectClient(OverlayPipeHandle& handle) {
    CloseDescriptors(handle);
}

// Buffered bytes count as data, since a peek may already have taken them out of the FIFO. A
// hang-up with nothing left to read gives false without a log line.
bool OverlayPipeIsDataAvailable(OverlayPipeHandle& handle, u32 pid) {
    if (handle.buffer.size() > 0)
        return true;
    // A look, not a wait: the main loop's idle wait is the pass's one wait.
    int err = 0;
    const Wait wait = pipe_io::WaitReadable(handle.readFd, 0, err);
    if (wait != Wait::Failed)
        return wait == Wait::Ready;
    Log::Error("Named pipe error: %s", ErrorText(err).c_str());
    Log::Error("Named pipe was disconnected for pid %d", static_cast<int>(pid));
    return false;
}

int OverlayPipePoll(pollfd* entries, nfds_t count, int timeoutMs) {
    return pipe_io::Poll(entries, count, timeoutMs);
}

// Waits up to 10 ms for data and, when that ends in neither data nor a timeout, connects again
// once. This can take longer, since the client blocks until the overlay opens .pull. The two flags
// change only when the new link fails, and then both become false.
bool OverlayPipeIsDataAvailableAndValidateClientConnection(OverlayPipeHandle& handle, u32 pid,
                                                           bool& renderActive, bool& inputActive) {
    if (handle.buffer.size() > 0)
        return true;
    int err = 0;
    Wait wait = pipe_io::WaitReadable(handle.readFd, AVAILABILITY_WAIT_MS, err);
    if (wait == Wait::Ready)
        return true;
    if (wait == Wait::TimedOut)
        return false;

    Log::Error("Named pipe error: %s", WaitText(wait, err).c_str());
    Log::Error("Named pipe was disconnected, re-connecting");
    OverlayPipeDisconnectClient(handle);
    OverlayPipeConnectClient(handle, pid);
    if (!OverlayPipeIsHandleValid(handle)) {
        Log::Error("Failed to re-connect named pipe");
        renderActive = false;
        inputActive = false;
        return false;
    }
    wait = pipe_io::WaitReadable(handle.readFd, AVAILABILITY_WAIT_MS, err);
    if (wait == Wait::Ready)
        return true;
    if (wait != Wait::TimedOut)
        Log::Error("Named pipe error: %s", WaitText(wait, err).c_str());
    return false;
}

// count is a lower bound, not a size: data waiting in the FIFO adds 1, however much there is. With
// 5 bytes buffered it is 6 when more can be read and 5 when not. Only a failed poll returns false.
bool OverlayPipeBytesAvailable(OverlayPipeHandle& handle, u32& count) {
    count = 0;
    int err = 0;
    const Wait wait = pipe_io::WaitReadable(handle.readFd, AVAILABILITY_WAIT_MS, err);
    if (wait == Wait::Failed) {
        Log::Error("Named pipe error: %s", ErrorText(err).c_str());
        return false;
    }
    count = handle.buffer.size() + (wait == Wait::Ready ? 1 : 0);
    return true;
}

// Gives the next n bytes without consuming them: what comes from the FIFO is stored in the
// handle's buffer, where the next peek or read finds it. False can simply mean not yet. With n at
// 8 and 3 bytes buffered it asks for 5; if 2 come, 5 are kept and the next call asks for 3.
bool OverlayPipePeekBytes(OverlayPipeHandle& handle, u8* out, u32 n, u32& got) {
    got = 0;
    if (handle.buffer.size() >= n) {
        handle.buffer.peek(out, n);
        got = n;
        return true;
    }
    int err = 0;
    const Wait wait = pipe_io::WaitReadable(handle.readFd, AVAILABILITY_WAIT_MS, err);
    if (wait == Wait::Failed) {
        Log::Error("Named pipe error: %s", ErrorText(err).c_str());
        return false;
    }
    // A hang-up is let through, since the read below then returns 0 and that branch clears the
    // unfinished bytes.
    if (wait == Wait::TimedOut || wait == Wait::Closed)
        return false;

    // Cannot wrap, because the buffer holds fewer than n bytes here. Reading no more than this
    // leaves whatever follows in the FIFO.
    const u32 missing = n - handle.buffer.size();
    u8 small[512];
    std::vector<u8> large;
    u8* chunk = small;
    if (missing > sizeof(small)) {
        large.resize(missing);
        chunk = large.data();
    }
    ssize_t count;
    do {
        count = pipe_io::Read(handle.readFd, chunk, missing);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return false;
        Log::Error("Named pipe reading error: %s", ErrorText(errno).c_str());
        return false;
    }
    if (count == 0) {
        // The writer has gone: the start of a message it buffered can never
        // be completed, and keeping it would make every later pass find data.
        if (handle.buffer.size() > 0) {
            Log::Error("Named pipe closed by the other side; dropping %u buffered bytes",
                       handle.buffer.size());
            handle.buffer.clear();
        }
        return false;
    }
    handle.buffer.push(chunk, static_cast<u32>(count));
    if (handle.buffer.size() < n)
        return false;
    handle.buffer.peek(out, n);
    got = n;
    return true;
}

// Delivers exactly n bytes or fails. Unlike the peek it does not give up after 10 ms, but waits as
// long as WorthWaiting allows. got stays 0 on failure, even when out has been partly filled.
bool OverlayPipeReadBytes(OverlayPipeHandle& handle, u8* out, u32 n, u32& got) {
    got = 0;
    if (handle.buffer.size() >= n) {
        handle.buffer.read(out, n);
        got = n;
        return true;
    }
    int err = 0;
    if (handle.readFd < 0)
        return false;
    Wait wait = pipe_io::WaitForRest(handle, err);
    if (wait == Wait::Closed)
        return false;  // the link broke or a stop came; said where it happened
    if (wait == Wait::Failed) {
        Log::Error("Named pipe error: %s", WaitText(wait, err).c_str());
        return false;
    }
    u32 have = handle.buffer.size();
    // Buffered bytes are older than those in the FIFO, so they go first. With 3 buffered and n at
    // 10, the loop starts at out + 3 and asks for 7.
    handle.buffer.read(out, have);
    while (have < n) {
        const ssize_t count = pipe_io::Read(handle.readFd, out + have, n - have);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The message has started: wait for the rest while the game runs.
                wait = pipe_io::WaitForRest(handle, err);
                if (wait == Wait::Closed)
                    return false;
                if (wait == Wait::Failed) {
                    Log::Error("Named pipe error: %s", ErrorText(err).c_str());
                    return false;
                }
                continue;
            }
            Log::Error("Named pipe reading error: %s", ErrorText(errno).c_str());
            return false;
        }
        if (count == 0)
            return false;  // the other side closed its end
        have += static_cast<u32>(count);
    }
    got = have;
    return true;
}

bool OverlayPipeWriteBytes(OverlayPipeHandle& handle, const u8* data, u32 n, u32& written) {
    written = 0;
    // The whole message goes out; a write cut short goes on with the rest,
    // since half a message would corrupt the stream.
    iovec part{const_cast<u8*>(data), n};
    // With n at 0 no part is passed, yet the call still fails when the write end is closed.
    if (!pipe_io::WriteAll(handle, &part, n > 0 ? 1 : 0))
        return false;
    written = n;
    return true;
}

// Reads the value that starts at byte 4 and leaves the bytes in place for a later read. It needs
// all n bytes to have arrived: with n at 16, the first 8 alone give false.
bool OverlayPipePeekUInt32(OverlayPipeHandle& handle, u32 n, u32& value) {
    if (n < 8)
        return false;
    std::vector<u8> bytes(n);
    u32 got = 0;
    if (!OverlayPipePeekBytes(handle, bytes.data(), n, got) || got != n)
        return false;
    value = pipe_io::GetU32(bytes.data() + 4);
    return true;
}
