#include "ZubUtils/logging/LoggingCore.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ZubUtils/logging/EntryQueue.h"
#include "ZubUtils/logging/IContextLogger.h"
#include "ZubUtils/logging/ILoggerOutput.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LogEntryPool.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/random/Random.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/string/SystemInfo.h"
#include "ZubUtils/threading/Background.h"
#include "ZubUtils/threading/IThreadFactory.h"
#include "ZubUtils/threading/Mutex.h"
#include "ZubUtils/time/TimeProvider.h"

namespace zub {
namespace {

using OutputSet = std::set<std::shared_ptr<ILoggerOutput>>;
using Clock = std::chrono::steady_clock;

std::string DrawInstanceId(const std::shared_ptr<Random>& random) {
    std::uniform_int_distribution<uint32_t> id(0, 4294967294u);
    const uint32_t value = random ? id(*random) : [&] {
        Random fresh;
        return id(fresh);
    }();
    return String::Format("%08x", value);
}

// Whether output is part, or the whole, of the chain of outer.
bool Holds(const ILoggerOutput& outer, const ILoggerOutput* output) {
    for (std::shared_ptr<ILoggerOutput> link = outer.GetInnerOutput(); link; link = link->GetInnerOutput()) {
        if (link.get() == output) {
            return true;
        }
    }
    return &outer == output;
}

}  // namespace

// Everything the dispatch thread touches, shared with it so that the thread
// can outlive the core object when the core is destroyed on that thread, or
// when the stop gives up on an output that does not return.
struct LoggingCore::State : std::enable_shared_from_this<LoggingCore::State> {
    State(LoggingCoreDefinition coreDefinition, size_t queueBound)
        : definition(std::move(coreDefinition)),
          maxQueued(queueBound > 0 ? queueBound : 1),
          queue(maxQueued),
          entries(maxQueued) {}

    void Run();
    // Hands out entries in queue order until the batch is empty, or, without
    // a deadline, the stop flag is set. False when the deadline ended it.
    bool HandOut(EntryQueue& batch, const Clock::time_point* deadline);
    // The notices the outputs posted, each to every output but its origin's;
    // the drops the deadline left unshown.
    uint64_t HandOutNotices(const Clock::time_point* deadline);
    // One entry to the current outputs (but skip's chain).
    void HandOutEntry(const std::shared_ptr<const LogEntry>& entry, const ILoggerOutput* skip = nullptr);
    void HandOutOne(const OutputSet& current, const std::shared_ptr<const LogEntry>& entry,
                    const ILoggerOutput* skip = nullptr);
    void Queue(std::shared_ptr<const LogEntry> entry);
    // Wakes a sleeping dispatch thread for a posted notice.
    void Wake();
    // Wakes the dispatch thread if it still sleeps (a deferred wake-up).
    void WakeIfSleeping();
    // Clears the waiting flags when wake holds; returns wake.
    bool StopWaitingLocked(bool wake) REQUIRES(queueMutex);
    // Wakes the thread when wake holds; called without the lock.
    void Notify(bool wake);

    // The calling thread's DeferredWakeUps holders, and the cores whose
    // sleeping dispatch threads it owes a wake-up.
    struct Deferral {
        int depth = 0;
        std::vector<std::weak_ptr<State>> owed;
    };
    static thread_local Deferral deferral;
    // DropRestLocked once per core: the stop that gives up on the dispatch
    // thread and the thread's own final pass may both get here.
    void AbandonLocked(size_t inHand, uint64_t unshown) REQUIRES(queueMutex);
    // Counts inHand and the queue as dropped, and shows on standard error
    // every drop no notice showed: those, unshown, the unreported and the
    // notices the outputs posted too late.
    void DropRestLocked(size_t inHand, uint64_t unshown) REQUIRES(queueMutex);
    std::shared_ptr<const LogEntry> DroppedWarning(uint64_t count, const char* className = "LoggingCore") const;
    LogLevel LevelFor(const std::string& className) const REQUIRES(outputsMutex);

    std::atomic<ITimeProvider*> timeProvider{TimeProvider::GetInstance()};
    const LoggingCoreDefinition definition;
    const size_t maxQueued;

