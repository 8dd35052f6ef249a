// The simulated desktop client: the communication-service end of the
// desktop-client FIFO pair, on raw POSIX with its own ZubPb framing
// (Wire.h). It creates ".pull" and ".push" (0660, as the real service does),
// opens ".pull" for reading and then ".push" for writing, never takes the
// lock, and reads the overlay's frames continuously on a thread of its own,
// which also sends the standing answers (policies) and the delayed replies.
//
// Every frame from the overlay is recorded and checked: requests carry ids
// 1, 2, 3, ... in order (a resend repeats an id with the same content),
// notifications carry none, `size` only with content, no code 200 on a
// response, a response answers one of our requests, and the content parses
// as its message. What fails a check is kept as a problem with its bytes.
//
// The sending, waiting and closing calls belong to one caller thread; the
// accessors may be called from any thread. Every wait has a time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/fake-desktop-client/Wire.h"

namespace fakeclient {

// "/tmp/Morvia-<pid>-CommunicationService-Overlay"
std::string PipeBaseName(uint32_t pid);

// One frame from the overlay.
struct Frame {
    int64_t arrivalMs = 0;  // since the overlay connected
    std::chrono::steady_clock::time_point readAt;  // when the read that completed it returned
    Kind kind = Kind::Message;
    zub::protocols::pb::Header header;
    std::string content;
    Fields fields;        // header fields, then the content's
    bool resend = false;  // a request id seen before
    std::string line;     // as printed after "<- "

    uint32_t Sort() const { return header.sort(); }
    uint32_t Type() const { return header.type(); }
    // The value of the first field of that name; false when absent.
    bool Field(const std::string& name, std::string& value) const;
};

// An answer to a request of the overlay.
struct Reply {
    int32_t code = 200;
    std::string description;
    bool hasRetryAfter = false;
    uint32_t retryAfter = 0;
    Fields content;  // fields of the response message of the request's (sort, type)
    bool rawBody = false;
    std::string body;  // used instead of content when rawBody
    int delayMs = 0;
    bool silent = false;     // never answer
    bool duplicate = false;  // answer twice
    bool overrideSort = false;
    uint32_t sort = 0;  // a wrong sort
    bool overrideRseq = false;
    uint32_t rseq = 0;  // a wrong id
};

// A message to send to the overlay.
struct Outgoing {
    uint32_t sort = 0;
    uint32_t type = 0;
    Fields content;
    bool rawBody = false;
    std::string body;
    bool hasOseq = false;  // (7,6) gets our next id when not given
    uint32_t oseq = 0;
    bool overrideSize = false;
    uint32_t size = 0;
    bool cut = false;  // write only the first cutAt bytes of the frame
    size_t cutAt = 0;
};

enum class LockState { Free, Held, NoFile, Error };

class FakeDesktopClient {
public:
    using Printer = std::function<void(const std::string&)>;

    explicit FakeDesktopClient(uint32_t pid);
    // For tests: any base name.
    explicit FakeDesktopClient(const std::string& baseName);
    ~FakeDesktopClient();
    FakeDesktopClient(const FakeDesktopClient&) = delete;
    FakeDesktopClient& operator=(const FakeDesktopClient&) = delete;

    // Receives one line per frame sent ("-> ..."), received ("<- ...") and per
    // problem ("!! ..."); called from the caller's thread and the reader
    // thread, never both at once.
    void SetPrinter(Printer printer);

    const std::string& LockName() const { return lockName_; }
    const std::string& PullName() const { return pullName_; }  // overlay -> client
    const std::string& PushName() const { return pushName_; }  // client -> overlay

    // Removes the lock file and both FIFOs, then creates the FIFOs (0660).
    bool CreateFifos();
    // Opens ".pull" for reading, then ".push" for writing, retried until the
    // overlay has opened ".push" for reading or the time is up.
    bool WaitForOverlay(int timeoutMs);
    bool Open(int timeoutMs) { return CreateFifos() && WaitForOverlay(timeoutMs); }

    // Whether another process holds the lock on the lock file.
    LockState TestLock() const;

    // The standing answer to every request of (sort, type) that arrives from
    // now on; ClearPolicy removes it.
    void SetPolicy(uint32_t sort, uint32_t type, const Reply& reply);
    void ClearPolicy(uint32_t sort, uint32_t type);
    // Checks a reply's content fields against the response message of the
    // request's (sort, type).
    static bool CheckReply(uint32_t sort, uint32_t type, const Reply& reply, std::string& error);

