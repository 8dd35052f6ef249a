// Seams of the game pipe, for tests only: production code never calls these.
// They replace the read and poll calls the pipe makes, so a test can make
// them fail with EINTR or EAGAIN exactly when it wants; an empty function
// restores the system's. Set them while no other thread uses a pipe.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <functional>

namespace pipe_seams {

void SetRead(std::function<ssize_t(int fd, void* buffer, size_t size)> read);
void SetPoll(std::function<int(pollfd* entries, nfds_t count, int timeoutMs)> poll);

}  // namespace pipe_seams
