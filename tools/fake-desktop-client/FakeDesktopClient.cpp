/*
 * Plays the desktop end of a connection made of two FIFOs, reading the overlay's frames from
 * ".pull" and writing its own to ".push". WaitForOverlay opens both, which must exist by then, and
 * starts a reader thread that cuts the stream into frames, checks them, sends standing answers and
 * stores each frame for Expect to hand out. Send, ReplyTo and SendRaw write through WriteShaped,
 * which can hold back or split frames; bursts, standing answers and delayed replies bypass it.
 * lock_ guards the state shared with the reader, writeLock_ keeps frames whole on the FIFO, and
 * printLock_ orders the output.
 */
#include "tools/fake-desktop-client/FakeDesktopClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fakeclient {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWriteTimeoutMs = 5000;
constexpr size_t kReadChunk = 65536;

// Returns false so that a failing function can set its error text and return in one statement.
bool Report(std::string& error, const std::string& text) {
    error = text;
    return false;
}

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string SortType(uint32_t sort, uint32_t type) {
    return std::to_string(sort) + "," + std::to_string(type);
}

// "k=v k=v" of the fields, leaving out sort and type.
std::string Join(const Fields& fields) {
    // Each pair brings its own leading space, so the result can be appended straight to a line,
    // and an empty list adds nothing.
    std::string text;
    for (const auto& f : fields) {
        if (f.first == "sort" || f.first == "type")
            continue;
        text += " " + f.first + "=" + Quote(f.second);
    }
    return text;
}

// The cast cuts off fractions, so 1 is added: 2.7 ms left becomes 2 and then 3, and a wait doesn't
// end early. A time in the past or less than 1 ms away gives 0. The cap of 60000 can only cause an
// early wake-up, after which the callers look at the clock again.
int MillisUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60000));
}

}  // namespace

std::string PipeBaseName(uint32_t pid) {
    return "/tmp/Morvia-" + std::to_string(pid) + "-CommunicationService-Overlay";
}

// Gives the first match, so of a repeated field such as "groups" just the first value is returned.
// Without a match, value keeps what it held.
bool Frame::Field(const std::string& name, std::string& value) const {
    for (const auto& f : fields) {
        if (f.first == name) {
            value = f.second;
            return true;
        }
    }
    return false;
}

FakeDesktopClient::FakeDesktopClient(uint32_t pid) : FakeDesktopClient(PipeBaseName(pid)) {}

