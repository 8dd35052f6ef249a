/*
 * Plays the game's end of two FIFOs shared with an overlay process, writing messages to ".pull"
 * and taking the overlay's messages from ".push". Connect opens both and starts a reader thread,
 * which cuts the incoming bytes into messages, stores and counts them by type and wakes waiting
 * calls. The caller's thread sends and waits; the two threads meet in the state under lock_, while
 * printLock_ guards only the printer. Closing joins the reader before its descriptors go away, and
 * Connect begins with such a close, so one instance can connect again.
 */
#include "tools/fake-game/FakeGame.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace fakegame {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxKept = 4096;
constexpr size_t kReadChunk = 65536;

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// lstat does not follow a symbolic link, so a link to a FIFO does not count. This agrees with
// O_NOFOLLOW in Connect, where opening such a link would fail.
bool IsFifo(const std::string& path, struct stat& st) {
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool OverlayToGame(uint32_t type) {
    return type == kFrame || type == kRenderActive || type == kInputActive || type == kInit ||
           type == kTakeScreenshot || type == kNotificationPosition || type == kCursorChanged;
}

}  // namespace

// data only ever grows while it is being filled, so data.size() says nothing about how much has
// arrived; size does, and it must never exceed data.size().
struct FakeGame::Bytes {
    std::vector<uint8_t> data;  // capacity; the first `size` bytes are held
    size_t size = 0;

    // Needs n <= size. The ranges can overlap, hence memmove: with 100 bytes held and n = 60, the
    // last 40 move to the front and size becomes 40.
    void DropFront(size_t n) {
        std::memmove(data.data(), data.data() + n, size - n);
        size -= n;
    }
};

std::string PipeBaseName(uint32_t pid) {
    return "/tmp/Morvia-" + std::to_string(pid) + "-Overlay-Game";
}

FakeGame::FakeGame(uint32_t pid)
    : pullName_(PipeBaseName(pid) + ".pull"), pushName_(PipeBaseName(pid) + ".push") {
    // A closed overlay end must make writes fail, not end the process.
    signal(SIGPIPE, SIG_IGN);
}

// The reader must be joined before reader_ is destroyed, since destroying a joinable std::thread
// ends the process.
FakeGame::~FakeGame() {
    Close();
}

void FakeGame::SetPrinter(Printer printer) {
    std::lock_guard<std::mutex> guard(printLock_);
    printer_ = std::move(printer);
}

void FakeGame::RemoveStaleFifos() {
    unlink(pullName_.c_str());
    unlink(pushName_.c_str());
}

