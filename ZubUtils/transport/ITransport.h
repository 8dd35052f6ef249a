#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace zub {

class ITransportListener;

// A bidirectional byte stream: an incoming buffer that its user reads from,
// a listener, and a send operation. Not thread-safe.
class ITransport {
public:
    virtual ~ITransport() = default;

    // The stored listener (null when none is set).
    virtual const std::shared_ptr<ITransportListener>& GetListener() const = 0;
    virtual void SetListener(const std::shared_ptr<ITransportListener>& listener) = 0;
    // Queues the bytes; no result.
    virtual void Send(const std::string& data) = 0;
    virtual void Send(const char* data, size_t length) = 0;
    // Queues head then body as one send: both or neither.
    virtual void Send(const char* head, size_t headLength, const char* body, size_t bodyLength) = 0;
    virtual void Close() = 0;

    // Bytes in the incoming buffer.
    virtual size_t GetDataSize() const = 0;
    // The GetDataSize() buffered bytes, oldest first and contiguous, for a
    // reader that parses in place; valid until the next change.
    virtual const char* GetData() const = 0;
    // Copies up to count bytes from the front without consuming them; out is
    // grown to count first and shrunk to what was copied. Returns the count.
    virtual size_t PeekData(std::string& out, size_t count) const = 0;
    virtual size_t PeekData(char* out, size_t count) const = 0;
    // For a frame whose head, headSize bytes, is at the front and whose
    // contentSize bytes of content follow: consumes the head and makes room
    // for the content in one step, where the buffer chooses (a content of
    // which little is here yet starts the buffer's storage, so TakeData can
    // take it whole). The room stays once the content is consumed.
    virtual void ReserveForFrame(size_t headSize, size_t contentSize) = 0;
    // Discards up to count bytes from the front; true.
    virtual bool PopData(size_t count) = 0;
    // Exactly count bytes, consumed; false (nothing consumed) when fewer are
    // buffered. The string form resizes out to count first.
    virtual bool ReadData(std::string& out, size_t count) = 0;
    virtual bool ReadData(char* out, size_t count) = 0;
    // As ReadData, but large bytes at the front of the buffer's storage move
    // into out with that storage instead of being copied (out's own storage
    // is dropped).
    virtual bool TakeData(std::string& out, size_t count) = 0;
    // Storage a reader is done with (a string TakeData filled), kept for
    // the incoming buffer's next growth; its bytes are not kept.
    virtual void GiveBackData(std::string&& storage) = 0;
};

}  // namespace zub