// Forms the three names without touching a file. Ignoring SIGPIPE applies to the whole process,
// and the destructor doesn't restore the earlier setting.
FakeDesktopClient::FakeDesktopClient(const std::string& baseName)
    : lockName_(baseName + ".lock"), pullName_(baseName + ".pull"), pushName_(baseName + ".push") {
    // A closed overlay end must make writes fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

// Close comes first because it joins the reader thread, which uses the members. The files are
// removed only if CreateFifos succeeded on this object, so a client that joined existing FIFOs
// leaves them in place.
FakeDesktopClient::~FakeDesktopClient() {
    Close();
    if (createdFiles_) {
        unlink(lockName_.c_str());
        unlink(pullName_.c_str());
        unlink(pushName_.c_str());
    }
}

void FakeDesktopClient::SetPrinter(Printer printer) {
    std::lock_guard<std::mutex> guard(printLock_);
    printer_ = std::move(printer);
}

// Leftovers are removed first because mkfifo fails on a name that exists. The lock file is removed
// but not made again, so TestLock reports NoFile until somebody else creates it.
bool FakeDesktopClient::CreateFifos() {
    unlink(lockName_.c_str());
    unlink(pullName_.c_str());
    unlink(pushName_.c_str());
    for (const std::string* name : {&pullName_, &pushName_}) {
        // The mode the communication service gives them, whatever the umask.
        if (mkfifo(name->c_str(), 0660) != 0 || chmod(name->c_str(), 0660) != 0)
            return Fail(Errno("mkfifo " + *name));
    }
    createdFiles_ = true;
    return true;
}

// Starts with Close, so it can also be used to connect again. Just the closed and broken marks are
// reset here; received frames and request ids carry on from the earlier connection.
bool FakeDesktopClient::WaitForOverlay(int timeoutMs) {
    Close();
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = false;
        broken_ = false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // ".pull" first: the overlay's first send then finds a reader.
    readFd_ = open(pullName_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (readFd_ < 0)
        return Fail(Errno("open " + pullName_));
    for (;;) {
        // With O_NONBLOCK this open fails with ENXIO while nobody reads, instead of blocking,
        // which allows a retry loop with a deadline. The descriptor stays non-blocking, and
        // WriteAll relies on that to notice a full FIFO.
        writeFd_ = open(pushName_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (writeFd_ >= 0)
            break;
        if (errno != ENXIO) {
            // The text is built before Close, whose system calls may change errno.
            const std::string error = Errno("open " + pushName_);
            Close();
            return Fail(error);
        }
        // The deadline is tested after an attempt, so even a timeout of 0 tries the open once.
        if (Clock::now() >= deadline) {
            Close();
            return Fail("the overlay did not open " + pushName_ + " within " + std::to_string(timeoutMs) +
                        " ms");
        }
        // No reader yet: the overlay has not opened its end.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The wake pipe has to exist before the reader starts, because the reader polls it. Both ends
    // are non-blocking, so draining it stops when it is empty and Wake can't hang when it is full.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        const std::string error = Errno("pipe");
        Close();
        return Fail(error);
    }
    // Set before the thread starts, since HandleFrame measures arrival times from it. stopping_
    // must also be cleared first, or the reader loop would end at once after an earlier Close.
    connectedAt_ = Clock::now();
    stopping_ = false;
    reader_ = std::thread([this] { ReaderLoop(); });
    Print("== connected to " + pullName_.substr(0, pullName_.size() - 5));
    return true;
}

// Asks about the lock without taking it. EBADF on the read-only descriptor leads to a second try
// with a write-only one; other results settle the answer. Record locks belong to a process, so a
// lock held by this process would show as Free, and closing the descriptor here would drop it.
LockState FakeDesktopClient::TestLock() const {
    for (int mode : {O_RDONLY, O_WRONLY}) {
        const int fd = open(lockName_.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno == ENOENT ? LockState::NoFile : LockState::Error;
        const int result = lockf(fd, F_TEST, 0);
        // Saved at once because close may overwrite errno.
        const int error = errno;
        close(fd);
        if (result == 0)
            return LockState::Free;
        if (error == EACCES || error == EAGAIN)
            return LockState::Held;
        if (error != EBADF)
            return LockState::Error;
    }
    return LockState::Error;
}

// Replaces an earlier reply for the same pair and takes effect with the next request handled. The
// content isn't checked here; CheckReply does that with a trial encoding.
void FakeDesktopClient::SetPolicy(uint32_t sort, uint32_t type, const Reply& reply) {
    std::lock_guard<std::mutex> guard(lock_);
    policies_[{sort, type}] = reply;
}

// Replies already waiting in pending_ are still sent.
void FakeDesktopClient::ClearPolicy(uint32_t sort, uint32_t type) {
    std::lock_guard<std::mutex> guard(lock_);
    policies_.erase({sort, type});
}

// A raw body or empty content needs no codec, so it passes at once. Otherwise the content is
// encoded and the bytes thrown away, which finds unknown fields and bad values before a request
// arrives.
bool FakeDesktopClient::CheckReply(uint32_t sort, uint32_t type, const Reply& reply, std::string& error) {
    if (reply.rawBody || reply.content.empty())
        return true;
    const Codec* codec = FindCodec(sort, type, true);
    if (codec == nullptr) {
        error = "no response message is known for " + SortType(sort, type) + " (use body=HEX)";
        return false;
    }
    std::string bytes;
    return EncodeContent(*codec, reply.content, bytes, error);
}

bool FakeDesktopClient::BuildReply(const Frame& request, const Reply& reply, std::string& bytes,
                                   std::string& line, std::string& error) {
    // The reply echoes the request's oseq as its rseq, which is how the two are matched, unless an
    // override deliberately sets another value.
    HeaderSpec spec;
    spec.sort = reply.overrideSort ? reply.sort : request.Sort();
    spec.type = request.Type();
    spec.hasRseq = true;
    spec.rseq = reply.overrideRseq ? reply.rseq : request.header.oseq();
    spec.code = reply.code;
    spec.description = reply.description;
    spec.hasRetryAfter = reply.hasRetryAfter;
    spec.retryAfter = reply.retryAfter;
    std::string content;
    if (reply.rawBody) {
        content = reply.body;
    } else if (!reply.content.empty()) {
        // The codec is chosen by the request's own pair, even if the header will carry an
        // overridden sort.
        const Codec* codec = FindCodec(request.Sort(), request.Type(), true);
        if (codec == nullptr) {
            error = "no response message for " + SortType(request.Sort(), request.Type());
            return false;
        }
        if (!EncodeContent(*codec, reply.content, content, error))
            return false;
    }
    if (!EncodeFrame(spec, content, bytes, error))
        return false;
    // For a 3,1 request with id 5, code 200 and content access_token=tok, the line is "response
    // 3,1 rseq=5 access_token=tok". The code appears only when it isn't 200.
    line = "response " + SortType(spec.sort, spec.type) + " rseq=" + std::to_string(spec.rseq) +
           (spec.code != 200 ? " code=" + std::to_string(spec.code) : std::string()) +
           (spec.description.empty() ? std::string() : " desc=" + Quote(spec.description)) +
           (spec.hasRetryAfter ? " retry_after=" + std::to_string(spec.retryAfter) : std::string()) +
           (reply.rawBody ? " body=" + ToHex(content) : Join(reply.content));
    return true;
}

// An immediate reply goes through WriteShaped and so takes part in splitting and coalescing. A
// delayed one is written later by the reader thread and doesn't, and true then means queued, not
// sent.
bool FakeDesktopClient::ReplyTo(const Frame& request, const Reply& reply) {
    if (reply.silent)
        return true;
    std::string bytes;
    std::string line;
    std::string error;
    if (!BuildReply(request, reply, bytes, line, error))
        return Fail(error);
    const int copies = reply.duplicate ? 2 : 1;
    if (reply.delayMs > 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (int i = 0; i < copies; ++i)
                pending_.push_back({Clock::now() + std::chrono::milliseconds(reply.delayMs), bytes, line});
        }
        // The reader may be in poll without a timeout. Waking it makes it look at pending_ again
        // and work out a new one.
        Wake();
        return true;
    }
    for (int i = 0; i < copies; ++i)
        if (!WriteShaped(bytes, line))
            return false;
    return true;
}

bool FakeDesktopClient::Send(const Outgoing& message) {
    HeaderSpec spec;
    spec.sort = message.sort;
    spec.type = message.type;
    // Only the pair 7,6 gets an id without being asked. An id given by the caller doesn't move
    // nextOwnId_ on.
    if (message.hasOseq) {
        spec.hasOseq = true;
        spec.oseq = message.oseq;
    } else if (message.sort == 7 && message.type == 6) {
        spec.hasOseq = true;
        spec.oseq = nextOwnId_++;
    }
    spec.overrideSize = message.overrideSize;
    spec.size = message.size;
    std::string content;
    std::string error;
    if (!EncodeBody(message, content))
        return false;
    std::string bytes;
    if (!EncodeFrame(spec, content, bytes, error))
        return Fail(error);
    std::string line = "message " + SortType(spec.sort, spec.type) +
                       (spec.hasOseq ? " oseq=" + std::to_string(spec.oseq) : std::string()) +
                       (message.rawBody ? " body=" + ToHex(content) : Join(message.content));
    if (message.overrideSize)
        line += " size=" + std::to_string(message.size);
    // A cut at or beyond the frame's length changes nothing. With cutAt 10 and a frame of 40
    // bytes, the first 10 are sent and the line says so.
    if (message.cut && message.cutAt < bytes.size()) {
        line +=
            " (first " + std::to_string(message.cutAt) + " of " + std::to_string(bytes.size()) + " bytes)";
        bytes.resize(message.cutAt);
    }
    // The id is recorded before the write. Otherwise a quick response could reach Check on the
    // reader thread first and be reported as answering no request of ours.
    if (spec.hasOseq) {
        std::lock_guard<std::mutex> guard(lock_);
        ownRequests_[spec.oseq] = false;
    }
    return WriteShaped(bytes, line);
}

// A raw body is taken as it is. A pair without a codec is accepted only with no content, and then
// content stays as the caller passed it.
bool FakeDesktopClient::EncodeBody(const Outgoing& message, std::string& content) {
    if (message.rawBody) {
        content = message.body;
        return true;
    }
    const Codec* codec = FindCodec(message.sort, message.type, false);
    if (codec == nullptr && !message.content.empty())
        return Fail("no message is known for " + SortType(message.sort, message.type) + " (use body=HEX)");
    std::string error;
    if (codec != nullptr && !EncodeContent(*codec, message.content, content, error))
        return Fail(error);
    return true;
}

// A count or ms of 0 or less means no limit of that kind; with neither limit the loop runs until a
// write fails. From the message only the pair and the body are used.
bool FakeDesktopClient::Burst(const Outgoing& message, int count, int ms, bool ids) {
    constexpr int kFramesPerWrite = 256;
    std::string content;
    if (!EncodeBody(message, content))
        return false;
    HeaderSpec spec;
    spec.sort = message.sort;
    spec.type = message.type;
    std::string error;
    std::string same;
    // Without ids the frames are all alike, so one is encoded beforehand and merely copied in the
    // loop.
    if (!ids && !EncodeFrame(spec, content, same, error))
        return Fail(error);
    const auto start = Clock::now();
    const auto end = start + std::chrono::milliseconds(ms);
    int sent = 0;
    std::string chunk;
    std::string frame;
    while ((count <= 0 || sent < count) && (ms <= 0 || Clock::now() < end)) {
        chunk.clear();
        int inChunk = 0;
        // Frames are gathered into chunks of up to 256, so a count of 600 goes out as 256, 256 and
        // 88. The time limit is tested between chunks, so a burst can run over it by one chunk.
        for (; inChunk < kFramesPerWrite && (count <= 0 || sent + inChunk < count); ++inChunk) {
            if (!ids) {
                chunk += same;
                continue;
            }
            spec.hasOseq = true;
            spec.oseq = nextOwnId_++;
            {
                // As in Send, the id must be known before its frame can be answered.
                std::lock_guard<std::mutex> guard(lock_);
                ownRequests_[spec.oseq] = false;
            }
            if (!EncodeFrame(spec, content, frame, error))
                return Fail(error);
            chunk += frame;
        }
        if (!WriteNow(chunk, error))
            return Fail(error);
        sent += inChunk;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    lastBurst_ = sent;
    Print("-> burst " + SortType(message.sort, message.type) + ": " + std::to_string(sent) + " frames in " +
          std::to_string(took) + " ms");
    return true;
}

// The bytes aren't looked into, so an oseq inside them isn't recorded, and Check reports a
// response to it unless Send or Burst used the same id.
bool FakeDesktopClient::SendRaw(const std::string& bytes) {
    return WriteShaped(bytes, "raw " + std::to_string(bytes.size()) + " bytes " + ToHex(bytes));
}

// A pause of 0 or more is what marks a split as wanted, with -1 meaning none, so a negative pause
// is raised to 0.
void FakeDesktopClient::SplitNext(size_t at, int pauseMs) {
    splitAt_ = at;
    splitPauseMs_ = std::max(0, pauseMs);
}

// After CoalesceNext(3) the next two frames are just stored, and the third triggers a single write
// of all three.
void FakeDesktopClient::CoalesceNext(int count) {
    coalesce_ = std::max(0, count);
}

bool FakeDesktopClient::WriteShaped(const std::string& bytes, const std::string& line) {
    // Coalescing goes before splitting, and a requested split stays armed meanwhile. For a frame
    // held back, true means stored, not written. The reader thread doesn't come through here, so
    // these fields have no lock and the sending methods need a single calling thread.
    if (coalesce_ > 0) {
        coalesced_ += bytes;
        coalescedLines_.push_back(line);
        if (--coalesce_ > 0)
            return true;
        std::string all;
        // Swapping empties the stores before the write, so a failed write leaves no old bytes to
        // slip into a later group.
        all.swap(coalesced_);
        std::vector<std::string> lines;
        lines.swap(coalescedLines_);
        std::string error;
        if (!WriteNow(all, error))
            return Fail(error);
        for (const std::string& l : lines)
            Print("-> " + l + " (coalesced)");
        return true;
    }
    if (splitPauseMs_ >= 0) {
        const int pause = splitPauseMs_;
        // A split point beyond the end is pulled back to the size; the first piece is then the
        // whole frame and the second is empty.
        const size_t at = std::min(splitAt_, bytes.size());
        splitPauseMs_ = -1;
        // The pause keeps the write lock: no other frame may come between
        // the two pieces.
        std::lock_guard<std::mutex> guard(writeLock_);
        std::string error;
        if (!WriteAll(bytes.data(), at, error))
            return Fail(error);
        Print("-> first " + std::to_string(at) + " of " + std::to_string(bytes.size()) + " bytes");
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (!WriteAll(bytes.data() + at, bytes.size() - at, error))
            return Fail(error);
        Print("-> " + line);
        return true;
    }
    std::string error;
    {
        std::lock_guard<std::mutex> guard(writeLock_);
        // Taken once the lock is held and just before the first byte, so time spent waiting for
        // another writer isn't counted. Split, coalesced and burst writes leave it unchanged.
        lastSendWriteAt_ = Clock::now();
        if (!WriteAll(bytes.data(), bytes.size(), error))
            return Fail(error);
    }
    Print("-> " + line);
    return true;
}

std::chrono::steady_clock::time_point FakeDesktopClient::LastSendWriteAt() const {
    std::lock_guard<std::mutex> guard(writeLock_);
    return lastSendWriteAt_;
}

// Takes writeLock_ itself, so a caller must not hold it. The reader thread uses this too, which
// keeps its replies from landing inside another frame.
bool FakeDesktopClient::WriteNow(const std::string& bytes, std::string& error) {
    std::lock_guard<std::mutex> guard(writeLock_);
    return WriteAll(bytes.data(), bytes.size(), error);
}

// Requires writeLock_.
bool FakeDesktopClient::WriteAll(const char* data, size_t size, std::string& error) {
    if (writeFd_ < 0)
        return Report(error, "not connected (" + pushName_ + " closed)");
    // The deadline covers the whole call and isn't moved when some bytes get through. It counts
    // only when poll finds the FIFO still full. After a failure part of the data may already be
    // sent, which is why the error gives the number written.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
    size_t done = 0;
    while (done < size) {
        const ssize_t count = write(writeFd_, data + done, size - done);
        if (count >= 0) {
            done += static_cast<size_t>(count);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Report(error, Errno("write " + pushName_));
        // The FIFO is full: wait until the overlay takes bytes.
        pollfd fd = {writeFd_, POLLOUT, 0};
        const int ready = poll(&fd, 1, MillisUntil(deadline));
        if (ready == 0 && Clock::now() >= deadline)
            return Report(error, "the overlay took no bytes from " + pushName_ + " for " +
                                     std::to_string(kWriteTimeoutMs) + " ms (" + std::to_string(done) +
                                     " of " + std::to_string(size) + " written)");
        if (ready < 0 && errno != EINTR)
            return Report(error, Errno("poll " + pushName_));
    }
    return true;
}

bool FakeDesktopClient::Expect(uint32_t sort, uint32_t type, int timeoutMs, Frame& out) {
    std::unique_lock<std::mutex> guard(lock_);
    const auto key = std::make_pair(sort, type);
    auto find = [&]() -> const Frame* {
        // taken_ counts the frames of this pair already handed out, so that many matches are
        // skipped. With two 6,4 frames stored, the first call returns the first and the second
        // call the second, while other pairs are unaffected.
        size_t skip = taken_[key];
        for (const Frame& frame : received_) {
            if (frame.Sort() == sort && frame.Type() == type) {
                if (skip == 0)
                    return &frame;
                --skip;
            }
        }
        return nullptr;
    };
    const Frame* found = nullptr;
    // The wait releases lock_ so the reader can store frames. The search runs before closed_ is
    // looked at, so a frame that came before the close is still found.
    changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        found = find();
        return found != nullptr || closed_;
    });
    if (found == nullptr)
        found = find();
    if (found != nullptr) {
        ++taken_[key];
        // Copied while lock_ is held, because found points into received_ and a later push_back
        // may move its elements.
        out = *found;
        return true;
    }
    lastError_ =
        "no " + SortType(sort, type) + " frame" +
        (closed_ ? " before the overlay closed its end" : " within " + std::to_string(timeoutMs) + " ms");
    return false;
}

// closed_ stays set until the next WaitForOverlay, so this returns at once if the overlay has
// already gone.
bool FakeDesktopClient::WaitClosed(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return closed_; }))
        return true;
    lastError_ = "the overlay did not close its end within " + std::to_string(timeoutMs) + " ms";
    return false;
}

