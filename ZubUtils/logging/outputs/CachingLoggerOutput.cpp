#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"

#include <exception>

#include "ZubUtils/threading/IThread.h"
#include "ZubUtils/threading/IThreadFactory.h"

namespace zub {

CachingLoggerOutput::CachingLoggerOutput(const threading::IThreadFactory& factory,
                                         const std::shared_ptr<ILoggerOutput>& inner, bool flushOnStop,
                                         unsigned long maxCached, unsigned long wakeThreshold)
    : WrappingLoggerOutput(inner),
      m_factory(factory),
      m_flushOnStop(flushOnStop),
      m_maxCached(maxCached),
      m_wakeThreshold(wakeThreshold) {
    m_signature = "CachingLoggerOutput:(" + std::string(flushOnStop ? "1" : "0") + "," +
                  std::to_string(maxCached) + "," + std::to_string(wakeThreshold) + ",(" +
                  inner->GetSignature() + "))";
}

CachingLoggerOutput::~CachingLoggerOutput() {
    if (m_initialized) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_wake.notify_all();
        }
        m_thread->Join();
        m_thread.reset();
    }
    m_cache.clear();
    m_inner.reset();
}

void CachingLoggerOutput::Reopen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_inner->Reopen();
}

void CachingLoggerOutput::Log(const std::shared_ptr<const LogEntry>& entry,
                              const LoggingCoreDefinition& definition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_maxCached != 0 && m_cachedCount > m_maxCached) {
        if (m_cachedCount >= m_wakeThreshold) {
            m_wake.notify_one();
        }
        return;
    }
    m_cache.emplace_back(entry, &definition);
    ++m_cachedCount;
    if (m_cachedCount >= m_wakeThreshold) {
        m_wake.notify_one();
    }
}

bool CachingLoggerOutput::Initialize() {
    if (m_initialized) {
        return true;
    }
    if (!m_inner->Initialize()) {
        return false;
    }
    try {
        m_thread = m_factory.SpawnThread([this] { RunWorker(); });
    } catch (const std::exception&) {
        return false;
    }
    m_initialized = true;
    return true;
}

void CachingLoggerOutput::PrintCachedEntries(const LogCacheList& list) {
    for (const LogCacheEntry& cached : list) {
        if (m_stop && !m_flushOnStop) {
            return;
        }
        try {
            m_inner->Log(cached.first, *cached.second);
        } catch (...) {
            // The inner output's failure is its own; the next entry still goes.
        }
    }
}

void CachingLoggerOutput::RunWorker() {
    while (!m_stop) {
        LogCacheList batch;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_cache.empty() || m_stop; });
            batch.swap(m_cache);
            m_cachedCount = 0;
        }
        PrintCachedEntries(batch);
    }
    if (m_flushOnStop) {
        LogCacheList rest;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            rest.swap(m_cache);
            m_cachedCount = 0;
        }
        PrintCachedEntries(rest);
    }
}

}  // namespace zub
