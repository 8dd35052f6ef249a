// Helpers shared by the game-pipe sources; not for other callers.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <string>

#include "common/pipe/pipe.h"

namespace pipe_io {

enum class Wait {
    Ready,     // bytes to read
    TimedOut,  // nothing within the time
    HungUp,    // the other side has closed its end and nothing is left
    Closed,    // our descriptor is not open
    Failed,    // poll reported an error; see err
};

// Waits until fd is readable; timeoutMs < 0 waits without a limit. EINTR is
// retried with the time that is left. A closed descriptor with a limit
// sleeps that long first, so callers in a loop never spin.
Wait WaitReadable(int fd, int timeoutMs, int& err);

// Sleeps the rest of timeoutMs after startMs (GetTickCount-like ms clock).
void SleepRest(uint64_t startMs, int timeoutMs);
uint64_t NowMs();

// The system's text for an errno value.
std::string ErrorText(int err);

// Closes both descriptors (-1 afterwards) and drops the buffer.
void CloseDescriptors(OverlayPipeHandle& handle);

// Refuses the link after a protocol violation: logs why, then closes the
// descriptors and drops the buffer. Later waits find the handle closed.
void BreakLink(OverlayPipeHandle& handle, const char* why);

// read and poll as the pipe makes them: the system's, unless a test has put
// its own in (pipe_seams.h).
ssize_t Read(int fd, void* buffer, size_t size);
int Poll(struct pollfd* entries, nfds_t count, int timeoutMs);

// Waits for the rest of a message that has started: in slices, between
// which the watched game process (handle.watchGame) must still run and no
// stop signal may have come. A game that has ended breaks the link (Closed).
Wait WaitForRest(OverlayPipeHandle& handle, int& err);

// Writes every byte of the parts (advanced in place) to the write end,
// waiting for room in the same slices as WaitForRest. A closed write end
// writes nothing and logs nothing, so a broken link stays quiet; an end the
// game has closed is closed on our side too, with one line.
bool WriteAll(OverlayPipeHandle& handle, struct iovec* parts, int count);

inline void PutU32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}

inline u32 GetU32(const u8* p) {
    return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
           static_cast<u32>(p[3]) << 24;
}

inline void PutU64(u8* p, uint64_t v) {
    PutU32(p, static_cast<u32>(v));
    PutU32(p + 4, static_cast<u32>(v >> 32));
}

inline uint64_t GetU64(const u8* p) {
    return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32;
}

}  // namespace pipe_io