// Includes the frames that Expect has handed out, since they stay in the list.
std::vector<Frame> FakeDesktopClient::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<std::string> FakeDesktopClient::Problems() const {
    std::lock_guard<std::mutex> guard(lock_);
    return problems_;
}

// problemsTaken_ remembers how far earlier calls got: after 3 problems were taken and 2 more came,
// just those 2 are returned. Problems still gives the full list.
std::vector<std::string> FakeDesktopClient::TakeNewProblems() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> fresh(problems_.begin() + static_cast<std::ptrdiff_t>(problemsTaken_),
                                   problems_.end());
    problemsTaken_ = problems_.size();
    return fresh;
}

bool FakeDesktopClient::SetPushPipeSize(int bytes) {
    std::lock_guard<std::mutex> guard(writeLock_);
    if (writeFd_ < 0)
        return Fail("not connected (" + pushName_ + " closed)");
    // The kernel may round the size up and returns the real one, so a larger result is a success;
    // with 4096-byte pages, 5000 becomes 8192. An error returns -1, which is below a positive
    // request.
    const int size = fcntl(writeFd_, F_SETPIPE_SZ, bytes);
    if (size < bytes)
        return Fail(Errno("F_SETPIPE_SZ " + std::to_string(bytes) + " on " + pushName_));
    Print("-> pipe-size " + std::to_string(size));
    return true;
}

