#include "ZubUtils/logging/LoggingCore.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "ZubUtils/logging/IContextLogger.h"
#include "ZubUtils/logging/ILoggerOutput.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/random/Random.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/string/SystemInfo.h"
#include "ZubUtils/text/Utf8.h"
#include "ZubUtils/threading/IThreadFactory.h"
#include "ZubUtils/threading/ThreadAnnotations.h"
#include "ZubUtils/time/TimeProvider.h"

namespace zub {
namespace {

using EntryList = std::list<std::shared_ptr<const LogEntry>>;
using OutputSet = std::set<std::shared_ptr<ILoggerOutput>>;

std::string DrawInstanceId(const std::shared_ptr<Random>& random) {
    std::uniform_int_distribution<uint32_t> id(0, 4294967294u);
    const uint32_t value = random ? id(*random) : [&] {
        Random fresh;
        return id(fresh);
    }();
    return String::Format("%08x", value);
}

}  // namespace

// Everything the dispatch thread touches, shared with it so that the thread
// can outlive the core object when the core is destroyed on that thread.
struct LoggingCore::State {
    explicit State(LoggingCoreDefinition coreDefinition) : definition(std::move(coreDefinition)) {}

    void Run();
    void HandOut(const EntryList& entries);
    void Queue(std::shared_ptr<const LogEntry> entry);
    LogLevel LevelFor(const std::string& className) const REQUIRES(outputsMutex);

    std::atomic<ITimeProvider*> timeProvider{TimeProvider::GetInstance()};
    const LoggingCoreDefinition definition;

    mutable Mutex outputsMutex;
    OutputSet outputs GUARDED_BY(outputsMutex);
    LogLevel coreLevel GUARDED_BY(outputsMutex) = LogLevel::FATAL;
    std::vector<LoggingFilterCriteria> positive GUARDED_BY(outputsMutex);
    // One list per output (empty for an output without filter).
    std::vector<LoggingFilterCriteriaList> negativePerOutput GUARDED_BY(outputsMutex);
    std::set<IContextLogger*> loggers GUARDED_BY(outputsMutex);

