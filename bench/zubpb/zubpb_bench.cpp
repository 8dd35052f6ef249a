// ZubPb connection: request round trips per second through ZubPbConnection
// over a real FIFO pair of named pipes (the peer a second connection on its
// own thread, pumping its own manager and answering each request with a
// response of the same content built once), against a raw FIFO ping-pong of
// the same frame bytes, in the same run. Contents of 64 B to 16 MiB (the
// frame limit), and a mixed case whose round trips go through 16 contents
// drawn from 4 KiB to 4 MiB, in the same order on both sides.
//
// Both sides wait the same way, in two modes:
// - poll: as the overlay's main loop does, a pass that finds nothing to do
//   waits in poll on the incoming descriptor (and on the outgoing one while
//   bytes wait to be written) for up to one idle period; the
//   raw side blocks in poll on its descriptors, its peer too for up to one
//   idle period at a time;
// - spin: both sides loop without waiting (ours pumps its manager, the raw
//   side retries its non-blocking read and write); printed only, not in the
//   summary, since the raw side's spin on read is not ours'.
//
// Each benchmark runs interleaved pairs (which side goes first alternates)
// and reports the ratio ours/raw per pair as median, min and max (target: a
// median of at least 0.8), and the heap calls per round trip counted at
// operator new and at malloc (both of our ends; not in sanitizer builds).
//
// BM_QuietDesktopMessage: the latency of one message from the desktop client
// to our listener on a quiet link, against a plain FIFO wake-up (see there),
// on a loop beside the product (printed only; the figure through the
// executable is bench/burst's BM_QuietRequestAnswer).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/ipc/NamedPipe.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/processing/DataProcessorManager.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/TimeProvider.h"
#include "ZubUtils/zubpb/ZubPbConnection.h"
#include "ZubUtils/zubpb/ZubPbWire.h"
#include "bench/support/MallocCounter.h"
#include "bench/support/NewCounter.h"
#include "bench/support/Percentiles.h"
#include "bench/support/Summary.h"

#define ZUBPB_BENCH_COUNT_HEAP BENCH_COUNT_MALLOC

namespace {

using benchsupport::g_news;
using benchsupport::g_mallocs;

}  // namespace


namespace {

std::string FormatRange(double low, double high) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f..%.2f", low, high);
    return text;
}

using zub::BasicZubPbMessage;
using zub::ZubPbHeader;
using zub::ZubPbRequestHeader;
using zub::ZubPbResponseHeader;
using Clock = std::chrono::steady_clock;

// Odd, so the median is one pair's ratio.
constexpr int kPairs = 11;
// The overlay main loop's idle period.
constexpr int kIdleMs = 20;

enum Wait { POLL = 0, SPIN = 1 };

// Where a side's two ends run: the asking end on the first CPU the process
// may use, the answering end on the second (the same one when there is only
// one), so ours and the raw side always meet the same placement.
int PinnedCpu(int end) {
    static const std::vector<int> cpus = [] {
        std::vector<int> allowed;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    allowed.push_back(cpu);
        }
        return allowed;
    }();
    if (cpus.empty())
        return -1;
    return cpus[std::min<size_t>(static_cast<size_t>(end), cpus.size() - 1)];
}

// Pins the calling thread to its end's CPU; the asking end is the
// benchmark's own thread, so its earlier set is given back at the end.
class Pin {
public:
    explicit Pin(int end) {
        m_saved = sched_getaffinity(0, sizeof(m_set), &m_set) == 0;
        const int cpu = PinnedCpu(end);
        if (cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof(one), &one);
        }
    }
    ~Pin() {
        if (m_saved)
            sched_setaffinity(0, sizeof(m_set), &m_set);
    }
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

private:
    cpu_set_t m_set;
    bool m_saved = false;
};