// Waits for writeLock_, so the descriptor can't disappear under a running write. Later writes then
// fail as "not connected", while reading goes on.
void FakeDesktopClient::ClosePush() {
    std::lock_guard<std::mutex> guard(writeLock_);
    if (writeFd_ >= 0)
        close(writeFd_);
    writeFd_ = -1;
}

void FakeDesktopClient::ClosePull() {
    if (reader_.joinable()) {
        // The flag is set before the wake-up; the other way round the reader could wake, find
        // nothing to do and sleep again. The join comes before the closes because the reader still
        // uses these descriptors. It also means this must not run on the reader thread.
        stopping_ = true;
        Wake();
        reader_.join();
    }
    for (int& fd : wake_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (readFd_ >= 0)
        close(readFd_);
    readFd_ = -1;
}

// The reader is ended first because it also writes replies to the push end.
void FakeDesktopClient::Close() {
    ClosePull();
    ClosePush();
}

// The byte's value has no meaning. A full pipe needs no retry, since the bytes already in it will
// wake the reader.
void FakeDesktopClient::Wake() {
    const char byte = 1;
    if (wake_[1] >= 0)
        while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
        }
}

void FakeDesktopClient::ReaderLoop() {
    // Holds the unfinished end of the stream from one read to the next.
    std::string in;
    std::vector<char> chunk(kReadChunk);
    // Turns false after the end of the stream or a read error. The loop keeps running so that
    // delayed replies still go out until stopping_ is set.
    bool reading = true;
    while (!stopping_) {
        // Delayed replies that are due, and the time to the next one.
        std::vector<Pending> due;
        // -1 lets poll wait without limit; a pending reply lowers it to the time left until the
        // earliest one is due.
        int timeout = -1;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto now = Clock::now();
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->due <= now) {
                    due.push_back(*it);
                    it = pending_.erase(it);
                } else {
                    const int left = MillisUntil(it->due);
                    timeout = timeout < 0 ? left : std::min(timeout, left);
                    ++it;
                }
            }
        }
        // Written after lock_ is released, because a write can wait for seconds on a full FIFO and
        // Expect needs the lock meanwhile.
        for (const Pending& p : due) {
            std::string error;
            if (WriteNow(p.bytes, error))
                Print("-> " + p.line + " (delayed)");
            else
                Problem("delayed reply not written: " + error);
        }
        // The writes took time, so other replies may be due by now; pending_ is looked at again
        // before sleeping.
        if (!due.empty())
            continue;

        // poll ignores a negative descriptor. Without that, a closed FIFO would keep reporting a
        // hang-up and the loop would spin.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {reading ? readFd_ : -1, POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0) {
            if (errno == EINTR)
                continue;
            Problem(Errno("poll"));
            break;
        }
        // All waiting bytes are drained, or the next poll would return at once.
        if (fds[0].revents) {
            char drain[64];
            while (read(wake_[0], drain, sizeof(drain)) > 0) {
            }
        }
        if (!reading || fds[1].revents == 0)
            continue;
        const ssize_t count = read(readFd_, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            Problem(Errno("read " + pullName_));
            reading = false;
            continue;
        }
        if (count == 0) {
            if (!in.empty())
                Problem("the overlay closed its end after " + std::to_string(in.size()) +
                        " bytes of an unfinished frame: " + ToHex(in));
            {
                std::lock_guard<std::mutex> guard(lock_);
                closed_ = true;
            }
            changed_.notify_all();
            Print("<- closed by the overlay");
            reading = false;
            continue;
        }
        // After a bad frame the bytes are still read and thrown away, so the overlay doesn't block
        // on a full FIFO and its close is still noticed.
        if (broken_)
            continue;  // nothing after a bad frame can be found again
        // Frames cut from the same read share this time.
        const Clock::time_point readAt = Clock::now();
        in.append(chunk.data(), static_cast<size_t>(count));
        // One read can hold several frames and part of another. With two and a half frames, the
        // loop handles two, and the erase below leaves the half at the front for the next read.
        size_t offset = 0;
        while (offset < in.size()) {
            zub::protocols::pb::Header header;
            std::string content;
            size_t used = 0;
            std::string error;
            const Cut cut = CutFrame(in.data() + offset, in.size() - offset, header, content, used, error);
            if (cut == Cut::NeedMore)
                break;
            if (cut == Cut::Bad) {
                Problem(error + "; the rest of the stream is dropped");
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    broken_ = true;
                }
                // Skipping to the end empties the buffer, so the close isn't reported as an
                // unfinished frame as well.
                offset = in.size();
                break;
            }
            offset += used;
            HandleFrame(std::move(header), std::move(content), readAt);
        }
        in.erase(0, offset);
    }
}

