// Bytes from the desktop client's side of a real FIFO pair into a fresh
// overlay session each time: the named-pipe transport, the ZubPb
// connection, the message handlers and, for the four requests the session
// sends first, the request listeners. The session is pumped until it has
// read everything, then over its time-outs and resends on a fake clock,
// then the client's end is closed. What the overlay writes is read and
// dropped.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "MorviaCommon/environment/OverlayPipeNameProvider.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingOverlayServerListener.h"

namespace {

constexpr unsigned kMaxPasses = 400;

std::string g_base;
int g_pullFd = -1;  // the client's read end, held open for the whole run

void RemoveFifos() {
    for (const char* suffix : {".pull", ".push", ".lock"})
        unlink((g_base + suffix).c_str());
}

// Bodies that lack a required field are refused by the handlers; the
// protobuf library's own line about each is not wanted here.
void QuietProtobuf(google::protobuf::LogLevel, const char*, int, const std::string&) {}

void DrainPull() {
    char buffer[65536];
    while (read(g_pullFd, buffer, sizeof buffer) > 0) {
    }
}

size_t Unread(int fd) {
    int bytes = 0;
    return ioctl(fd, FIONREAD, &bytes) == 0 ? static_cast<size_t>(bytes) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    signal(SIGPIPE, SIG_IGN);
    google::protobuf::SetLogHandler(&QuietProtobuf);
    g_base = morvia::common::OverlayPipeNameProvider::GetOverlayPipeName(static_cast<uint32_t>(getpid()));
    RemoveFifos();
    for (const char* suffix : {".pull", ".push"}) {
        const std::string name = g_base + suffix;
        // The mode the desktop client gives them, whatever the umask.
        if (mkfifo(name.c_str(), 0660) != 0 || chmod(name.c_str(), 0660) != 0)
            std::abort();
    }
    std::atexit(RemoveFifos);
    g_pullFd = open((g_base + ".pull").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (g_pullFd < 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto root = std::make_shared<zub::FakeLoggerRoot>();
    testsupport::FakeClock clock;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler(&manager, &clock);
    auto listener = std::make_shared<testsupport::RecordingOverlayServerListener>();
    auto server =
        morvia::OverlayServer::Create(root, &scheduler, &manager, static_cast<uint32_t>(getpid()), listener);
    FUZZ_CHECK(server->Open());
    const int pushFd = open((g_base + ".push").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    FUZZ_CHECK(pushFd >= 0);
    // Requests of the overlay (ids 1 to 4), so that responses in the input
    // reach their listeners.
    server->SendAccessTokenRequest();
    server->SendSubscribeTopicRequest("news");
    server->SendFrontendInitDataRequest(static_cast<unsigned>(getpid()));
    server->SendOverlayToClientRequest("data", 7);

    size_t written = 0;
    unsigned passes = 0;
    while (passes < kMaxPasses && (written < size || Unread(pushFd) > 0)) {
        if (written < size) {
            const ssize_t n = write(pushFd, data + written, size - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            else if (errno != EAGAIN)
                break;  // the session closed its end
        }
        manager.ProcessData();
        DrainPull();
        ++passes;
    }
    // Requests of the overlay that the input left unanswered time out.
    for (int second = 0; second < 40; ++second) {
        clock.now += 1000000;
        manager.ProcessData();
        DrainPull();
    }
    close(pushFd);
    for (int pass = 0; pass < 4; ++pass) {
        manager.ProcessData();
        DrainPull();
    }
    server.reset();
    manager.ProcessData();
    DrainPull();
    return 0;
}