    Mutex queueMutex;
    ConditionVariable queueChanged;
    EntryList queue GUARDED_BY(queueMutex);
    std::atomic<bool> stop{false};
    std::atomic<std::thread::id> dispatchThread{};
};

void LoggingCore::State::Run() {
    dispatchThread = std::this_thread::get_id();
    while (!stop) {
        EntryList batch;
        {
            MutexLock lock(queueMutex);
            while (queue.empty() && !stop) {
                queueChanged.Wait(lock);
            }
            batch.swap(queue);
        }
        HandOut(batch);
    }
    EntryList last;
    {
        MutexLock lock(queueMutex);
        last.swap(queue);
    }
    HandOut(last);
}

void LoggingCore::State::HandOut(const EntryList& entries) {
    if (entries.empty()) {
        return;
    }
    OutputSet current;
    {
        MutexLock lock(outputsMutex);
        current = outputs;
    }
    for (const std::shared_ptr<const LogEntry>& entry : entries) {
        for (const std::shared_ptr<ILoggerOutput>& output : current) {
            try {
                if (output->GetLevel() <= entry->GetLevel()) {
                    output->Log(entry, definition);
                }
            } catch (...) {
                // A failing output must not stop the others, nor the thread.
            }
        }
    }
}

void LoggingCore::State::Queue(std::shared_ptr<const LogEntry> entry) {
    MutexLock lock(queueMutex);
    queue.push_back(std::move(entry));
    queueChanged.NotifyOne();
}

LogLevel LoggingCore::State::LevelFor(const std::string& className) const {
    bool silenced = !negativePerOutput.empty();
    for (const LoggingFilterCriteriaList& negative : negativePerOutput) {
        bool found = false;
        for (const LoggingFilterCriteria& criteria : negative) {
            if (criteria.MatchesAnyMessage() && criteria.MatchClassName(className)) {
                found = true;
                break;
            }
        }
        if (!found) {
            silenced = false;
            break;
        }
    }
    if (silenced) {
        return LOG_LEVEL_OFF;
    }
    for (const LoggingFilterCriteria& criteria : positive) {
        if (criteria.MatchClassName(className)) {
            return LogLevel::TRACE;
        }
    }
    return coreLevel;
}

LoggingCore::LoggingCore(const threading::IThreadFactory& factory, const std::string& appName,
                         const std::string& appVersion, const std::shared_ptr<Random>& random,
                         const std::string& hostName, const std::string& instanceId)
    : m_state(std::make_shared<State>(
          LoggingCoreDefinition(appName, appVersion, hostName.empty() ? SystemInfo::GetHostname() : hostName,
                                instanceId.empty() ? DrawInstanceId(random) : instanceId))) {
    std::shared_ptr<State> state = m_state;
    m_thread = factory.SpawnThread([state] { state->Run(); });
}

LoggingCore::~LoggingCore() {
    {
        MutexLock lock(m_state->queueMutex);
        m_state->stop = true;
        m_state->queueChanged.NotifyAll();
    }
    if (m_state->dispatchThread.load() == std::this_thread::get_id()) {
        m_thread->Detach();
    } else {
        m_thread->Join();
    }
    m_thread.reset();
}

void LoggingCore::Log(const IContextLogger* logger, LogLevel level, const std::string& rootName,
                      const std::string& text) {
    m_state->Queue(std::make_shared<const LogEntry>(level, m_state->timeProvider.load()->GetTime(), rootName,
                                                    logger->GetContextName(), Utf8::ReplaceInvalid(text),
                                                    false));
}

void LoggingCore::LogRaw(const IContextLogger* logger, const std::string& text) {
    m_state->Queue(std::make_shared<const LogEntry>(LogLevel::DEBUG, m_state->timeProvider.load()->GetTime(),
                                                    std::string(), logger->GetContextName(),
                                                    Utf8::ReplaceInvalid(text), true));
}

void LoggingCore::Log(const std::shared_ptr<const LogEntry>& entry) {
    m_state->Queue(entry);
}

void LoggingCore::ConfigureOutputs(const std::set<std::shared_ptr<ILoggerOutput>>& outputs) {
    LogLevel level = LogLevel::FATAL;
    std::vector<LoggingFilterCriteria> positive;
    std::vector<LoggingFilterCriteriaList> negativePerOutput;
    for (const std::shared_ptr<ILoggerOutput>& output : outputs) {
        if (output->GetLevel() < level) {
            level = output->GetLevel();
        }
        LoggingFilterCriteriaList negative;
        if (std::shared_ptr<LoggingFilter> filter = output->GetLoggingFilter()) {
            const LoggingFilterCriteriaList& outputPositive = filter->GetPositiveFilteringCriteriaList();
            positive.insert(positive.end(), outputPositive.begin(), outputPositive.end());
            negative = filter->GetNegativeFilteringCriteriaList();
        }
        negativePerOutput.push_back(std::move(negative));
    }

    OutputSet replaced = outputs;
    {
        MutexLock lock(m_state->outputsMutex);
        m_state->outputs.swap(replaced);
        m_state->coreLevel = level;
        m_state->positive.swap(positive);
        m_state->negativePerOutput.swap(negativePerOutput);
        for (IContextLogger* logger : m_state->loggers) {
            logger->SetLowestLogLevel(m_state->LevelFor(logger->GetContextName()));
        }
    }
    // replaced (the old outputs) is released here, outside the lock.
}

void LoggingCore::ReleaseAllOutputs() {
    ConfigureOutputs({});
}

std::set<std::shared_ptr<ILoggerOutput>> LoggingCore::GetOutputs() const {
    MutexLock lock(m_state->outputsMutex);
    return m_state->outputs;
}

void LoggingCore::RegisterContextLogger(IContextLogger* logger) {
    MutexLock lock(m_state->outputsMutex);
    m_state->loggers.insert(logger);
    logger->SetLowestLogLevel(m_state->LevelFor(logger->GetContextName()));
}

void LoggingCore::UnregisterContextLogger(IContextLogger* logger) {
    MutexLock lock(m_state->outputsMutex);
    m_state->loggers.erase(logger);
}

LogLevel LoggingCore::CalculateLogLevelForClassName(const std::string& className) const {
    MutexLock lock(m_state->outputsMutex);
    return m_state->LevelFor(className);
}

const LoggingCoreDefinition& LoggingCore::GetDefinition() const {
    return m_state->definition;
}

void LoggingCore::SetTimeProvider(ITimeProvider* provider) {
    m_state->timeProvider = provider;
}

}  // namespace zub