void FakeDesktopClient::HandleFrame(zub::protocols::pb::Header header, std::string content,
                                    Clock::time_point readAt) {
    Frame frame;
    frame.readAt = readAt;
    frame.arrivalMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - connectedAt_).count();
    frame.kind = Classify(header);
    frame.header = std::move(header);
    frame.content = std::move(content);
    frame.fields = HeaderFields(frame.header);
    // Check appends the content's fields and sets the resend mark, so it has to run before the
    // line is built.
    Check(frame);
    frame.line = std::string(KindName(frame.kind)) + " " + SortType(frame.Sort(), frame.Type()) +
                 Join(frame.fields) + (frame.resend ? " (resend)" : "");
    Reply policy;
    bool answer = false;
    {
        // The policy is copied under the lock because the caller's thread may change it while the
        // answer is being written. A request without oseq gets no answer, as there is no id to
        // echo; a resend is answered again.
        std::lock_guard<std::mutex> guard(lock_);
        auto it = policies_.find({frame.Sort(), frame.Type()});
        if (frame.kind == Kind::Request && frame.header.has_oseq() && it != policies_.end()) {
            policy = it->second;
            answer = !policy.silent;
        }
    }
    Print("<- " + frame.line);
    // A standing answer goes out before the frame is seen by a waiter, so a
    // script's next step comes after it.
    if (answer)
        AnswerWith(frame, policy);
    {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(frame);
    }
    changed_.notify_all();
}

