/*
 * Moves bytes both ways between a server and a client over two FIFOs, without blocking on either.
 * Open obtains the read descriptor, and from then on m_readFd != -1 is what marks the pipe as
 * open. The write descriptor is opened only when SendInternal has its first bytes to write, so
 * until then a send has to wake the pump itself. Hard errors in either direction end in
 * CloseImpl(true), and CloseInternal gives back the descriptors, the lock and, on the server, the
 * files.
 */
#include "ZubUtils/ipc/NamedPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/ipc/NamedPipeGlobalInitializer.h"
#include "ZubUtils/string/String.h"

namespace zub {
namespace ipc {

namespace {

// Returns the descriptor, or -1 with errno left as open set it, which callers read to tell a
// symbolic link (ELOOP) from other failures. O_CLOEXEC matters for FIFOs: a write end inherited by
// an executed program would keep the reader from ever seeing the hang-up. mode counts only
// together with O_CREAT.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Why a file we opened is not ours to use, or "" when it is.
std::string Refusal(int fd, bool wantFifo) {
    struct stat st;
    // Asks the open descriptor, not the path, so the file checked is the very one used even if the
    // name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        return "fstat failed " + GetLastErrorDescription();
    }
    if (wantFifo && !S_ISFIFO(st.st_mode)) {
        return "not a FIFO";
    }
    if (!wantFifo && !S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_uid != geteuid()) {
        return String::Format("owned by uid %u, not by uid %u", static_cast<unsigned>(st.st_uid),
                              static_cast<unsigned>(geteuid()));
    }
    return std::string();
}

}  // namespace

std::shared_ptr<NamedPipe> NamedPipe::Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const std::string& name, Scheduler* scheduler,
                                             size_t receiveChunkSize, size_t sendChunkSize) {
    // The constructor is protected, which rules out make_shared, and Initialize needs a shared_ptr
    // that already owns the pipe.
    std::shared_ptr<NamedPipe> pipe(
        new NamedPipe(loggerRoot, name, scheduler, receiveChunkSize, sendChunkSize));
    pipe->Initialize(pipe);
    return pipe;
}

NamedPipe::NamedPipe(const std::shared_ptr<ILoggerRoot>& loggerRoot, const std::string& name,
                     Scheduler* scheduler, size_t receiveChunkSize, size_t sendChunkSize)
    : AbstractBufferedTransport(String::Format("NamedPipe(%s)", name.c_str()), loggerRoot, scheduler,
                                receiveChunkSize, sendChunkSize, MAX_OUTGOING_SIZE, MAX_RECEIVE_PER_PASS),
      m_lockPath(name + ".lock"),
      m_pullPath(name + ".pull"),
      m_pushPath(name + ".push") {
    // Taken before a descriptor can exist, so that no write of this pipe happens without the
    // SIGPIPE protection.
    NamedPipeGlobalInitializer::AddRef();
}

NamedPipe::~NamedPipe() {
    // Closes here, while this class's members still exist; a virtual call made from the base
    // destructor would no longer reach CloseInternal. The reference is dropped last, so it covers
    // everything the close does.
    CloseImpl(false);
    NamedPipeGlobalInitializer::DelRef();
}