// A side's wake-up, as the main loop's: the scheduler writes a byte when a
// task is due at once, and the idle wait ends on it. One per side (the
// scheduler takes a plain function).
template <int Side>
struct WakeUp {
    static int fds[2];
    static void Wake() {
        const char byte = 1;
        (void)!write(fds[1], &byte, 1);
    }
    static void Install(zub::Scheduler& scheduler) {
        if (fds[0] < 0 && pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        scheduler.SetWakeUp(&Wake);
    }
};
template <int Side>
int WakeUp<Side>::fds[2] = {-1, -1};

// The product's idle wait, which ends when bytes arrive, room opens for
// waiting bytes or a task is due.
void IdleWait(const zub::ipc::NamedPipe& pipe, int wakeFd, Wait wait) {
    if (wait == SPIN)
        return;
    pollfd entries[3] = {{wakeFd, POLLIN, 0},
                         {pipe.GetIdleReadDescriptor(), POLLIN, 0},
                         {pipe.GetPendingWriteDescriptor(), POLLOUT, 0}};
    if (poll(entries, 3, kIdleMs) > 0 && entries[0].revents != 0) {
        char bytes[64];
        while (read(wakeFd, bytes, sizeof(bytes)) > 0) {
        }
    }
}

// A side as the overlay sets it up: a pump, a scheduler and a pipe
// registered with the pump (not open yet).
struct Side {
    explicit Side(const std::string& base)
        : scheduler(&manager, &time),
          pipe(zub::ipc::NamedPipe::Create(root, base, &scheduler, 65536, 65536)) {
        pipe->RegisterAsDataProcessor(&manager);
    }
    // Passes and idle waits until stop.
    void Run(const std::atomic<bool>& stop, int wakeFd, Wait wait) {
        while (!stop) {
            manager.ProcessData();
            IdleWait(*pipe, wakeFd, wait);
        }
    }

    std::shared_ptr<zub::FakeLoggerRoot> root = std::make_shared<zub::FakeLoggerRoot>();
    zub::TimeProvider time;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler;
    std::shared_ptr<zub::ipc::NamedPipe> pipe;
};

std::string BaseName(const char* what, int64_t size) {
    return "/tmp/zubpb-bench-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(size);
}

// The answering side: a server-mode pipe and a connection on its own thread.
class Echo : public zub::IZubPbMessageListener {
public:
    Echo(const std::string& base, Wait wait) : m_base(base), m_wait(wait) {}
    ~Echo() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Opens the server end; true when it is ready for the client.
    bool Start() {
        m_thread = std::thread([this] {
            Pin pin(1);
            Run();
        });
        while (m_state == 0)
            std::this_thread::yield();
        return m_state == 1;
    }
    // Answers with a response built once, as the raw peer writes one frame
    // built once: only the reference to the request changes.
    // (One per content size, for the mixed case.)
    void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>& message) override {
        auto& response = m_responses[message->GetContent().size()];
        if (!response) {
            response = std::make_shared<BasicZubPbMessage<ZubPbResponseHeader>>();
            response->SetSort(message->GetSort());
            response->SetType(message->GetType());
            response->SetCode(zub::ZubPbResponseCode::OK);
            response->SetContent(message->GetContent());
        }
        response->SetReferenceMessageID(message->GetMessageID());
        m_connection->SendResponseMessage(response);
    }

private:
    void Run() {
        Side side(m_base);
        WakeUp<1>::Install(side.scheduler);
        if (!side.pipe->Open(zub::ipc::NamedPipe::SERVER)) {
            m_state = 2;
            return;
        }
        m_connection = zub::ZubPbConnection::Create("Echo", side.root, &side.scheduler, side.pipe, nullptr);
        m_connection->Initialize(std::shared_ptr<zub::IZubPbMessageListener>(this, [](auto*) {}));
        m_state = 1;
        side.Run(m_stop, WakeUp<1>::fds[0], m_wait);
        m_connection.reset();
    }

    std::string m_base;
    Wait m_wait;
    std::thread m_thread;
    std::atomic<int> m_state{0};  // 0 starting, 1 ready, 2 failed
    std::atomic<bool> m_stop{false};
    std::shared_ptr<zub::ZubPbConnection> m_connection;
    std::map<size_t, std::shared_ptr<BasicZubPbMessage<ZubPbResponseHeader>>> m_responses;
};

class Counter : public zub::IZubPbResponseListener {
public:
    void OnResponse(const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>&,
                    const std::shared_ptr<const BasicZubPbMessage<ZubPbResponseHeader>>&) override {
        ++done;
    }
    void OnError(const std::shared_ptr<const BasicZubPbMessage<ZubPbRequestHeader>>&) override { ++failed; }
    uint64_t done = 0;
    uint64_t failed = 0;
};

// The frame bytes of a request and of its response, as the connection
// writes them.
std::string FrameOf(bool response, const std::string& content) {
    zub::protocols::pb::Header header;
    header.set_sort(7);
    header.set_type(4);
    if (!content.empty())
        header.set_size(static_cast<uint32_t>(content.size()));
    if (response)
        header.set_rseq(1);
    else
        header.set_oseq(1);
    std::string frame;
    zub::ZubPbWire::EncodeFrame(header, content, frame);
    return frame;
}

