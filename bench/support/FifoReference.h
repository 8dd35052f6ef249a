// The reference the frame benchmarks are held against: the same bytes written
// and read through a plain FIFO with an enlarged buffer, nothing else.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

// FIFO buffer of the reference loop (and of the game pipe's frame FIFO).
constexpr int kFifoSize = 1 << 20;

// Reads and discards everything from fd (blocking) until the end.
class Drain {
public:
    // The read buffer is allocated here, on the caller's thread, so that the
    // reader allocates nothing while a benchmark counts allocations.
    explicit Drain(int fd) : m_fd(fd), m_chunk(4 << 20), m_thread([this] { Run(); }) {}
    ~Drain() { m_thread.join(); }
    uint64_t Bytes() const { return m_bytes.load(std::memory_order_acquire); }
    // Waits until `total` bytes have been read.
    void WaitFor(uint64_t total) const {
        while (Bytes() < total)
            std::this_thread::yield();
    }

private:
    void Run() {
        for (;;) {
            const ssize_t count = read(m_fd, m_chunk.data(), m_chunk.size());
            if (count <= 0)
                return;
            m_bytes.fetch_add(static_cast<uint64_t>(count), std::memory_order_release);
        }
    }

    int m_fd;
    std::atomic<uint64_t> m_bytes{0};
    std::vector<uint8_t> m_chunk;
    std::thread m_thread;
};

inline void SetBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// A plain FIFO (enlarged like the game pipe's) with its two ends, removed
// from the folder once both are open.
class PlainFifo {
public:
    // name: of the FIFO in /tmp, with this process's id appended.
    explicit PlainFifo(const std::string& name) {
        const std::string path = "/tmp/" + name + "-" + std::to_string(getpid());
        unlink(path.c_str());
        if (mkfifo(path.c_str(), 0600) != 0)
            return;
        readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        writeFd = open(path.c_str(), O_WRONLY);
        unlink(path.c_str());
        fcntl(writeFd, F_SETPIPE_SZ, kFifoSize);
        SetBlocking(readFd);
    }
    ~PlainFifo() {
        if (readFd >= 0)
            close(readFd);
    }
    void CloseWriter() {
        if (writeFd >= 0)
            close(writeFd);
        writeFd = -1;
    }
    bool Write(const std::vector<uint8_t>& message) {
        size_t done = 0;
        while (done < message.size()) {
            const ssize_t count = write(writeFd, message.data() + done, message.size() - done);
            if (count <= 0)
                return false;
            done += static_cast<size_t>(count);
        }
        return true;
    }

    int readFd = -1;
    int writeFd = -1;
};

// Writes `message` once per iteration through a fresh FIFO named after
// `name` and this process, to a reader thread. Returns the FIFO's buffer
// size, or -1 (the benchmark skipped) when the FIFO cannot be made.
inline int RunPlainFifo(benchmark::State& state, const std::vector<uint8_t>& message,
                        const std::string& name) {
    const std::string path = "/tmp/" + name + "-" + std::to_string(getpid());
    unlink(path.c_str());
    if (mkfifo(path.c_str(), 0600) != 0) {
        state.SkipWithError("mkfifo failed");
        return -1;
    }
    const int readFd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    const int writeFd = open(path.c_str(), O_WRONLY);
    unlink(path.c_str());
    fcntl(writeFd, F_SETPIPE_SZ, kFifoSize);
    const int fifoBytes = fcntl(writeFd, F_GETPIPE_SZ);
    SetBlocking(readFd);
    uint64_t sent = 0;
    {
        Drain drain(readFd);
        for (auto _ : state) {
            size_t done = 0;
            while (done < message.size()) {
                const ssize_t count = write(writeFd, message.data() + done, message.size() - done);
                if (count <= 0)
                    break;
                done += static_cast<size_t>(count);
            }
            sent += done;
        }
        drain.WaitFor(sent);
        close(writeFd);
    }
    close(readFd);
    return fifoBytes;
}

}  // namespace benchsupport
