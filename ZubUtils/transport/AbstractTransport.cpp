/*
 * Moves bytes between a transport's user and its incoming queue, and funnels sends and closes into
 * virtual calls that a concrete class implements. Received bytes enter the queue from that class;
 * the reading methods here copy, consume or take them from the front. None of these methods waits
 * for more bytes or calls the listener.
 */
#include "ZubUtils/transport/AbstractTransport.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zub {

AbstractTransport::AbstractTransport(const std::string& contextName,
                                     const std::shared_ptr<ILoggerRoot>& loggerRoot)
    : m_logger(contextName, loggerRoot) {
    m_logger.Debug("constructor");
}

AbstractTransport::~AbstractTransport() {
    m_logger.Debug("destructor");
    m_listener.reset();
}

const std::shared_ptr<ITransportListener>& AbstractTransport::GetListener() const {
    return m_listener;
}

void AbstractTransport::SetListener(const std::shared_ptr<ITransportListener>& listener) {
    m_listener = listener;
}

void AbstractTransport::Send(const std::string& data) {
    SendImpl(data.data(), data.size());
}

void AbstractTransport::Send(const char* data, size_t length) {
    SendImpl(data, length);
}

void AbstractTransport::Send(const char* head, size_t headLength, const char* body, size_t bodyLength) {
    SendPartsImpl(head, headLength, body, bodyLength);
}

void AbstractTransport::SendPartsImpl(const char* head, size_t headLength, const char* body,
                                      size_t bodyLength) {
    // One SendImpl call carries both parts, so an implementation that accepts or drops whole sends
    // cannot split them. The joined bytes live only until this method returns, so SendImpl must
    // not keep the pointer.
    std::string joined;
    joined.reserve(headLength + bodyLength);
    joined.append(head, headLength);
    joined.append(body, bodyLength);
    SendImpl(joined.data(), joined.size());
}

void AbstractTransport::Close() {
    CloseImpl(false);
}

size_t AbstractTransport::GetDataSize() const {
    return m_incoming.Size();
}

size_t AbstractTransport::PeekData(std::string& out, size_t count) const {
    // With 5 bytes buffered, an empty out and a count of 8, out grows to 8, receives 5 and shrinks
    // to 5.
    if (out.size() < count) {
        out.resize(count);
    }
    const size_t copied = PeekData(&out[0], count);
    if (copied < out.size()) {
        out.resize(copied);
    }
    return copied;
}

size_t AbstractTransport::PeekData(char* out, size_t count) const {
    const size_t copied = std::min(count, m_incoming.Size());
    if (copied > 0) {
        std::memcpy(out, m_incoming.Data(), copied);
    }
    return copied;
}

void AbstractTransport::ReserveForFrame(size_t headSize, size_t contentSize) {
    m_incoming.ReserveForFrame(headSize, contentSize, 0);
}

bool AbstractTransport::PopData(size_t count) {
    // Consume caps the count at what is held, so asking for too much empties the queue and still
    // returns true.
    m_incoming.Consume(count);
    return true;
}

bool AbstractTransport::ReadData(std::string& out, size_t count) {
    // On failure out keeps the new size, but its contents are not the requested data.
    out.resize(count);
    return ReadData(&out[0], count);
}

bool AbstractTransport::ReadData(char* out, size_t count) {
    if (m_incoming.Size() < count) {
        return false;
    }
    if (count > 0) {
        std::memcpy(out, m_incoming.Data(), count);
    }
    m_incoming.Consume(count);
    return true;
}

bool AbstractTransport::TakeData(std::string& out, size_t count) {
    if (m_incoming.Size() < count) {
        return false;
    }
    // TakeFront refuses runs that are small, fill too little of their block or do not start at its
    // front; those are copied. The size check above keeps that copy within the held bytes.
    if (!m_incoming.TakeFront(count, out)) {
        out.assign(m_incoming.Data(), count);
        m_incoming.Consume(count);
    }
    return true;
}

void AbstractTransport::GiveBackData(std::string&& storage) {
    m_incoming.GiveBack(std::move(storage));
}

}  // namespace zub