// Runs on the reader thread, where no caller could receive an error, so failures are recorded as
// problems.
void FakeDesktopClient::AnswerWith(const Frame& frame, const Reply& policy) {
    std::string bytes;
    std::string line;
    std::string error;
    if (!BuildReply(frame, policy, bytes, line, error)) {
        Problem("standing reply not built: " + error);
        return;
    }
    const int copies = policy.duplicate ? 2 : 1;
    for (int i = 0; i < copies; ++i) {
        if (policy.delayMs > 0) {
            // No wake-up is needed: the reader itself is here and goes through pending_ again
            // before it next polls.
            std::lock_guard<std::mutex> guard(lock_);
            pending_.push_back({Clock::now() + std::chrono::milliseconds(policy.delayMs), bytes, line});
        } else if (WriteNow(bytes, error)) {
            Print("-> " + line);
        } else {
            Problem("standing reply not written: " + error);
        }
    }
}

void FakeDesktopClient::Check(Frame& frame) {
    const zub::protocols::pb::Header& h = frame.header;
    const std::string where = SortType(h.sort(), h.type());
    const std::string bytes = ToHex(h.SerializePartialAsString());
    // Findings are collected and reported at the end, because Problem takes lock_ and some cases
    // below already hold it.
    std::vector<std::string> found;
    if (h.has_size() && h.size() == 0)
        found.push_back(where + ": size 0 written (only content has a size): header " + bytes);

    const Codec* codec = nullptr;
    switch (frame.kind) {
        case Kind::Response: {
            if (h.has_oseq())
                found.push_back(where + ": a response with oseq: header " + bytes);
            if (h.has_code() && h.code() == zub::protocols::pb::Header::OK)
                found.push_back(where + ": code 200 written on a response: header " + bytes);
            // The map's value says whether the request has been answered, so the first response
            // sets it and another one is reported as a second response.
            std::lock_guard<std::mutex> guard(lock_);
            auto it = ownRequests_.find(h.rseq());
            if (it == ownRequests_.end())
                found.push_back(where + ": response to rseq " + std::to_string(h.rseq()) +
                                ", which is no request of ours: header " + bytes);
            else if (it->second)
                found.push_back(where + ": second response to rseq " + std::to_string(h.rseq()));
            else
                it->second = true;
            // An empty response is accepted without decoding; for requests and notifications even
            // empty content is decoded, so missing required fields come to light.
            if (!frame.content.empty())
                codec = FindCodec(h.sort(), h.type(), true);
            break;
        }
        case Kind::Request: {
            std::lock_guard<std::mutex> guard(lock_);
            const auto key = std::make_pair(std::make_pair(h.sort(), h.type()), frame.content);
            // A new id must be the last one plus 1. After 3, id 4 is accepted, an earlier id with
            // the same pair and content counts as a resend, and 6 is reported. A reported id
            // doesn't move lastRequestId_, so 4 is still expected next.
            if (!h.has_oseq() || h.oseq() == 0) {
                found.push_back(where + ": a request without an id: header " + bytes);
            } else if (h.oseq() == lastRequestId_ + 1) {
                requests_[h.oseq()] = key;
                lastRequestId_ = h.oseq();
            } else if (requests_.count(h.oseq()) != 0) {
                if (requests_[h.oseq()] == key)
                    frame.resend = true;
                else
                    found.push_back(where + ": oseq " + std::to_string(h.oseq()) +
                                    " repeated with another message: header " + bytes + " content " +
                                    ToHex(frame.content));
            } else {
                found.push_back(where + ": oseq " + std::to_string(h.oseq()) + " out of order (expected " +
                                std::to_string(lastRequestId_ + 1) + " or a resend): header " + bytes);
            }
            codec = FindCodec(h.sort(), h.type(), false);
            break;
        }
        case Kind::Notification:
            if (h.has_oseq())
                found.push_back(where + ": a notification with oseq: header " + bytes);
            codec = FindCodec(h.sort(), h.type(), false);
            break;
        case Kind::Message:
            found.push_back(where + ": not a message the overlay sends: header " + bytes + " content " +
                            ToHex(frame.content));
            break;
    }
    if (codec != nullptr) {
        // A frame that can't be decoded is reported but still stored, so Expect can return it.
        std::string error;
        if (!DecodeContent(*codec, frame.content, frame.fields, error))
            found.push_back(where + ": " + error);
    } else if (frame.kind == Kind::Response && !frame.content.empty()) {
        frame.fields.emplace_back("body", ToHex(frame.content));
    }
    for (const std::string& problem : found)
        Problem(problem);
}

// The caller must not hold lock_, which is a plain mutex. It is released before Print so that a
// slow printer doesn't keep others waiting for it.
void FakeDesktopClient::Problem(const std::string& text) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        problems_.push_back(text);
    }
    Print("!! " + text);
}

void FakeDesktopClient::Print(const std::string& line) {
    // The printer runs under this lock, on the caller's or the reader's thread, so lines don't
    // mix. It must not call back into anything that prints or sets the printer, as that would
    // deadlock.
    std::lock_guard<std::mutex> guard(printLock_);
    if (printer_)
        printer_(line);
}

// Keeps the text for the caller and returns false, so a failing method can end with it. Unlike
// Problem, it adds nothing to the list of findings about the overlay.
bool FakeDesktopClient::Fail(const std::string& error) {
    lastError_ = error;
    return false;
}

}  // namespace fakeclient
