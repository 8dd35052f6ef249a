/*
 * Holds what transports have in common: a logger, a queue of received bytes and a shared reference
 * to the listener. The public calls form a fixed outer layer over protected hooks, so a derived
 * class changes how bytes leave or how the link closes without touching the overloads. Derived
 * classes fill the queue, and users drain it through the reading methods.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/transport/ByteQueue.h"
#include "ZubUtils/transport/ITransport.h"

namespace zub {

class ILoggerRoot;

// A transport's listener and incoming buffer; sending and closing are left
// to the concrete class.
class AbstractTransport : public ITransport {
public:
    AbstractTransport(const std::string& contextName, const std::shared_ptr<ILoggerRoot>& loggerRoot);
    ~AbstractTransport() override;
    AbstractTransport(const AbstractTransport&) = delete;
    AbstractTransport& operator=(const AbstractTransport&) = delete;

    const std::shared_ptr<ITransportListener>& GetListener() const override;
    void SetListener(const std::shared_ptr<ITransportListener>& listener) override;
    void Send(const std::string& data) override;
    void Send(const char* data, size_t length) override;
    void Send(const char* head, size_t headLength, const char* body, size_t bodyLength) override;
    // CloseImpl(false).
    void Close() override;

    size_t GetDataSize() const override;
    // Any call that consumes, takes or reserves may move or replace the block, so fetch the
    // pointer again afterwards.
    const char* GetData() const override { return m_incoming.Data(); }
    size_t PeekData(std::string& out, size_t count) const override;
    size_t PeekData(char* out, size_t count) const override;
    void ReserveForFrame(size_t headSize, size_t contentSize) override;
    bool PopData(size_t count) override;
    bool ReadData(std::string& out, size_t count) override;
    bool ReadData(char* out, size_t count) override;
    bool TakeData(std::string& out, size_t count) override;
    void GiveBackData(std::string&& storage) override;

    const ByteQueue& GetIncommingBuffer() const { return m_incoming; }

protected:
    // Every public send ends here unless SendPartsImpl is overridden; the pointer is only good for
    // the duration of the call.
    virtual void SendImpl(const char* data, size_t length) = 0;
    // Both parts as one send; by default joined and given to SendImpl.
    virtual void SendPartsImpl(const char* head, size_t headLength, const char* body, size_t bodyLength);
    // Close passes false; true is for a derived class that closes after a failure.
    virtual void CloseImpl(bool error) = 0;

    // For the concrete transports: received bytes go here.
    ByteQueue& IncomingBuffer() { return m_incoming; }
    const ContextLogger& Logger() const { return m_logger; }

private:
    ContextLogger m_logger;
    ByteQueue m_incoming;
    std::shared_ptr<ITransportListener> m_listener;
};

}  // namespace zub
