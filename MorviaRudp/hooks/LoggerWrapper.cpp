/*
 * Passes formatted log lines to an installed logger that can be replaced while other threads are
 * logging. Each use goes through a Hold, which counts the call under the current epoch; Set swaps
 * the pointer, turns the epoch and can wait until the calls counted under the old one have ended.
 * The mutex covers only this bookkeeping and is free while the logger runs, so a Log may itself
 * log.
 */
#include "MorviaRudp/hooks/LoggerWrapper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace MorviaRudp {

namespace {
// Log calls this thread is inside (a Log may log again).
thread_local unsigned logCallDepth = 0;
}  // namespace

bool LoggerHook::InsideLogCall() {
    return logCallDepth != 0;
}

bool LoggerHook::Set(LoggerInterface* logger, bool waitForCalls) {
    // A thread inside a log call would wait here for its own Hold to end, so the change is
    // refused.
    if (InsideLogCall()) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!waitForCalls) {
        // Without waiting, other threads may still be inside the old logger on return, so it must
        // outlive their calls.
        current.store(logger, std::memory_order_release);
        return true;
    }
    ++waiting;
    // A change still waiting on its epoch's calls: let them drain first, so
    // the epoch turned to below is empty.
    drained.wait(lock, [this] { return inside[epoch ^ 1u] == 0; });
    current.store(logger, std::memory_order_release);
    const unsigned old = epoch;
    // New calls now count in the other slot, so they do not hold up the wait for the old one.
    epoch ^= 1u;
    drained.wait(lock, [this, old] { return inside[old] == 0; });
    --waiting;
    return true;
}

unsigned LoggerHook::ChangesWaiting() {
    std::lock_guard<std::mutex> lock(mutex);
    return waiting;
}

LoggerHook::Hold::Hold(LoggerHook& hook) : hook(hook) {
    // Nothing installed: no lock, nothing held.
    if (hook.current.load(std::memory_order_relaxed) == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(hook.mutex);
    // Read again under the mutex, so the pointer and the epoch it is counted in belong together
    // even if Set ran since the first check.
    logger = hook.current.load(std::memory_order_relaxed);
    if (logger != nullptr) {
        epoch = hook.epoch;
        ++hook.inside[epoch];
        ++logCallDepth;
    }
}

LoggerHook::Hold::~Hold() {
    if (logger == nullptr) {
        return;
    }
    --logCallDepth;
    std::lock_guard<std::mutex> lock(hook.mutex);
    if (--hook.inside[epoch] == 0) {
        // More than one Set may be waiting on this condition, so all are woken.
        hook.drained.notify_all();
    }
}

LoggerWrapper::LoggerWrapper() : prefixLength(0) {
    prefix[0] = '\0';
}

void LoggerWrapper::SetPrefix(const char* text) {
    if (text == nullptr) {
        prefix[0] = '\0';
        prefixLength = 0;
        return;
    }
    // Text beyond MAX_PREFIX bytes is cut, and prefix needs one byte more for the terminator.
    const size_t length = strnlen(text, MAX_PREFIX);
    std::memcpy(prefix, text, length);
    prefix[length] = '\0';
    prefixLength = length;
}

bool LoggerWrapper::ShouldLog(LoggerInterface::LogLevel level) const {
    const LoggerHook::Hold hold(*hook);
    return hold.Get() != nullptr && hold.Get()->ShouldLog(level);
}

void LoggerWrapper::LogV(LoggerInterface::LogLevel level, const char* format, va_list args) {
    const LoggerHook::Hold hold(*hook);
    LoggerInterface* const logger = hold.Get();
    if (logger == nullptr || !logger->ShouldLog(level)) {
        return;
    }
    char line[MAX_LINE];
    // The prefix is copied, not formatted, so a percent sign in it stays literal. It uses up part
    // of MAX_LINE, and a message too long for the rest is truncated.
    std::memcpy(line, prefix, prefixLength);
    line[prefixLength] = '\0';
    vsnprintf(line + prefixLength, MAX_LINE - prefixLength, format, args);
    logger->Log(level, line);
}

#define MORVIA_RUDP_LOG_LEVEL(name)                     \
    void LoggerWrapper::name(const char* format, ...) { \
        va_list args;                                   \
        va_start(args, format);                         \
        LogV(LoggerInterface::name, format, args);      \
        va_end(args);                                   \
    }

// Each name must also be a LogLevel in LoggerInterface, since the macro uses it for both the
// method and the level.
MORVIA_RUDP_LOG_LEVEL(Fatal)
MORVIA_RUDP_LOG_LEVEL(Error)
MORVIA_RUDP_LOG_LEVEL(Warning)
MORVIA_RUDP_LOG_LEVEL(Info)
MORVIA_RUDP_LOG_LEVEL(Debug)
MORVIA_RUDP_LOG_LEVEL(Trace)

#undef MORVIA_RUDP_LOG_LEVEL

}  // namespace MorviaRudp