// The raw side's descriptors are non-blocking: in poll mode it waits in
// poll when a call would block, in spin mode it retries at once.
bool WriteAll(int fd, const std::string& bytes, Wait wait) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno != EAGAIN && errno != EINTR)
                return false;
            if (wait == POLL) {
                pollfd p = {fd, POLLOUT, 0};
                poll(&p, 1, 1000);
            }
            continue;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// timeoutMs: how long a wait may last, -1 without end (the peer, which
// finds the end when the client closes, and waits an idle period at a time,
// as ours does).
bool ReadAll(int fd, std::string& buffer, size_t size, Wait wait, int timeoutMs) {
    buffer.resize(size);
    size_t done = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (done < size) {
        if (wait == POLL) {
            pollfd p = {fd, POLLIN, 0};
            const int r = poll(&p, 1, timeoutMs < 0 ? kIdleMs : timeoutMs);
            if (r == 0 && timeoutMs < 0)
                continue;
            if (r <= 0)
                return false;
        } else if (timeoutMs >= 0 && Clock::now() > deadline) {
            return false;
        }
        const ssize_t n = read(fd, &buffer[done], size - done);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SetNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Raw ping-pong: the client writes the request frame, the peer reads it and
// writes the response frame back; round trip i uses the pair i modulo
// their count on both sides.
class RawPingPong {
public:
    RawPingPong(const std::string& base, const std::vector<std::string>& requests,
                const std::vector<std::string>& responses, Wait wait)
        : m_up(base + ".up"), m_down(base + ".down"), m_requests(requests), m_responses(responses), m_wait(wait) {
        unlink(m_up.c_str());
        unlink(m_down.c_str());
        mkfifo(m_up.c_str(), 0600);
        mkfifo(m_down.c_str(), 0600);
        m_thread = std::thread([this] {
            Pin pin(1);
            const int in = open(m_up.c_str(), O_RDONLY);
            const int out = open(m_down.c_str(), O_WRONLY);
            SetNonBlocking(in);
            SetNonBlocking(out);
            std::string buffer;
            for (size_t i = 0; ReadAll(in, buffer, m_requests[i].size(), m_wait, -1) &&
                               WriteAll(out, m_responses[i], m_wait);
                 i = (i + 1) % m_requests.size()) {
            }
            close(in);
            close(out);
        });
        m_out = open(m_up.c_str(), O_WRONLY);
        m_in = open(m_down.c_str(), O_RDONLY);
        SetNonBlocking(m_out);
        SetNonBlocking(m_in);
    }
    ~RawPingPong() {
        close(m_out);  // the peer finds the end
        m_thread.join();
        close(m_in);
        unlink(m_up.c_str());
        unlink(m_down.c_str());
    }
    bool RoundTrip() {
        const size_t i = m_next;
        m_next = (m_next + 1) % m_requests.size();
        return WriteAll(m_out, m_requests[i], m_wait) &&
               ReadAll(m_in, m_buffer, m_responses[i].size(), m_wait, 5000);
    }

private:
    std::string m_up;
    std::string m_down;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_responses;
    std::string m_buffer;
    Wait m_wait;
    std::thread m_thread;
    size_t m_next = 0;
    int m_out = -1;
    int m_in = -1;
};

// The mixed case's size argument.
constexpr int64_t kMixed = 0;

// The contents of a run: one of the size, or the mixed case's 16, drawn
// log-uniformly from 4 KiB to 4 MiB with a fixed seed.
std::vector<std::string> Contents(int64_t size) {
    if (size != kMixed)
        return {std::string(static_cast<size_t>(size), 'c')};
    std::mt19937 random(75u);
    std::uniform_real_distribution<double> exponent(12.0, 22.0);
    std::vector<std::string> contents;
    for (int i = 0; i < 16; ++i)
        contents.emplace_back(static_cast<size_t>(std::exp2(exponent(random))), 'c');
    return contents;
}

void BM_ZubPbRoundTrip(benchmark::State& state) {
    const int64_t size = state.range(0);
    const Wait wait = static_cast<Wait>(state.range(1));
    // About 0.1 s a side, so a pair outlasts the machine's scheduling noise.
    const int roundTrips = size == kMixed ? 32
                           : size <= 1024 ? 4000
                           : size <= 65536 ? 400
                           : size <= (1 << 20) ? 40 : 10;
    const std::vector<std::string> contents = Contents(size);
    const char* mode = wait == POLL ? "poll" : "spin";
    const std::string base = BaseName(mode, size);

    Pin pin(0);
    Echo echo(base, wait);
    if (!echo.Start()) {
        state.SkipWithError("the server pipe did not open");
        return;
    }
    auto root = std::make_shared<zub::FakeLoggerRoot>();
    zub::TimeProvider time;
    zub::DataProcessorManager manager;
    zub::Scheduler scheduler(&manager, &time);
    WakeUp<0>::Install(scheduler);
    auto pipe = zub::ipc::NamedPipe::Create(root, base, &scheduler, 65536, 65536);
    pipe->RegisterAsDataProcessor(&manager);
    if (!pipe->Open(zub::ipc::NamedPipe::CLIENT)) {
        state.SkipWithError("the client pipe did not open");
        return;
    }
    auto connection = zub::ZubPbConnection::Create("Bench", root, &scheduler, pipe, nullptr);
    connection->Initialize(std::make_shared<Echo>(base, wait));  // never called: responses only
    auto counter = std::make_shared<Counter>();

    // The request is built once, as the raw side's frame is: each round trip
    // measures the link's work (a fresh id, framing, sending), not the
    // making of 1 MiB of content.
    std::vector<std::shared_ptr<BasicZubPbMessage<ZubPbRequestHeader>>> requests;
    std::vector<std::string> requestFrames;
    std::vector<std::string> responseFrames;
    for (const std::string& content : contents) {
        requests.push_back(std::make_shared<BasicZubPbMessage<ZubPbRequestHeader>>());
        requests.back()->SetSort(7);
        requests.back()->SetType(4);
        requests.back()->SetTimeout(60);
        requests.back()->SetContent(content);
        requestFrames.push_back(FrameOf(false, content));
        responseFrames.push_back(FrameOf(true, content));
    }
    size_t next = 0;
    auto ours = [&](int count) {
        const uint64_t target = counter->done + static_cast<uint64_t>(count);
        for (int i = 0; i < count; ++i) {
            const auto& request = requests[next];
            next = (next + 1) % requests.size();
            request->SetMessageID(0);  // a new request each time
            connection->SendRequestMessage(request, counter);
            const uint64_t want = counter->done + 1;
            // Waits, as the raw side does, only while the response has not
            // come.
            for (;;) {
                manager.ProcessData();
                if (counter->done >= want || counter->failed != 0)
                    break;
                IdleWait(*pipe, WakeUp<0>::fds[0], wait);
            }
        }
        return counter->done == target;
    };

    RawPingPong raw(BaseName("raw", size), requestFrames, responseFrames, wait);
    // Warm-up: both write sides open, buffers grown; both sides then start
    // at the same content.
    const int warmUp = static_cast<int>(std::max<size_t>(20, contents.size()));
    ours(warmUp);
    for (int i = 0; i < warmUp; ++i)
        raw.RoundTrip();
    std::vector<double> ratios;
    double oursRate = 0;
    double rawRate = 0;
    uint64_t news = 0;
    uint64_t mallocs = 0;
    for (auto _ : state) {
        for (int p = 0; p < kPairs; ++p) {
            double oursSeconds = 0;
            double rawSeconds = 0;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (p % 2 == 0)) {
                    const uint64_t news0 = g_news.load();
                    const uint64_t mallocs0 = g_mallocs.load();
                    const Clock::time_point t0 = Clock::now();
                    if (!ours(roundTrips)) {
                        state.SkipWithError("a request failed");
                        return;
                    }
                    oursSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
                    news += g_news.load() - news0;
                    mallocs += g_mallocs.load() - mallocs0;
                } else {
                    const Clock::time_point t0 = Clock::now();
                    for (int i = 0; i < roundTrips; ++i) {
                        if (!raw.RoundTrip()) {
                            state.SkipWithError("the raw ping-pong failed");
                            return;
                        }
                    }
                    rawSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
                }
            }
            oursRate += roundTrips / oursSeconds;
            rawRate += roundTrips / rawSeconds;
            ratios.push_back(rawSeconds / oursSeconds);
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double total = static_cast<double>(kPairs) * roundTrips;
    const double median = ratios[ratios.size() / 2];
    const double newsPerTrip = static_cast<double>(news) / total;
    const double mallocsPerTrip = static_cast<double>(mallocs) / total;
    state.counters["ours_rt/s"] = oursRate / kPairs;
    state.counters["raw_rt/s"] = rawRate / kPairs;
    state.counters["ratio_median"] = median;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_max"] = ratios.back();
    state.counters["new/rt"] = ZUBPB_BENCH_COUNT_HEAP ? newsPerTrip : -1;
    state.counters["malloc/rt"] = ZUBPB_BENCH_COUNT_HEAP ? mallocsPerTrip : -1;
    std::printf(
        "zubpb %7lld bytes, %s: %9.0f round trips/s vs raw %9.0f  ratio median %.2f (%.2f..%.2f)  "
        "heap calls/rt: new %.1f malloc %.1f\n",
        static_cast<long long>(size), mode, oursRate / kPairs, rawRate / kPairs, median, ratios.front(),
        ratios.back(), newsPerTrip, mallocsPerTrip);
    // Spin mode is printed only: its reference spins on read against its
    // peer's writes, so its two sides do not spin alike.
    if (wait == POLL) {
        const std::string what =
            "zubpb round trip " +
            (size == kMixed ? std::string("4 KiB-4 MiB mixed")
             : size < 1024  ? std::to_string(size) + " B"
                            : std::to_string(size / 1024) + " KiB") +
            ", " + mode;
        benchsupport::Summary(what + " (ours/raw, " + std::to_string(kPairs) + " pairs, " +
                                  FormatRange(ratios.front(), ratios.back()) + ")",
                              median, "x", ">= 0.8");
        if (ZUBPB_BENCH_COUNT_HEAP)
            benchsupport::Summary(what + " heap calls/rt", mallocsPerTrip, "calls", "(shown)");
    }
}

BENCHMARK(BM_ZubPbRoundTrip)
    ->ArgsProduct({{64, 1024, 65536, 1 << 20}, {POLL, SPIN}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The large and the mixed contents in poll mode only: spinning sides would
// hold two cores of a shared machine for seconds.
BENCHMARK(BM_ZubPbRoundTrip)
    ->ArgsProduct({{4 << 20, 16 << 20, kMixed}, {POLL}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A message from the desktop client on a quiet link: the time from the
// client's write of one ad-hoc frame (1 KiB of content) to our message
// listener, through a client-mode pipe and a connection pumped on their own
// thread as the overlay's main loop pumps them (a pass, then the idle wait
// of up to 10 ms on the wake-up, the pipe's descriptors and nothing else).
// The reference is the wake-up the game-input figure is held against: the
// same bytes written to a plain FIFO and read by a thread blocked in
// poll+read. Samples alternate, 2 to 15 ms apart; medians and 99th
// percentiles in microseconds, and ours minus the reference.
class Handler : public zub::IZubPbMessageListener {
public:
    void OnMessage(const std::shared_ptr<const BasicZubPbMessage<ZubPbHeader>>&) override {
        seenAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        seen.fetch_add(1, std::memory_order_release);
    }
    std::atomic<int64_t> seenAt{0};
    std::atomic<uint64_t> seen{0};
};

// A FIFO with a reader blocked in poll+read on it.
class BlockedReader {
public:
    BlockedReader(const std::string& path, size_t messageBytes) : m_path(path), m_messageBytes(messageBytes) {
        unlink(m_path.c_str());
        mkfifo(m_path.c_str(), 0600);
        m_readFd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK);
        m_writeFd = open(m_path.c_str(), O_WRONLY);
        m_thread = std::thread([this] {
            std::vector<char> buffer(m_messageBytes);
            size_t got = 0;
            for (;;) {
                pollfd entry{m_readFd, POLLIN, 0};
                if (poll(&entry, 1, -1) < 0)
                    return;
                const ssize_t n = read(m_readFd, buffer.data() + got, buffer.size() - got);
                if (n == 0)
                    return;
                if (n < 0)
                    continue;
                got += static_cast<size_t>(n);
                if (got == buffer.size()) {
                    got = 0;
                    doneAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                    done.fetch_add(1, std::memory_order_release);
                }
            }
        });
    }
    ~BlockedReader() {
        close(m_writeFd);
        m_thread.join();
        close(m_readFd);
        unlink(m_path.c_str());
    }
    int WriteFd() const { return m_writeFd; }
    std::atomic<int64_t> doneAt{0};
    std::atomic<uint64_t> done{0};

private:
    std::string m_path;
    size_t m_messageBytes;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::thread m_thread;
};

// Writes bytes and waits (yielding) until counter passes before; the time
// from the write to at, in microseconds, or -1 after 5 s.
double Sample(int fd, const std::string& bytes, const std::atomic<uint64_t>& counter,
              const std::atomic<int64_t>& at) {
    const uint64_t before = counter.load(std::memory_order_acquire);
    const int64_t start = Clock::now().time_since_epoch().count();
    if (!WriteAll(fd, bytes, POLL))
        return -1;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (counter.load(std::memory_order_acquire) == before) {
        if (Clock::now() > end)
            return -1;
        std::this_thread::yield();
    }
    return std::chrono::duration<double, std::micro>(
               Clock::duration(at.load(std::memory_order_relaxed) - start))
        .count();
}

void BM_QuietDesktopMessage(benchmark::State& state) {
    const std::string base = BaseName("quiet", 0);
    const std::string push = base + ".push";
    unlink((base + ".lock").c_str());
    unlink((base + ".pull").c_str());
    unlink(push.c_str());
    if (mkfifo((base + ".pull").c_str(), 0600) != 0 || mkfifo(push.c_str(), 0600) != 0) {
        state.SkipWithError("mkfifo failed");
        return;
    }
    auto handler = std::make_shared<Handler>();
    std::atomic<int> opened{0};  // 0 starting, 1 open, 2 failed
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        Side side(base);
        WakeUp<0>::Install(side.scheduler);
        if (!side.pipe->Open(zub::ipc::NamedPipe::CLIENT)) {
            opened = 2;
            return;
        }
        auto connection =
            zub::ZubPbConnection::Create("Quiet", side.root, &side.scheduler, side.pipe, nullptr);
        connection->Initialize(handler);
        opened = 1;
        side.Run(stop, WakeUp<0>::fds[0], POLL);
    });
    while (opened == 0)
        std::this_thread::yield();
    const int writeFd = opened == 1 ? open(push.c_str(), O_WRONLY | O_NONBLOCK) : -1;
    if (writeFd < 0) {
        stop = true;
        loop.join();
        state.SkipWithError("the client pipe did not open");
        return;
    }
    zub::protocols::pb::Header header;
    header.set_sort(2);
    header.set_type(5);
    const std::string content(1024, 'c');
    header.set_size(static_cast<uint32_t>(content.size()));
    std::string frame;
    zub::ZubPbWire::EncodeFrame(header, content, frame);
    BlockedReader reference(BaseName("quiet-reference", 0), frame.size());

    std::mt19937 random(20261216u);
    std::uniform_int_distribution<int> gap(2, 15);
    std::vector<double> ours;
    std::vector<double> plain;
    bool oursFirst = true;
    for (auto _ : state) {
        double sample[2];
        for (int side = 0; side < 2; ++side) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            const bool isOurs = (side == 0) == oursFirst;
            sample[isOurs ? 0 : 1] =
                isOurs ? Sample(writeFd, frame, handler->seen, handler->seenAt)
                       : Sample(reference.WriteFd(), frame, reference.done, reference.doneAt);
        }
        oursFirst = !oursFirst;
        if (sample[0] < 0 || sample[1] < 0) {
            state.SkipWithError("a sample timed out");
            break;
        }
        ours.push_back(sample[0]);
        plain.push_back(sample[1]);
    }
    stop = true;
    loop.join();
    close(writeFd);
    unlink((base + ".lock").c_str());
    unlink((base + ".pull").c_str());
    unlink(push.c_str());
    if (ours.empty())
        return;
    const benchsupport::Figures o = benchsupport::Percentiles(ours);
    const benchsupport::Figures p = benchsupport::Percentiles(plain);
    state.counters["median_us"] = o.median;
    state.counters["p99_us"] = o.p99;
    state.counters["ref_median_us"] = p.median;
    state.counters["ref_p99_us"] = p.p99;
    // A loop beside the product: the headline quiet-link figure is measured
    // through the executable (bench/burst, BM_QuietRequestAnswer).
    std::printf(
        "desktop message, quiet link, loop beside the product: median %.1f us (plain FIFO %.1f), p99 %.1f us "
        "(plain FIFO %.1f)\n",
        o.median, p.median, o.p99, p.p99);
}

BENCHMARK(BM_QuietDesktopMessage)->Iterations(150)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