// refused separates two kinds of -1: when true the reason has already been logged and the caller
// stays quiet, when false the caller logs errno.
int NamedPipe::OpenFifo(const std::string& path, int flags, bool& refused) {
    refused = false;
    const int fd = OpenRetrying(path.c_str(), flags);
    if (fd < 0) {
        if (errno == ELOOP) {
            refused = true;
            Logger().Error("Refusing %s: a symbolic link", path.c_str());
            // Logging may have changed errno, so the value is put back for the caller.
            errno = ELOOP;
        }
        return -1;
    }
    const std::string why = Refusal(fd, true);
    if (!why.empty()) {
        refused = true;
        Logger().Error("Refusing %s: %s", path.c_str(), why.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

void NamedPipe::CloseLock() {
    if (m_lockFd >= 0) {
        close(m_lockFd);  // releases the lock
        m_lockFd = -1;
    }
}

bool NamedPipe::Open(Mode mode) {
    if (m_readFd != -1) {
        Logger().Warning("Failed to open named pipe: pipe already open");
        return false;
    }
    const std::string* readPath = nullptr;
    if (mode == CLIENT) {
        // Write access because lockf demands it, and O_NONBLOCK so that the open cannot hang if
        // the name turns out to be a FIFO.
        m_lockFd = OpenRetrying(m_lockPath.c_str(), O_WRONLY | O_NONBLOCK | O_CREAT, 0600);
        if (m_lockFd < 0) {
            if (errno == ELOOP) {
                Logger().Error("Refusing %s: a symbolic link", m_lockPath.c_str());
            } else {
                Logger().Error("Failed to create lock file handle: %s", GetLastErrorDescription().c_str());
            }
            return false;
        }
        const std::string why = Refusal(m_lockFd, false);
        if (!why.empty()) {
            Logger().Error("Refusing %s: %s", m_lockPath.c_str(), why.c_str());
            CloseLock();
            return false;
        }
        // F_TLOCK fails at once instead of waiting when another process holds the lock. Length 0
        // locks from the offset to the end of the file however it grows, which also works on an
        // empty file.
        if (lockf(m_lockFd, F_TLOCK, 0) != 0) {
            Logger().Error("Failed to acquire lock on file: %s", GetLastErrorDescription().c_str());
            CloseLock();
            return false;
        }
        readPath = &m_pushPath;
    } else if (mode == SERVER) {
        // mkfifo fails on a name that exists, so leftovers of an earlier run go first. The results
        // are ignored because a missing file is the normal case.
        unlink(m_lockPath.c_str());
        unlink(m_pullPath.c_str());
        unlink(m_pushPath.c_str());
        if (mkfifo(m_pullPath.c_str(), 0600) != 0 || mkfifo(m_pushPath.c_str(), 0600) != 0) {
            Logger().Error("Failed to create a FIFO: %s", GetLastErrorDescription().c_str());
            return false;
        }
        readPath = &m_pullPath;
    } else {
        return false;
    }

    bool refused = false;
    // With O_NONBLOCK a read-only open of a FIFO succeeds at once, even with no writer yet, so
    // either side may start waiting for bytes right away.
    m_readFd = OpenFifo(*readPath, O_RDONLY | O_NONBLOCK, refused);
    if (m_readFd >= 0) {
        // Set only on success. It decides both who removes the files in CloseInternal and which
        // FIFO SendInternal writes to.
        m_ownsFiles = mode == SERVER;
        return true;
    }
    if (!refused) {
        Logger().Error("Failed to create read handle: %s", GetLastErrorDescription().c_str());
    }
    unlink(m_lockPath.c_str());
    if (mode == CLIENT) {
        CloseLock();
    } else {
        unlink(m_pullPath.c_str());
        unlink(m_pushPath.c_str());
    }
    return false;
}

void NamedPipe::SendImpl(const char* data, size_t length) {
    // Sampled before the base queues the bytes, since afterwards the queue no longer tells whether
    // these were the first.
    const bool wasEmpty = GetOutgoingDataSize() == 0;
    AbstractBufferedTransport::SendImpl(data, length);
    WakeWhenFirstQueued(wasEmpty);
}

void NamedPipe::SendPartsImpl(const char* head, size_t headLength, const char* body, size_t bodyLength) {
    const bool wasEmpty = GetOutgoingDataSize() == 0;
    AbstractBufferedTransport::SendPartsImpl(head, headLength, body, bodyLength);
    WakeWhenFirstQueued(wasEmpty);
}

void NamedPipe::WakeWhenFirstQueued(bool wasEmpty) {
    // m_readFd is tested again because the base closes the pipe when the queue grows past its
    // limit, and a closed pipe needs no wake-up.
    if (wasEmpty && m_writeFd == -1 && m_readFd != -1 && GetOutgoingDataSize() > 0) {
        WakeThePump();
    }
}

size_t NamedPipe::ReceiveInternal(char* buffer, size_t capacity) {
    if (m_readFd == -1) {
        Logger().Error("Failed to receive data: invalid handle");
        return 0;
    }
    const ssize_t count = read(m_readFd, buffer, capacity);
    if (count > 0) {
        return static_cast<size_t>(count);
    }
    if (count < 0) {
        // A writer is connected but has sent nothing, or a signal came in between; 0 leaves the
        // pipe open for the next pass.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return 0;
        }
        Logger().Warning("Failed to receive data: %s", GetLastErrorDescription().c_str());
        CloseImpl(true);
        return 0;
    }
    // No writer: before the peer's first one opens, that reads the same as
    // a writer that left, which alone shows as POLLHUP.
    pollfd fd = {m_readFd, POLLIN, 0};
    // A zero timeout makes this a snapshot. No events means no writer has come yet, and the pipe
    // stays open; POLLHUP alone means the writer left, and it closes; POLLHUP with POLLIN means
    // bytes remain, so the close waits until they are read.
    const int ready = poll(&fd, 1, 0);
    if (ready < 0 && errno == EINTR) {
        return 0;
    }
    if (ready < 0 || (fd.revents & POLLNVAL) != 0) {
        Logger().Warning("Failed to receive data: select failed; result=%d", ready);
        CloseImpl(true);
        return 0;
    }
    // Bytes that came since the read are read at the next pass.
    if (ready > 0 && (fd.revents & POLLIN) == 0 && (fd.revents & (POLLHUP | POLLERR)) != 0) {
        Logger().Warning("Failed to receive data: connection reset by peer");
        CloseImpl(true);
    }
    return 0;
}

size_t NamedPipe::SendInternal(const char* data, size_t length) {
    if (m_readFd == -1) {
        Logger().Error("Failed to send data: invalid handle");
        return 0;
    }
    if (m_writeFd == -1) {
        bool refused = false;
        // Each side writes to the FIFO the other reads. Opening for writing with O_NONBLOCK fails
        // with ENXIO while nobody has the FIFO open for reading, so a first send without a reader
        // closes the pipe.
        m_writeFd = OpenFifo(m_ownsFiles ? m_pushPath : m_pullPath, O_WRONLY | O_NONBLOCK, refused);
        if (m_writeFd < 0) {
            if (!refused) {
                Logger().Error("Failed to create write handle: %s", GetLastErrorDescription().c_str());
            }
            CloseImpl(true);
            return 0;
        }
    }
    const ssize_t count = write(m_writeFd, data, length);
    if (count >= 0) {
        // May be less than length when the FIFO has little room left.
        return static_cast<size_t>(count);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        return 0;
    }
    // A vanished reader (EPIPE) stops the sending only: what the peer
    // wrote before is still read, and the close follows (see the base).
    Logger().Warning("Failed to send data: %s", GetLastErrorDescription().c_str());
    CloseImpl(true);
    return 0;
}

// Does the same work whether or not an error caused the close. False means there was nothing to
// close, so a repeated call does no harm.
bool NamedPipe::CloseInternal(bool) {
    if (m_readFd == -1) {
        return false;
    }
    if (m_ownsFiles) {
        // Removing the names does not disturb a peer that already has the FIFOs open.
        unlink(m_lockPath.c_str());
        unlink(m_pullPath.c_str());
        unlink(m_pushPath.c_str());
        m_ownsFiles = false;
    }
    close(m_readFd);
    if (m_writeFd >= 0) {
        close(m_writeFd);
    }
    CloseLock();
    m_readFd = -1;
    m_writeFd = -1;
    return true;
}

}  // namespace ipc
}  // namespace zub
