// The desktop-client link's transport: two FIFOs, one per direction, and an
// advisory lock file that admits one client at a time, all named after one
// base name:
//
//   role     creates                          reads   writes  lock file
//   server   ".pull", ".push" (0600)          .pull   .push   removed; no lock
//   client   ".lock" when missing (0600)      .push   .pull   locked (lockf)
//
// Every file is opened with O_NOFOLLOW and checked with fstat: the lock file
// must be a regular file and the FIFOs FIFOs, all owned by the effective
// user (the FIFOs' mode is not checked: the desktop client makes them 0660).
// The write side opens on the first send.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ZubUtils/transport/AbstractBufferedTransport.h"

namespace zub {
namespace ipc {

class NamedPipe : public AbstractBufferedTransport, public std::enable_shared_from_this<NamedPipe> {
public:
    enum Mode { SERVER = 0, CLIENT = 1 };

    // Outgoing bytes queued at most; more closes the pipe with an Error.
    static constexpr size_t MAX_OUTGOING_SIZE = 64u * 1024 * 1024;
    // Bytes one pass reads at most, in receive chunks, until the pipe is
    // drained.
    static constexpr size_t MAX_RECEIVE_PER_PASS = 1024u * 1024;

    // Not open and not registered yet. The scheduler is not owned.
    static std::shared_ptr<NamedPipe> Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                             const std::string& name, Scheduler* scheduler,
                                             size_t receiveChunkSize, size_t sendChunkSize);
    ~NamedPipe() override;

    // False (with an Error line) when a file cannot be made, opened, locked or
    // is refused; the pipe then stays closed.
    [[nodiscard]] bool Open(Mode mode);

    const std::string& GetPullPath() const { return m_pullPath; }
    const std::string& GetPushPath() const { return m_pushPath; }
    // The descriptor incoming bytes arrive on, for a caller's idle wait; -1
    // while closed.
    int GetReadDescriptor() const { return m_readFd; }
    // The same, but -1 while the next pass would not read (ReceivesNextPass),
    // for an idle wait that must not end on bytes the pass leaves alone.
    int GetIdleReadDescriptor() const { return ReceivesNextPass() ? m_readFd : -1; }
    // The descriptor queued bytes wait to be written on, for a caller's idle
    // wait to watch for room; -1 while none wait (or the write side is not
    // open yet: it opens in the pass after the first send).
    int GetPendingWriteDescriptor() const { return GetOutgoingDataSize() > 0 ? m_writeFd : -1; }

protected:
    NamedPipe(const std::shared_ptr<ILoggerRoot>& loggerRoot, const std::string& name, Scheduler* scheduler,
              size_t receiveChunkSize, size_t sendChunkSize);

    // As the base, and the first bytes queued before the write side is open
    // wake the pump: no descriptor can end an idle wait for them yet.
    void SendImpl(const char* data, size_t length) override;
    void SendPartsImpl(const char* head, size_t headLength, const char* body, size_t bodyLength) override;

    size_t ReceiveInternal(char* buffer, size_t capacity) override;
    size_t SendInternal(const char* data, size_t length) override;
    bool CloseInternal(bool error) override;

private:
    // Opens an existing FIFO and checks it; -1 (with a line) when it is
    // refused or cannot be opened, errno then telling why.
    int OpenFifo(const std::string& path, int flags, bool& refused);
    void CloseLock();
    void WakeWhenFirstQueued(bool wasEmpty);

    int m_lockFd = -1;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::string m_lockPath;
    std::string m_pullPath;
    std::string m_pushPath;
    bool m_ownsFiles = false;
};

}  // namespace ipc
}  // namespace zub