    // Answers a request now, or after reply.delayMs on the reader thread.
    bool ReplyTo(const Frame& request, const Reply& reply);
    bool Send(const Outgoing& message);
    bool SendRaw(const std::string& bytes);
    // When the last Send or SendRaw began its write (after its encoding).
    std::chrono::steady_clock::time_point LastSendWriteAt() const;
    // Sends copies of message as fast as the pipe takes them, many frames a
    // write: count copies, or (count 0) for ms milliseconds. With ids each
    // copy is a request of ours with a fresh id. Prints one line
    // "-> burst S,T: N frames in M ms".
    bool Burst(const Outgoing& message, int count, int ms, bool ids);
    // Frames the last burst sent.
    int LastBurstCount() const { return lastBurst_; }
    // The next frame written by this thread goes out as its first `at`
    // bytes, a pause of pauseMs, then the rest.
    void SplitNext(size_t at, int pauseMs);
    // The next `count` frames written by this thread go out in one write.
    void CoalesceNext(int count);
    // Sets the size of our writing FIFO (at least bytes; as open).
    bool SetPushPipeSize(int bytes);

    // Waits for the next frame of (sort, type) not yet taken by a wait.
    bool Expect(uint32_t sort, uint32_t type, int timeoutMs, Frame& out);
    // Waits until the overlay has closed its end of ".pull".
    bool WaitClosed(int timeoutMs);

    std::vector<Frame> Received() const;
    std::vector<std::string> Problems() const;
    // Problems not yet returned by an earlier call.
    std::vector<std::string> TakeNewProblems();

    void ClosePush();  // the overlay's reads find the end
    void ClosePull();  // the overlay's writes fail
    void Close();

    const std::string& LastError() const { return lastError_; }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
        std::string line;
    };

    void ReaderLoop();
    void HandleFrame(zub::protocols::pb::Header header, std::string content,
                     std::chrono::steady_clock::time_point readAt);
    void Check(Frame& frame);
    void AnswerWith(const Frame& frame, const Reply& policy);
    bool BuildReply(const Frame& request, const Reply& reply, std::string& bytes, std::string& line,
                    std::string& error);
    bool EncodeBody(const Outgoing& message, std::string& content);
    bool WriteShaped(const std::string& bytes, const std::string& line);
    bool WriteNow(const std::string& bytes, std::string& error);
    // Requires writeLock_.
    bool WriteAll(const char* data, size_t size, std::string& error);
    void Wake();
    void Problem(const std::string& text);
    void Print(const std::string& line);
    bool Fail(const std::string& error);

    std::string lockName_;
    std::string pullName_;
    std::string pushName_;
    int readFd_ = -1;
    int writeFd_ = -1;
    int wake_[2] = {-1, -1};
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    bool createdFiles_ = false;
    std::string lastError_;
    std::chrono::steady_clock::time_point connectedAt_;

    // Frame shaping for the caller's writes.
    size_t splitAt_ = 0;
    int splitPauseMs_ = -1;  // -1: no split pending
    int coalesce_ = 0;
    std::string coalesced_;
    std::vector<std::string> coalescedLines_;

    uint32_t nextOwnId_ = 1;  // our requests (7,6)
    int lastBurst_ = 0;

    mutable std::mutex writeLock_;  // one frame at a time on ".push"
    std::chrono::steady_clock::time_point lastSendWriteAt_;  // guarded by writeLock_
    std::mutex printLock_;
    Printer printer_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Frame> received_;
    std::map<std::pair<uint32_t, uint32_t>, size_t> taken_;  // frames consumed by Expect, per (sort, type)
    std::map<std::pair<uint32_t, uint32_t>, Reply> policies_;
    std::vector<Pending> pending_;  // delayed replies
    std::map<uint32_t, std::pair<std::pair<uint32_t, uint32_t>, std::string>>
        requests_;  // id -> (S,T), content
    uint32_t lastRequestId_ = 0;
    std::map<uint32_t, bool> ownRequests_;  // our ids -> answered
    bool closed_ = false;
    bool broken_ = false;  // the stream from the overlay cannot be cut any more
    std::vector<std::string> problems_;
    size_t problemsTaken_ = 0;
};

}  // namespace fakeclient
