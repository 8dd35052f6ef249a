#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace MorviaRudp {

// Implemented by the application; called on whatever thread logs, so an
// implementation must be safe to call from several threads.
class LoggerInterface {
public:
    enum LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };

    virtual ~LoggerInterface() = default;
    virtual void Log(LogLevel level, const char* text) = 0;
    virtual bool ShouldLog(LogLevel level) = 0;
};

// One interface that several wrappers share and any thread may change. A log
// call reads it once and holds it until the call returns; a waiting Set
// returns only when no call that took the old interface is still inside it.
class LoggerHook {
public:
    LoggerHook() = default;
    LoggerHook(const LoggerHook&) = delete;
    LoggerHook& operator=(const LoggerHook&) = delete;

    // Installs `logger` (null: silent). With `waitForCalls`, returns once
    // every call into the old interface has left it; without, at once.
    // False, nothing changed, when this thread is inside a log call.
    bool Set(LoggerInterface* logger, bool waitForCalls);
    LoggerInterface* Get() const { return current.load(std::memory_order_acquire); }
    // This thread is inside a LoggerInterface call made through a hook.
    static bool InsideLogCall();
    // Changes now waiting for calls to leave the old interface.
    unsigned ChangesWaiting();

    // A call's hold on the interface: null when none is installed.
    class Hold {
    public:
        explicit Hold(LoggerHook& hook);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        LoggerInterface* Get() const { return logger; }

    private:
        LoggerHook& hook;
        LoggerInterface* logger = nullptr;
        unsigned epoch = 0;
    };

private:
    std::atomic<LoggerInterface*> current{nullptr};
    std::mutex mutex;
    std::condition_variable drained;
    // The calls inside an interface, by the epoch they entered in; a waiting
    // Set moves new calls to the other epoch and waits for the old to drain.
    unsigned epoch = 0;
    unsigned inside[2] = {0, 0};
    unsigned waiting = 0;
};

// Holds a prefix and uses a hook: its own, or one shared with other wrappers
// (UseHook). Without an interface, or when the interface refuses the level,
// nothing is formatted. Lines are cut at MAX_LINE - 1 characters, prefix
// included.
class LoggerWrapper {
public:
    static constexpr size_t MAX_PREFIX = 255;
    static constexpr size_t MAX_LINE = 2048;

    LoggerWrapper();
    LoggerWrapper(const LoggerWrapper&) = delete;
    LoggerWrapper& operator=(const LoggerWrapper&) = delete;

    // Sets the interface of the hook in use, waiting for calls into the old one.
    void SetLoggerInterface(LoggerInterface* logger) { hook->Set(logger, true); }
    LoggerInterface* GetLoggerInterface() const { return hook->Get(); }
    // Logs through `shared` (which outlives this wrapper) from now on.
    void UseHook(LoggerHook* shared) { hook = shared != nullptr ? shared : &ownHook; }
    LoggerHook& Hook() { return *hook; }

    // Copies at most MAX_PREFIX characters; null gives the empty prefix.
    void SetPrefix(const char* text);
    const char* GetPrefix() const { return prefix; }

    bool ShouldLog(LoggerInterface::LogLevel level) const;

    void Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    void LogV(LoggerInterface::LogLevel level, const char* format, va_list args);

    LoggerHook ownHook;
    LoggerHook* hook = &ownHook;
    char prefix[MAX_PREFIX + 1];
    uint64_t prefixLength;
};

}  // namespace MorviaRudp