// The counts, the takes and the last frame survive a reconnect; only closed_ is reset.
bool FakeGame::Connect(int timeoutMs) {
    Close();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Left set from an earlier connection, this would make the waits return at once.
        closed_ = false;
    }
    // One deadline covers both the wait for the FIFOs and the attempts to open them, so the
    // time-out is not spent twice.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    struct stat pushStat;
    struct stat pullStat;
    while (!IsFifo(pushName_, pushStat) || !IsFifo(pullName_, pullStat)) {
        if (Clock::now() >= deadline)
            return Fail("no FIFOs at " + pushName_ + " and " + pullName_ + " within " +
                        std::to_string(timeoutMs) + " ms");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // ".push" for reading first: this releases the overlay's blocking open.
    // ".pull" for writing second, without blocking, retried until the
    // overlay has opened it for reading. A ".push" removed meanwhile (a stale
    // one from an earlier run being replaced) is opened again.
    for (;;) {
        if (readFd_ < 0) {
            readFd_ = open(pushName_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (readFd_ < 0)
                return Fail(Errno("open " + pushName_));
        }
        // Opening a FIFO for writing without blocking fails with ENXIO as long as nobody has it
        // open for reading. That is the one error worth another try; the others end the attempt.
        writeFd_ = open(pullName_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (writeFd_ >= 0)
            break;
        if (errno != ENXIO) {
            // The text is built before Close, whose system calls may change errno.
            const std::string error = Errno("open " + pullName_);
            Close();
            return Fail(error);
        }
        if (Clock::now() >= deadline) {
            Close();
            return Fail("the overlay did not open " + pullName_ + " within " + std::to_string(timeoutMs) +
                        " ms");
        }
        // Removed since we opened it: the overlay is replacing a stale one.
        struct stat opened;
        // A link count of 0 means the name is gone while our descriptor still holds the old FIFO,
        // where nothing from the overlay's new one would arrive. If no new FIFO appears before the
        // deadline, the open at the top of the loop fails and reports it.
        if (fstat(readFd_, &opened) == 0 && opened.st_nlink == 0) {
            close(readFd_);
            readFd_ = -1;
            while (!IsFifo(pushName_, pushStat) && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // O_NONBLOCK was needed for the open only. With it cleared, a write waits for room in the
    // pipe, so WriteAll has no EAGAIN to handle. The read end stays non-blocking, which ReaderLoop
    // relies on.
    fcntl(writeFd_, F_SETFL, fcntl(writeFd_, F_GETFL) & ~O_NONBLOCK);
    // The stop pipe must exist before the thread starts, because the reader polls it together with
    // the FIFO.
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        const std::string error = Errno("pipe");
        Close();
        return Fail(error);
    }
    reader_ = std::thread([this] { ReaderLoop(); });
    // Cuts off the five characters of ".push": for pid 42 this prints
    // "/tmp/Morvia-42-Overlay-Game".
    Print("== connected to " + pushName_.substr(0, pushName_.size() - 5));
    return true;
}

// A message that cannot be encoded fails before anything is written, so the stream stays intact.
// The "->" line follows the write, so the reader may print a quick answer first.
bool FakeGame::Send(const Message& message) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!Encode(message, bytes, error))
        return Fail(error);
    if (!WriteAll(bytes.data(), bytes.size()))
        return false;
    Print("-> " + Describe(message));
    return true;
}

bool FakeGame::SendRaw(const std::vector<uint8_t>& bytes) {
    if (!WriteAll(bytes.data(), bytes.size()))
        return false;
    Print("-> raw " + std::to_string(bytes.size()) + " bytes");
    return true;
}

bool FakeGame::SendSplit(const std::vector<uint8_t>& bytes, size_t splitAt, int pauseMs) {
    // A split point past the end is clamped: 10 bytes split at 50 go out as 10 and then 0, and
    // WriteAll makes no write call for the empty part.
    splitAt = std::min(splitAt, bytes.size());
    if (!WriteAll(bytes.data(), splitAt))
        return false;
    Print("-> first " + std::to_string(splitAt) + " of " + std::to_string(bytes.size()) + " bytes");
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (!WriteAll(bytes.data() + splitAt, bytes.size() - splitAt))
        return false;
    Print("-> last " + std::to_string(bytes.size() - splitAt) + " bytes");
    return true;
}

// The reader raises counts_ and this call raises taken_; the difference is what no wait has taken
// yet. With 3 arrived and 1 taken, two calls return at once and the third blocks. A message that
// came before the call therefore counts too.
bool FakeGame::WaitFor(uint32_t type, int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool arrived = changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                           [&] { return counts_[type] > taken_[type] || closed_; });
    // Tested again because the wait also ends on closed_. A message that arrived before the end is
    // still handed out first.
    if (arrived && counts_[type] > taken_[type]) {
        ++taken_[type];
        return true;
    }
    lastError_ =
        std::string("no ") + TypeName(type) + " message" +
        (closed_ ? " before the overlay closed its end" : " within " + std::to_string(timeoutMs) + " ms");
    return false;
}

bool FakeGame::WaitClosed(int timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return closed_; }))
        return true;
    lastError_ = "the overlay did not close its end within " + std::to_string(timeoutMs) + " ms";
    return false;
}

std::vector<Message> FakeGame::Received() const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::vector<Message>(received_.begin(), received_.end());
}

// Counts since construction, including messages already dropped from received_.
size_t FakeGame::CountOf(uint32_t type) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = counts_.find(type);
    return it == counts_.end() ? 0 : it->second;
}

