// Shared fixtures of the game-pipe tests: log capture, unique pipe names,
// in-process handle pairs and a bounded server wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/pipe/pipe.h"

namespace pipetest {

// A fake game pid, different for every call in every test process, so tests
// may run in parallel. Removes both FIFOs of the id when destroyed.
class UniquePid {
public:
    UniquePid();
    ~UniquePid();
    u32 value() const { return pid_; }
    std::string Pull() const;
    std::string Push() const;

private:
    u32 pid_;
};

// An overlay handle and a game handle joined by two anonymous pipes whose
// read ends are non-blocking, as the FIFOs' are.
struct Loopback {
    Loopback();
    ~Loopback();
    // Raw bytes into the overlay's read end / out of the game's read end.
    void ToOverlay(const std::vector<uint8_t>& bytes);
    void ToGame(const std::vector<uint8_t>& bytes);
    // Everything the overlay wrote so far (non-blocking).
    std::vector<uint8_t> FromOverlay();
    std::vector<uint8_t> FromGame();
    void CloseGameWriteEnd();

    OverlayPipeHandle overlay;
    OverlayPipeHandle game;
};

// Runs OverlayPipeCreateServerAndWaitForConnection on a thread. Wait gives
// up after the time-out and then releases the server by opening its FIFOs.
class ServerThread {
public:
    ServerThread(OverlayPipeHandle& handle, u32 pid);
    ~ServerThread();
    bool Wait(int timeoutMs);

private:
    u32 pid_;
    std::future<bool> result_;
    bool done_ = false;
};

std::vector<uint8_t> Hex(const std::string& text);  // blanks ignored
std::string ToHex(const std::vector<uint8_t>& bytes);

// Waits (bounded) until path exists as a FIFO, of the given permission bits
// when mode is not 0.
bool WaitForFifo(const std::string& path, int timeoutMs, unsigned mode = 0);

}  // namespace pipetest