    mutable Mutex outputsMutex;
    OutputSet outputs GUARDED_BY(outputsMutex);
    LogLevel coreLevel GUARDED_BY(outputsMutex) = LogLevel::FATAL;
    std::vector<LoggingFilterCriteria> positive GUARDED_BY(outputsMutex);
    // One list per output (empty for an output without filter).
    std::vector<LoggingFilterCriteriaList> negativePerOutput GUARDED_BY(outputsMutex);
    std::set<IContextLogger*> loggers GUARDED_BY(outputsMutex);

    Mutex queueMutex;
    ConditionVariable queueChanged;
    // Tells the stop that the dispatch thread has ended.
    ConditionVariable ended;
    EntryQueue queue GUARDED_BY(queueMutex);
    // Dropped since the last "log entries dropped" Warning.
    uint64_t unreported GUARDED_BY(queueMutex) = 0;
    Clock::time_point stopDeadline GUARDED_BY(queueMutex);
    bool abandoned GUARDED_BY(queueMutex) = false;
    // The dispatch thread sleeps until woken, or naps after a batch.
    bool sleeping GUARDED_BY(queueMutex) = false;
    bool napping GUARDED_BY(queueMutex) = false;
    bool wakeForNotice GUARDED_BY(queueMutex) = false;
    bool finished GUARDED_BY(queueMutex) = false;
    std::atomic<uint64_t> wakeUps{0};
    std::atomic<bool> stop{false};
    // Entries of the batch in hand not yet handed out.
    std::atomic<size_t> inHand{0};
    std::atomic<uint64_t> dropped{0};
    // With the caches among the outputs: their drops, and the stop deadline.
    const std::shared_ptr<LoggerOutputCoreShare> cacheShare = std::make_shared<LoggerOutputCoreShare>();
    std::atomic<std::thread::id> dispatchThread{};
    LogEntryPool entries;
};

void LoggingCore::State::Run() {
    dispatchThread = std::this_thread::get_id();
    // A writer that wakes this thread finishes its own work first.
    threading::RunAsBackground();
    EntryQueue batch;
    for (;;) {
        uint64_t report = 0;
        {
            MutexLock lock(queueMutex);
            if (queue.Empty() && !stop && !wakeForNotice) {
                napping = true;
                queueChanged.WaitUntil(lock, Clock::now() + DISPATCH_NAP);
                napping = false;
            }
            while (queue.Empty() && !stop && !wakeForNotice) {
                sleeping = true;
                queueChanged.Wait(lock);
                sleeping = false;
            }
            wakeForNotice = false;
            if (stop) {
                break;
            }
            batch.Swap(queue);
            std::swap(report, unreported);
        }
        if (report > 0) {
            HandOutEntry(DroppedWarning(report));  // even when a stop comes: its final pass shows no more
        }
        HandOutNotices(nullptr);
        HandOut(batch, nullptr);
        if (stop) {
            break;
        }
    }
    // The final pass: what the stop left in hand, then what is queued, for
    // as long as the stop allows.
    Clock::time_point deadline;
    uint64_t report = 0;
    {
        MutexLock lock(queueMutex);
        batch.Append(queue);
        deadline = stopDeadline;
        std::swap(report, unreported);
    }
    // Drops since the last batch still get their Warning, first; a
    // Warning the deadline cuts off leaves its count to the stop's line.
    uint64_t unshown = 0;
    if (report > 0) {
        if (cacheShare->Now() >= deadline) {
            unshown += report;
        } else {
            HandOutEntry(DroppedWarning(report));
        }
    }
    unshown += HandOutNotices(&deadline);
    if (!HandOut(batch, &deadline) || unshown > 0) {
        MutexLock lock(queueMutex);
        AbandonLocked(batch.Size(), unshown);
    }
    batch.Clear();
    MutexLock lock(queueMutex);
    finished = true;
    ended.NotifyAll();
}

bool LoggingCore::State::HandOut(EntryQueue& batch, const Clock::time_point* deadline) {
    if (batch.Empty()) {
        return true;
    }
    OutputSet current;
    {
        MutexLock lock(outputsMutex);
        current = outputs;
    }
    while (!batch.Empty()) {
        if (deadline != nullptr ? cacheShare->Now() >= *deadline : stop.load()) {
            return deadline == nullptr;
        }
        const std::shared_ptr<const LogEntry> entry = batch.Pop().entry;
        inHand = batch.Size();
        HandOutOne(current, entry);
    }
    return true;
}

uint64_t LoggingCore::State::HandOutNotices(const Clock::time_point* deadline) {
    uint64_t unshown = 0;
    for (const LoggerOutputCoreShare::Notice& notice : cacheShare->TakeNotices()) {
        if (deadline != nullptr && cacheShare->Now() >= *deadline) {
            unshown += notice.count;
        } else {
            HandOutEntry(DroppedWarning(notice.count, notice.className), notice.origin);
        }
    }
    return unshown;
}

void LoggingCore::State::HandOutEntry(const std::shared_ptr<const LogEntry>& entry, const ILoggerOutput* skip) {
    OutputSet current;
    {
        MutexLock lock(outputsMutex);
        current = outputs;
    }
    HandOutOne(current, entry, skip);
}

void LoggingCore::State::HandOutOne(const OutputSet& current, const std::shared_ptr<const LogEntry>& entry,
                                    const ILoggerOutput* skip) {
    for (const std::shared_ptr<ILoggerOutput>& output : current) {
        if (skip != nullptr && Holds(*output, skip)) {
            continue;  // the notice is of this output's own losses
        }
        try {
            if (output->GetLevel() <= entry->GetLevel()) {
                output->Log(entry, definition);
            }
        } catch (...) {
            // A failing output must not stop the others, nor the thread.
        }
    }
}

void LoggingCore::State::Queue(std::shared_ptr<const LogEntry> entry) {
    std::shared_ptr<const LogEntry> evicted;  // released outside the lock
    const LogEntry* const offered = entry.get();
    bool wake = false;
    bool owe = false;
    {
        MutexLock lock(queueMutex);
        evicted = queue.Offer({std::move(entry), nullptr});
        if (evicted) {
            ++dropped;
            unreported += 1 + evicted->GetReportedDrops();
            if (evicted.get() == offered) {
                return;
            }
        }
        const bool filling = queue.Size() >= maxQueued / 2;
        // Woken once; a napping thread only when the queue fills up.
        if (sleeping && deferral.depth > 0 && !filling) {
            owe = true;
        } else {
            wake = StopWaitingLocked(sleeping || (napping && filling));
        }
    }
    Notify(wake);
    if (deferral.depth > 0 && (owe || wake)) {
        // Owed once; a wake-up now pays what was owed.
        std::vector<std::weak_ptr<State>>& owed = deferral.owed;
        const auto listed = std::find_if(owed.begin(), owed.end(), [this](const std::weak_ptr<State>& core) {
            return core.lock().get() == this;
        });
        if (owe && listed == owed.end()) {
            owed.push_back(weak_from_this());
        } else if (wake && listed != owed.end()) {
            owed.erase(listed);
        }
    }
}

void LoggingCore::State::WakeIfSleeping() {
    bool wake = false;
    {
        MutexLock lock(queueMutex);
        wake = StopWaitingLocked(sleeping);
    }
    Notify(wake);
}

bool LoggingCore::State::StopWaitingLocked(bool wake) {
    if (wake) {
        sleeping = false;
        napping = false;
    }
    return wake;
}

void LoggingCore::State::Notify(bool wake) {
    // After the lock is released: the woken thread finds it free.
    if (wake) {
        ++wakeUps;
        queueChanged.NotifyOne();
    }
}

thread_local LoggingCore::State::Deferral LoggingCore::State::deferral;

LoggingCore::DeferredWakeUps::DeferredWakeUps() {
    ++State::deferral.depth;
}

LoggingCore::DeferredWakeUps::~DeferredWakeUps() {
    State::Deferral& deferral = State::deferral;
    if (--deferral.depth > 0) {
        return;
    }
    std::vector<std::weak_ptr<State>> owed;
    owed.swap(deferral.owed);
    for (const std::weak_ptr<State>& core : owed) {
        if (const std::shared_ptr<State> state = core.lock()) {
            state->WakeIfSleeping();
        }
    }
}

void LoggingCore::State::Wake() {
    bool wake = false;
    {
        MutexLock lock(queueMutex);
        wakeForNotice = true;
        wake = StopWaitingLocked(sleeping || napping);
    }
    Notify(wake);
}

void LoggingCore::State::AbandonLocked(size_t inHandCount, uint64_t unshown) {
    if (abandoned) {
        return;
    }
    abandoned = true;
    DropRestLocked(inHandCount, unshown);
}

void LoggingCore::State::DropRestLocked(size_t inHandCount, uint64_t unshown) {
    const uint64_t count = inHandCount + queue.Size();
    queue.Clear();
    dropped += count;
    const uint64_t shown = count + unshown + unreported + cacheShare->CloseNotices();
    unreported = 0;
    if (shown > 0) {
        std::fprintf(stderr, "LoggingCore: %llu log entries dropped at stop\n",
                     static_cast<unsigned long long>(shown));
    }
}

std::shared_ptr<const LogEntry> LoggingCore::State::DroppedWarning(uint64_t count,
                                                                   const char* className) const {
    return MakeDropNotice(timeProvider.load()->GetTime(), className, count);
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
                         const std::string& hostName, const std::string& instanceId, size_t maxQueued)
    : m_state(std::make_shared<State>(
          LoggingCoreDefinition(appName, appVersion, hostName.empty() ? SystemInfo::GetHostname() : hostName,
                                instanceId.empty() ? DrawInstanceId(random) : instanceId),
          maxQueued)) {
    std::shared_ptr<State> state = m_state;
    const std::weak_ptr<State> weak = m_state;
    m_state->cacheShare->SetNoticeHook([weak] {
        if (const std::shared_ptr<State> woken = weak.lock()) {
            woken->Wake();
        }
    });
    m_thread = factory.SpawnThread([state] { state->Run(); });
}

LoggingCore::~LoggingCore() {
    Stop();
}

void LoggingCore::Stop() {
    if (!m_thread) {
        return;
    }
    State& state = *m_state;
    bool ended = false;
    const Clock::time_point deadline = state.cacheShare->Now() + STOP_HAND_OUT_TIME;
    {
        MutexLock lock(state.queueMutex);
        state.stopDeadline = deadline;
        state.stop = true;
        state.queueChanged.NotifyAll();
    }
    // Every cache learns of the stop now, so their flushes and waits run
    // side by side and end by the same time.
    state.cacheShare->BeginStop(deadline);
    {
        MutexLock lock(state.queueMutex);
        if (state.dispatchThread.load() != std::this_thread::get_id()) {
            // A little past the deadline, so the thread itself ends a hand-out
            // that runs out of time, unless an output holds it.
            const Clock::time_point giveUp = Clock::now() + STOP_HAND_OUT_TIME + std::chrono::milliseconds(100);
            while (!state.finished && Clock::now() < giveUp) {
                state.ended.WaitUntil(lock, giveUp);
            }
            ended = state.finished;
            if (!ended) {
                state.AbandonLocked(state.inHand, 0);
            }
        }
    }
    if (ended) {
        m_thread->Join();
        // Entries queued, or dropped, after the final pass.
        MutexLock lock(state.queueMutex);
        state.DropRestLocked(0, 0);
    } else {
        m_thread->Detach();
    }
    m_thread.reset();
}

uint64_t LoggingCore::GetWakeUpCount() const {
    return m_state->wakeUps;
}

bool LoggingCore::DispatchSleeps() const {
    MutexLock lock(m_state->queueMutex);
    return m_state->sleeping;
}

uint64_t LoggingCore::GetDroppedCount() const {
    return m_state->dropped + m_state->cacheShare->dropped;
}

void LoggingCore::Log(const IContextLogger* logger, LogLevel level, std::string_view rootName,
                      std::string_view text) {
    m_state->Queue(m_state->entries.Make(level, m_state->timeProvider.load()->GetTime(), rootName,
                                         logger->GetContextName(), text, false));
}

void LoggingCore::LogRaw(const IContextLogger* logger, std::string_view text) {
    m_state->Queue(m_state->entries.Make(LogLevel::DEBUG, m_state->timeProvider.load()->GetTime(),
                                         std::string_view(), logger->GetContextName(), text, true));
}

void LoggingCore::Log(const std::shared_ptr<const LogEntry>& entry) {
    m_state->Queue(entry);
}

void LoggingCore::ConfigureOutputs(const std::set<std::shared_ptr<ILoggerOutput>>& outputs) {
    LogLevel level = LogLevel::FATAL;
    std::vector<LoggingFilterCriteria> positive;
    std::vector<LoggingFilterCriteriaList> negativePerOutput;
    for (const std::shared_ptr<ILoggerOutput>& output : outputs) {
        for (std::shared_ptr<ILoggerOutput> link = output; link; link = link->GetInnerOutput()) {
            link->ShareWith(m_state->cacheShare);
        }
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