bool FakeGame::LastFrame(Message& frame) const {
    std::lock_guard<std::mutex> guard(lock_);
    if (!haveFrame_)
        return false;
    frame = lastFrameHeader_;
    // The size comes from the header, not from lastFrame_.size(), because Handle may swap in a
    // buffer longer than the message. At 4 bytes a pixel, 800 x 600 gives 1920000 bytes.
    const size_t bytes = static_cast<size_t>(frame.frameWidth) * frame.frameHeight * 4;
    frame.pixels.assign(lastFrame_.begin() + kFrameHeaderSize, lastFrame_.begin() + kFrameHeaderSize + bytes);
    return true;
}

bool FakeGame::SaveLastFrame(const std::string& path, std::string& error) const {
    Message frame;
    // Works on a copy, so lock_ is not held during the file output and the reader can go on taking
    // messages.
    if (!LastFrame(frame)) {
        error = "no frame received yet";
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    out << "P6\n" << frame.frameWidth << " " << frame.frameHeight << "\n255\n";
    std::vector<uint8_t> rgb(frame.pixels.size() / 4 * 3);
    // Reverses the order of the first three bytes of each pixel and drops the fourth: 10 20 30 255
    // is written as 30 20 10.
    for (size_t i = 0, o = 0; i + 3 < frame.pixels.size(); i += 4, o += 3) {
        rgb[o] = frame.pixels[i + 2];
        rgb[o + 1] = frame.pixels[i + 1];
        rgb[o + 2] = frame.pixels[i];
    }
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

std::vector<std::string> FakeGame::Problems() const {
    std::lock_guard<std::mutex> guard(lock_);
    return problems_;
}

void FakeGame::CloseWriteEnd() {
    if (writeFd_ >= 0)
        close(writeFd_);
    // The -1 makes a second call harmless and lets later sends fail with "not connected".
    writeFd_ = -1;
}

// The order matters: the byte in the stop pipe wakes the reader from its poll, the join waits
// until it has left the loop, and only then are its descriptors closed. A reader that has already
// ended still has to be joined.
void FakeGame::CloseReadEnd() {
    if (reader_.joinable()) {
        const char stop = 1;
        while (write(stop_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        reader_.join();
    }
    for (int& fd : stop_) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
    if (readFd_ >= 0)
        close(readFd_);
    readFd_ = -1;
}

void FakeGame::Close() {
    CloseWriteEnd();
    CloseReadEnd();
}

// Repeats after a partial write or a signal, and blocks while the pipe is full. With the overlay's
// end closed, write returns an error here because the constructor ignores SIGPIPE.
bool FakeGame::WriteAll(const uint8_t* data, size_t size) {
    if (writeFd_ < 0)
        return Fail("not connected (write end closed)");
    size_t done = 0;
    while (done < size) {
        const ssize_t count = write(writeFd_, data + done, size - done);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return Fail(Errno("write " + pullName_));
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

// lastError_ has no lock, so this is for the caller's thread only; the reader reports through
// Problem.
bool FakeGame::Fail(const std::string& error) {
    lastError_ = error;
    return false;
}

// The printer runs with printLock_ held, so it must not call anything that prints, such as Send.
void FakeGame::Print(const std::string& line) {
    std::lock_guard<std::mutex> guard(printLock_);
    if (printer_)
        printer_(line);
}

void FakeGame::Problem(const std::string& text) {
    {
        // lock_ is released before Print, so a printer may call the accessors without a deadlock.
        std::lock_guard<std::mutex> guard(lock_);
        problems_.push_back(text);
    }
    Print("!! " + text);
}

// Each round asks MessageSize about the bytes held. A complete message goes to Handle and the loop
// looks at the remainder before reading again; otherwise it waits for more input or for the stop
// byte.
void FakeGame::ReaderLoop() {
    Bytes in;
    for (;;) {
        size_t total = 0;
        std::string error;
        const Decoded sized = MessageSize(in.data.data(), in.size, total, error);
        if (sized == Decoded::Bad) {
            // No length on the wire: what follows cannot be found. Drop what
            // has arrived and go on with whatever comes next.
            size_t dropped = in.size;
            in.size = 0;
            uint8_t scratch[4096];
            ssize_t count;
            // The loop ends because the descriptor is non-blocking: an empty pipe gives -1, a
            // closed one 0.
            while ((count = read(readFd_, scratch, sizeof(scratch))) > 0)
                dropped += static_cast<size_t>(count);
            Problem(error + "; dropped " + std::to_string(dropped) + " bytes");
            if (count == 0)
                continue;  // the end: the next read reports it
        } else if (sized == Decoded::Ok && in.size >= total) {
            Handle(in, total);
            continue;
        }

        // A frame is read up to its end only, so its bytes can be kept without
        // a copy; smaller messages are read in chunks.
        const bool frame = sized == Decoded::Ok && in.data[0] == kFrame && in.data[1] == 0 &&
                           in.data[2] == 0 && in.data[3] == 0;
        // A frame of 1000000 bytes with 65536 held asks for the missing 934464. Another message,
        // or one of still unknown size, asks for at least 65536 and may bring in the start of the
        // next.
        size_t want = sized == Decoded::Ok ? total - in.size : 0;
        if (!frame)
            want = std::max(want, kReadChunk);
        if (in.data.size() < in.size + want)
            in.data.resize(in.size + want);

        pollfd fds[2] = {{readFd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Problem(Errno("poll"));
            break;
        }
        // Checked before reading, so that a steady flow of messages cannot delay closing.
        if (fds[1].revents)
            break;
        const ssize_t count = read(readFd_, in.data.data() + in.size, want);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            Problem(Errno("read " + pushName_));
            break;
        }
        if (count == 0) {
            if (in.size > 0)
                Problem("the overlay closed its end after " + std::to_string(in.size) +
                        " bytes of an unfinished message");
            {
                std::lock_guard<std::mutex> guard(lock_);
                // Set under lock_ and then announced, so that neither WaitFor nor WaitClosed can
                // miss it.
                closed_ = true;
            }
            changed_.notify_all();
            Print("<- closed by the overlay");
            break;
        }
        in.size += static_cast<size_t>(count);
    }
}

// Needs at least total bytes in the buffer and removes exactly those. A frame is stored before its
// count goes up, so after a successful wait for a frame LastFrame has one to return.
void FakeGame::Handle(Bytes& in, size_t total) {
    Message message;
    std::string error;
    size_t frames = 0;
    // The type is sent lowest byte first: 5 0 0 0 is 5. The top byte is cast before the shift, as
    // shifting it into the sign bit of an int would overflow.
    const uint32_t type =
        in.data[0] | in.data[1] << 8 | in.data[2] << 16 | static_cast<uint32_t>(in.data[3]) << 24;
    bool unsetHeader = false;
    if (type == kFrame) {
        DecodeFrameHeader(in.data.data(), total, message);
        // The overlay sends no dirty rectangles and zeroes their slots.
        unsetHeader = std::any_of(in.data.begin() + 12, in.data.begin() + kFrameHeaderSize,
                                  [](uint8_t byte) { return byte != 0; });
        std::lock_guard<std::mutex> guard(lock_);
        // With nothing behind the frame, the buffers trade places and no pixels are copied; the
        // old frame's buffer takes the next input. Otherwise the bytes that follow belong to the
        // next message and must stay.
        if (in.size == total) {
            lastFrame_.swap(in.data);
            in.size = 0;
        } else {
            lastFrame_.assign(in.data.begin(), in.data.begin() + static_cast<std::ptrdiff_t>(total));
            in.DropFront(total);
        }
        lastFrameHeader_ = message;
        haveFrame_ = true;
        // The count itself is raised further down, so the third frame finds 2 here and prints as
        // "#3". Other types keep 0 and print no number.
        frames = counts_[kFrame] + 1;
    } else {
        size_t used = 0;
        Decode(in.data.data(), in.size, message, used, error);
        in.DropFront(total);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(message);
        if (received_.size() > kMaxKept)
            received_.pop_front();
        ++counts_[type];
    }
    changed_.notify_all();
    Print("<- " + Describe(message) + (frames ? " #" + std::to_string(frames) : std::string()));
    if (unsetHeader)
        Problem("frame header: bytes 12-175 not zero");
    // Such a message is reported but has still been recorded and counted.
    if (!OverlayToGame(type))
        Problem(std::string("the overlay sent a game-side type: ") + TypeName(type));
}

}  // namespace fakegame
