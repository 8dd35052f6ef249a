/*
 * Lets pipe tests run both ends of a link inside one process. Loopback crosses two anonymous
 * pipes, so that what one handle writes the other reads, and its helpers send or collect raw bytes
 * past the message functions. For named pipes, UniquePid supplies ids and removes the files,
 * ServerThread runs the blocking server call in the background, and WaitForFifo polls until a file
 * appears. Hex and ToHex convert between bytes and readable text.
 */
#include "tests/common/pipe/pipe_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/platform/platform_osx_seams.h"

namespace pipetest {

namespace {
// Shared by the UniquePid objects of a process and taken modulo 64, so the 65th gets the first
// one's id again. The largest id is 3000000000 + 3999999 * 64 + 63 = 3255999999, which still fits
// in a u32.
std::atomic<u32> nextPid{0};

std::string Name(u32 pid, const char* suffix) {
    char base[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareName(base, pid);
    return std::string(base) + suffix;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Needs a non-blocking descriptor, or the last read would hang. An empty result can mean no data
// yet, end of file or an error.
std::vector<uint8_t> Drain(int fd) {
    std::vector<uint8_t> out;
    uint8_t chunk[4096];
    ssize_t count;
    while ((count = read(fd, chunk, sizeof(chunk))) > 0)
        out.insert(out.end(), chunk, chunk + count);
    return out;
}

// Continues after a short write and gives up silently on an error, so a test notices lost bytes
// only at the receiving end.
void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count <= 0)
            return;
        done += static_cast<size_t>(count);
    }
}
}  // namespace

// Ids above 3e9 are no real process's; the process id keeps parallel test
// processes apart, the counter the calls within one.
UniquePid::UniquePid() : pid_(3000000000u + static_cast<u32>(getpid() % 4000000) * 64 + (nextPid++ % 64)) {}

UniquePid::~UniquePid() {
    unlink(Pull().c_str());
    unlink(Push().c_str());
}

std::string UniquePid::Pull() const {
    return Name(pid_, ".pull");
}

std::string UniquePid::Push() const {
    return Name(pid_, ".push");
}

Loopback::Loopback() {
    int toOverlay[2];
    int toGame[2];
    if (pipe2(toOverlay, O_CLOEXEC) != 0 || pipe2(toGame, O_CLOEXEC) != 0)
        return;
    // Only the read ends are non-blocking. Draining can then stop at an empty pipe, while a writer
    // still blocks on a full one.
    SetNonBlocking(toOverlay[0]);
    SetNonBlocking(toGame[0]);
    overlay.readFd = toOverlay[0];
    overlay.writeFd = toGame[1];
    game.readFd = toGame[0];
    game.writeFd = toOverlay[1];
}

Loopback::~Loopback() {
    OverlayPipeDisconnectClient(overlay);
    OverlayPipeDisconnectClient(game);
}

void Loopback::ToOverlay(const std::vector<uint8_t>& bytes) {
    WriteAll(game.writeFd, bytes);
}

void Loopback::ToGame(const std::vector<uint8_t>& bytes) {
    WriteAll(overlay.writeFd, bytes);
}

std::vector<uint8_t> Loopback::FromOverlay() {
    return Drain(game.readFd);
}

std::vector<uint8_t> Loopback::FromGame() {
    return Drain(overlay.readFd);
}

// This is the pipe's only write end, so the overlay reads what is left and then gets end of file.
void Loopback::CloseGameWriteEnd() {
    close(game.writeFd);
    game.writeFd = -1;
}

// The handle is captured by reference and must outlive this object. The async policy forces a real
// thread.
ServerThread::ServerThread(OverlayPipeHandle& handle, u32 pid)
    : pid_(pid), result_(std::async(std::launch::async, [&handle, pid] {
          return OverlayPipeCreateServerAndWaitForConnection(handle, pid);
      })) {}

ServerThread::~ServerThread() {
    Wait(10000);
}

// get() may be called only once on a future, so done_ makes later calls, including the
// destructor's, return false at once.
bool ServerThread::Wait(int timeoutMs) {
    if (done_)
        return false;
    if (result_.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        // Release the blocked opens, so the test ends instead of hanging.
        const int push = open(Name(pid_, ".push").c_str(), O_RDONLY | O_NONBLOCK);
        int pull = -1;
        // A non-blocking open for writing fails until the server has the file open for reading,
        // hence up to 500 tries of 10 ms.
        for (int i = 0; i < 500 && pull < 0; ++i) {
            pull = open(Name(pid_, ".pull").c_str(), O_WRONLY | O_NONBLOCK);
            if (pull < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        result_.wait();
        if (push >= 0)
            close(push);
        if (pull >= 0)
            close(pull);
        done_ = true;
        return false;
    }
    done_ = true;
    return result_.get();
}

// Spaces are only for the eye, and an odd last digit is ignored: "05000000 0004" gives six bytes.
std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Mode 0 accepts any permissions. The file is checked before the clock, so a timeout of 0 still
// looks once.
bool WaitForFifo(const std::string& path, int timeoutMs, unsigned mode) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
            (mode == 0 || (st.st_mode & 07777) == mode))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace pipetest
