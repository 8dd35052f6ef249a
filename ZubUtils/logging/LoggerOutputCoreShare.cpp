#include "ZubUtils/logging/LoggerOutputCoreShare.h"

#include <utility>

namespace zub {

bool LoggerOutputCoreShare::StopDue() const {
    const Clock::rep deadline = stopDeadline.load();
    return deadline != 0 && Now().time_since_epoch().count() >= deadline;
}

void LoggerOutputCoreShare::BeginStop(Clock::time_point deadline) {
    MutexLock lock(m_mutex);
    if (StopBegun()) {
        return;
    }
    const Clock::rep ticks = deadline.time_since_epoch().count();
    stopDeadline = ticks != 0 ? ticks : 1;
    for (const auto& listener : m_listeners) {
        listener.second();
    }
}

void LoggerOutputCoreShare::AddStopListener(const void* key, std::function<void()> wake) {
    MutexLock lock(m_mutex);
    if (StopBegun()) {
        wake();
    }
    m_listeners[key] = std::move(wake);
}

void LoggerOutputCoreShare::RemoveStopListener(const void* key) {
    std::function<void()> removed;  // released outside the lock
    MutexLock lock(m_mutex);
    const auto found = m_listeners.find(key);
    if (found != m_listeners.end()) {
        removed = std::move(found->second);
        m_listeners.erase(found);
    }
}

bool LoggerOutputCoreShare::PostNotice(const ILoggerOutput* origin, const char* className, uint64_t count) {
    if (count == 0) {
        return true;
    }
    std::function<void()> hook;
    {
        MutexLock lock(m_mutex);
        if (m_noticesClosed) {
            return false;
        }
        bool merged = false;
        for (Notice& notice : m_notices) {
            if (notice.origin == origin) {
                notice.count += count;
                merged = true;
            }
        }
        if (!merged) {
            m_notices.push_back({origin, className, count});
        }
        hook = m_noticeHook;
    }
    if (hook) {
        hook();
    }
    return true;
}

uint64_t LoggerOutputCoreShare::CloseNotices() {
    MutexLock lock(m_mutex);
    m_noticesClosed = true;
    uint64_t count = 0;
    for (const Notice& notice : m_notices) {
        count += notice.count;
    }
    m_notices.clear();
    return count;
}

std::vector<LoggerOutputCoreShare::Notice> LoggerOutputCoreShare::TakeNotices() {
    std::vector<Notice> taken;
    MutexLock lock(m_mutex);
    taken.swap(m_notices);
    return taken;
}

void LoggerOutputCoreShare::SetNoticeHook(std::function<void()> hook) {
    MutexLock lock(m_mutex);
    m_noticeHook = std::move(hook);
}

}  // namespace zub
