// The simulated game side of the game pipe, on raw POSIX with its own wire
// code (Wire.h). It opens the overlay's FIFOs in the game's order (".push"
// for reading first, ".pull" for writing second), reads the overlay's
// messages continuously on a thread of its own (a frame write blocks the
// overlay until it has been taken) and sends the game's messages.
//
// The sending, waiting and closing calls belong to one caller thread; the
// accessors may be called from any thread. Every wait has a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/fake-game/Wire.h"

namespace fakegame {

// "/tmp/Morvia-<pid>-Overlay-Game"
std::string PipeBaseName(uint32_t pid);

class FakeGame {
public:
    // Receives one line per message sent ("-> ..."), received ("<- ...") and
    // per problem ("!! ..."), from the caller's thread and the reader thread
    // (never both at once).
    using Printer = std::function<void(const std::string&)>;

    explicit FakeGame(uint32_t pid);
    ~FakeGame();  // closes both ends
    FakeGame(const FakeGame&) = delete;
    FakeGame& operator=(const FakeGame&) = delete;

    // Set before Connect.
    void SetPrinter(Printer printer);

    const std::string& PullName() const { return pullName_; }  // game -> overlay
    const std::string& PushName() const { return pushName_; }  // overlay -> game

    // Removes FIFOs left by an earlier run (call before the overlay creates its own).
    void RemoveStaleFifos();
    // Waits up to timeoutMs for the overlay's FIFOs, then opens them.
    bool Connect(int timeoutMs);

    // Each message goes out with one write (the loop only continues a write
    // that a signal cut short). False when the overlay's end is closed.
    bool Send(const Message& message);
    bool SendRaw(const std::vector<uint8_t>& bytes);
    // Writes bytes[0..splitAt) and, after pauseMs, the rest.
    bool SendSplit(const std::vector<uint8_t>& bytes, size_t splitAt, int pauseMs);

    // Waits for a message of the type not yet taken by an earlier wait, and
    // takes it. False on time-out, or when the overlay closed its end first.
    bool WaitFor(uint32_t type, int timeoutMs);
    // Waits until the overlay has closed its end of ".push".
    bool WaitClosed(int timeoutMs);

    // The messages received so far (frames without their pixels), oldest
    // first; at most the last 4096.
    std::vector<Message> Received() const;
    size_t CountOf(uint32_t type) const;
    bool LastFrame(Message& frame) const;  // with pixels
    // Writes the last frame as a binary PPM (RGB).
    bool SaveLastFrame(const std::string& path, std::string& error) const;
    std::vector<std::string> Problems() const;

    void CloseWriteEnd();  // ".pull": the overlay's reads find the end
    void CloseReadEnd();   // ".push": the overlay's writes fail
    void Close();

    // Why the last failing call of the caller's thread failed.
    const std::string& LastError() const { return lastError_; }

private:
    struct Bytes;

    void ReaderLoop();
    void Handle(Bytes& in, size_t total);
    void Problem(const std::string& text);
    void Print(const std::string& line);
    bool WriteAll(const uint8_t* data, size_t size);
    bool Fail(const std::string& error);

    std::string pullName_;
    std::string pushName_;
    int readFd_ = -1;
    int writeFd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::string lastError_;

    std::mutex printLock_;
    Printer printer_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Message> received_;
    std::map<uint32_t, size_t> counts_;
    std::map<uint32_t, size_t> taken_;
    std::vector<uint8_t> lastFrame_;  // the whole message, header included
    Message lastFrameHeader_;
    bool haveFrame_ = false;
    bool closed_ = false;
    std::vector<std::string> problems_;
};

}  // namespace fakegame
