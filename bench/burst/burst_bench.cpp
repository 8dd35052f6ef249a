// The built overlay executable under a burst from the desktop client: the
// simulated desktop client (in this process) sends topic messages as fast as
// the pipe takes them for 5 s while the simulated game side (in this process
// too) resizes every 20 ms and times each resize to the next frame.
//
// Figures: topic messages handled per second (the client's writes block once
// the pipe is full, so its rate is the overlay's), and the resize-to-frame
// time, median and 99th percentile, during the burst against the same
// measurement on a quiet link just before it in the same run. A frame needs
// one to two main-loop passes after the resize, so this time bounds the pass
// time from above.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/Percentiles.h"
#include "bench/support/Summary.h"
#include "tools/fake-desktop-client/FakeDesktopClient.h"
#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/Wire.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 30000;
constexpr int kBurstMs = 5000;
constexpr int kQuietResizes = 50;

pid_t Spawn(const std::vector<std::string>& arguments, const std::string& cwd) {
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}


// One resize to a size other than the last, timed to the next frame (ms);
// negative when none came.
double ResizeToFrame(fakegame::FakeGame& game, int step) {
    while (game.WaitFor(fakegame::kFrame, 0)) {
    }
    const int width = step % 2 == 0 ? 800 : 816;
    const int height = step % 2 == 0 ? 600 : 616;
    const Clock::time_point start = Clock::now();
    if (!game.Send(fakegame::Resize(width, height)) || !game.WaitFor(fakegame::kFrame, kTimeoutMs))
        return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_TopicBurst(benchmark::State& state) {
    char pattern[] = "/tmp/morvia-burst-bench-XXXXXX";
    const std::string work = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    setenv("MORVIA_REMOTE_LOG_HOST", "127.0.0.1", 1);
    for (auto _ : state) {
        const pid_t gamePid = Spawn({"sleep", "120"}, "");
        fakeclient::FakeDesktopClient client(static_cast<uint32_t>(gamePid));
        client.SetPolicy(2, 3, fakeclient::Reply());
        fakeclient::Reply token;
        token.content = {{"access_token", "bench-token-0123456789"}};
        client.SetPolicy(3, 1, token);
        fakeclient::Reply initData;
        initData.content = {{"data", "{}"}};
        client.SetPolicy(7, 2, initData);
        fakegame::FakeGame game(static_cast<uint32_t>(gamePid));
        game.RemoveStaleFifos();
        const pid_t overlay = client.CreateFifos()
                                  ? Spawn({MORVIA_OVERLAY_EXE, "--game-id=bench",
                                           "--attached-pid=" + std::to_string(gamePid), "--log-dir=" + work,
                                           "--advanced-features"},
                                          work)
                                  : -1;
        fakeclient::Outgoing page;
        page.sort = 6;
        page.type = 4;
        page.content = {{"url", "https://morvia.zubworks.com/store"}};
        const bool ready = overlay > 0 && client.WaitForOverlay(kTimeoutMs) && game.Connect(kTimeoutMs) &&
                           game.WaitFor(fakegame::kInit, kTimeoutMs) && client.Send(page) &&
                           game.WaitFor(fakegame::kRenderActive, kTimeoutMs) && ResizeToFrame(game, 1) >= 0;
        if (!ready) {
            state.SkipWithError("the overlay did not start against the simulated peers");
        } else {
            std::vector<double> quiet;
            for (int i = 0; i < kQuietResizes; ++i) {
                quiet.push_back(ResizeToFrame(game, i));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            fakeclient::Outgoing topic;
            topic.sort = 2;
            topic.type = 5;
            topic.content = {{"topic", "chat"}, {"content", "a message of a busy chat"}};
            bool sent = false;
            double burstSeconds = 0;
            std::thread burst([&] {
                const Clock::time_point start = Clock::now();
                sent = client.Burst(topic, 0, kBurstMs, false);
                burstSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            });
            std::vector<double> busy;
            const Clock::time_point end = Clock::now() + std::chrono::milliseconds(kBurstMs - 200);
            for (int i = 0; Clock::now() < end; ++i) {
                busy.push_back(ResizeToFrame(game, i));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            burst.join();
            const bool lost = std::count_if(quiet.begin(), quiet.end(), [](double v) { return v < 0; }) +
                                  std::count_if(busy.begin(), busy.end(), [](double v) { return v < 0; }) >
                              0;
            if (!sent || lost) {
                state.SkipWithError(sent ? "a resize got no frame" : "the burst failed");
            } else {
                const double rate = client.LastBurstCount() / burstSeconds;
                const benchsupport::Figures q = benchsupport::Percentiles(quiet);
                const benchsupport::Figures b = benchsupport::Percentiles(busy);
                state.counters["topics_per_s"] = rate;
                state.counters["busy_median_ms"] = b.median;
                state.counters["busy_p99_ms"] = b.p99;
                state.counters["quiet_median_ms"] = q.median;
                state.counters["quiet_p99_ms"] = q.p99;
                benchsupport::Summary("desktop burst, topic messages handled", rate, "/s", ">= 20000/s");
                benchsupport::Summary("desktop burst, resize to frame p99 (quiet " + std::to_string(q.p99) + " ms)",
                                      b.p99, "ms", "< 20 ms");
                benchsupport::Summary("desktop burst, resize to frame median (quiet " +
                                          std::to_string(q.median) + " ms)",
                                      b.median, "ms", "one or two passes");
            }
        }
        if (overlay > 0) {
            kill(overlay, SIGTERM);
            int status = 0;
            waitpid(overlay, &status, 0);
        }
        kill(gamePid, SIGKILL);
        waitpid(gamePid, nullptr, 0);
    }
    std::remove((work + "/MorviaOverlay.log").c_str());
    std::remove((work + "/MorviaOverlay.log.0").c_str());
    std::remove((work + "/console.log").c_str());
    rmdir(work.c_str());
}

BENCHMARK(BM_TopicBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
