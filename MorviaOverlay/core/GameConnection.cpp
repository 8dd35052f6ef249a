#include "MorviaOverlay/core/GameConnection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log/dlog.h"
#include "common/pipe/pipe.h"

namespace {

constexpr auto kLivenessPeriod = std::chrono::milliseconds(50);

// Releases a writer blocked on the FIFO by opening it for reading without
// blocking. Only a FIFO owned by us is opened; -1 otherwise.
int OpenAsReader(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool ConnectGamePipe(OverlayPipeHandle& handle, uint32_t gamePid, const std::function<bool()>& gameRunning,
                     const std::function<bool()>& stopRequested) {
    if (!gameRunning()) {
        Log::Error("Game process %u is not running; not waiting for it on the pipe", gamePid);
        return false;
    }

    char pullName[OVERLAY_PIPE_NAME_SIZE];
    char pushName[OVERLAY_PIPE_NAME_SIZE];
    OverlayPipePrepareNames(pullName, sizeof(pullName), pushName, sizeof(pushName), gamePid);

    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> gameGone{false};
    std::atomic<bool> stopped{false};

    // While the wait lasts, watch the game and the stop requests; once the
    // game has gone or a stop came, keep opening our own end as a reader so
    // the blocked open returns.
    std::thread watcher([&] {
        std::vector<int> readers;
        std::unique_lock<std::mutex> guard(lock);
        while (!wake.wait_for(guard, kLivenessPeriod, [&] { return done; })) {
            if (!stopped && stopRequested())
                stopped = true;
            if (!stopped && !gameGone && gameRunning())
                continue;
            gameGone = !stopped;
            const int fd = OpenAsReader(pushName);
            if (fd >= 0)
                readers.push_back(fd);
        }
        for (int fd : readers)
            close(fd);
    });

    const bool connected = OverlayPipeCreateServerAndWaitForConnection(handle, gamePid);
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    wake.notify_all();
    watcher.join();

    if (stopped || stopRequested()) {
        Log::Info("Stop requested while waiting for the game on the pipe");
        if (connected) {
            OverlayPipeDisconnectServer(handle);
        } else {
            unlink(pullName);
            unlink(pushName);
        }
        return false;
    }
    if (gameGone || !gameRunning()) {
        Log::Error("Game process %u ended before it connected to the pipe", gamePid);
        if (connected)
            OverlayPipeDisconnectServer(handle);
        return false;
    }
    return connected;
}
