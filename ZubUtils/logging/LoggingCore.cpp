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
    // A report counted on an output's thread may still be waking this state.
    ~State() { share->SetReportHook(nullptr); }

    void Run();
    // Hands out entries in queue order until the batch is empty, or, without
    // a deadline, the stop flag is set. False when the deadline ended it.
    bool HandOut(EntryQueue& batch, const Clock::time_point* deadline);
    // One entry to the current outputs.
    void HandOutEntry(const std::shared_ptr<const LogEntry>& entry);
    void HandOutOne(const OutputSet& current, const std::shared_ptr<const LogEntry>& entry);
    // Hands out one report of the losses no report showed yet, unless one
    // went out less than REPORT_PERIOD ago (final: the stop's last pass).
    void ReportLosses(bool final);
    // When the period's end lets the owed report go, on the share's clock.
    Clock::time_point ReportDue() const;
    // The waits of the dispatch thread: true when it should stop waiting.
    bool WaitOver() REQUIRES(queueMutex);
    void Queue(std::shared_ptr<const LogEntry> entry);
    // Wakes the dispatch thread to look at the loss counters.
    void WakeForReport();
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
    // Counts the queue and inHand as dropped, then writes the stop's line
    // on standard error: every loss no report showed. Once.
    void EndLocked(size_t inHand) REQUIRES(queueMutex);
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
    Clock::time_point stopDeadline GUARDED_BY(queueMutex);
    // The stop's line is written (after which nothing more is shown).
    bool lineWritten GUARDED_BY(queueMutex) = false;
    // The stop came from the dispatch thread: its final pass writes the line.
    bool lineByFinalPass GUARDED_BY(queueMutex) = false;
    // The dispatch thread sleeps until woken (or, with a report owed, until
    // the period's end), or naps after a batch.
    bool sleeping GUARDED_BY(queueMutex) = false;
    bool napping GUARDED_BY(queueMutex) = false;
    bool wakeForReport GUARDED_BY(queueMutex) = false;
    bool finished GUARDED_BY(queueMutex) = false;
    std::atomic<uint64_t> wakeUps{0};
    std::atomic<uint64_t> waitReturns{0};
    std::atomic<bool> stop{false};
    // Entries of the batch in hand not yet handed out.
    std::atomic<size_t> inHand{0};
    // The queue's own losses, counted like a chain's (with no destination).
    const std::shared_ptr<OutputLosses> dropped = std::make_shared<OutputLosses>("the core's queue");
    // Dispatch thread only: a report is owed, and when the last went out.
    bool reportOwed = false;
    bool reported = false;
    Clock::time_point lastReport;
    // What the core shares with its outputs: their loss counters and the
    // report's wake-up, the stop deadline and the clock.
    const std::shared_ptr<LoggerOutputCoreShare> share = std::make_shared<LoggerOutputCoreShare>();
    LogEntryPool entries;
};

void LoggingCore::State::Run() {
    share->dispatchThread = std::this_thread::get_id();
    // A writer that wakes this thread finishes its own work first.
    threading::RunAsBackground();
    EntryQueue batch;
    for (;;) {
        {
            MutexLock lock(queueMutex);
            if (!WaitOver()) {
                napping = true;
                queueChanged.WaitUntil(lock, Clock::now() + DISPATCH_NAP);
                napping = false;
                ++waitReturns;
            }
            while (!WaitOver()) {
                if (reportOwed) {
                    // Until the period's end on the share's clock, or woken;
                    // a test that holds the clock wakes it once it moves it.
                    sleeping = true;
                    queueChanged.WaitUntil(lock, Clock::now() + (ReportDue() - share->Now()));
                    sleeping = false;
                } else {
                    sleeping = true;
                    queueChanged.Wait(lock);
                    sleeping = false;
                }
                ++waitReturns;
            }
            wakeForReport = false;
            if (stop) {
                break;
            }
            batch.Swap(queue);
        }
        ++share->passes;
        ReportLosses(false);  // even when a stop comes: its final pass sees the period
        HandOut(batch, nullptr);
        if (stop) {
            break;
        }
    }
    // The final pass: a last report, then what the stop left in hand and
    // what is queued, for as long as the stop allows.
    Clock::time_point deadline;
    {
        MutexLock lock(queueMutex);
        batch.Append(queue);
        deadline = stopDeadline;
    }
    ++share->passes;
    if (share->Now() < deadline) {
        ReportLosses(true);
    }
    const bool whole = HandOut(batch, &deadline);
    MutexLock lock(queueMutex);
    if (!lineWritten && !whole) {
        share->LoseQuietly(*dropped, batch.Size());
    }
    batch.Clear();
    if (lineByFinalPass) {
        EndLocked(0);
    }
    finished = true;
    ended.NotifyAll();
}

bool LoggingCore::State::WaitOver() {
    if (!queue.Empty() || stop || wakeForReport) {
        return true;
    }
    return reportOwed && share->Now() >= ReportDue();
}

Clock::time_point LoggingCore::State::ReportDue() const {
    return reported ? lastReport + REPORT_PERIOD : Clock::time_point::min();
}

void LoggingCore::State::ReportLosses(bool final) {
    // Only a new loss makes a report due: counts a report gave back wait
    // for the next one, or for the stop line.
    reportOwed = share->Pending();
    if (!reportOwed || (!final && share->Now() < ReportDue())) {
        return;
    }
    // Cleared before the counters are read: a loss after the read sets it,
    // and wakes this thread, again.
    share->TakePending();
    reportOwed = false;
    auto tally = std::make_shared<ReportTally>();
    std::string parts;
    uint64_t total = 0;
    for (const std::shared_ptr<OutputLosses>& losses : share->AllLosses()) {
        if (const uint64_t count = losses->TakeUnreported()) {
            tally->Add(losses, count, count);
            total += count;
            parts += String::Format("%s%s: %llu", parts.empty() ? "" : ", ", losses->GetName().c_str(),
                                    static_cast<unsigned long long>(count));
        }
    }
    const uint64_t queueCount = dropped->TakeUnreported();
    if (queueCount > 0) {
        tally->Add(dropped, queueCount, queueCount);
        total += queueCount;
        if (!parts.empty()) {
            parts += String::Format(", %s: %llu", dropped->GetName().c_str(),
                                    static_cast<unsigned long long>(queueCount));
        }
    }
    if (total == 0) {
        return;
    }
    std::string text = String::Format("%llu log entries dropped", static_cast<unsigned long long>(total));
    if (!parts.empty()) {
        text += " (" + parts + ")";
    }
    lastReport = share->Now();
    reported = true;
    HandOutEntry(
        MakeReport(timeProvider.load()->GetTime(), "LoggingCore", std::move(text), std::move(tally)));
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
        if (deadline != nullptr ? share->Now() >= *deadline : stop.load()) {
            return deadline == nullptr;
        }
        const std::shared_ptr<const LogEntry> entry = batch.Pop().entry;
        inHand = batch.Size();
        HandOutOne(current, entry);
    }
    return true;
}

void LoggingCore::State::HandOutEntry(const std::shared_ptr<const LogEntry>& entry) {
    OutputSet current;
    {
        MutexLock lock(outputsMutex);
        current = outputs;
    }
    HandOutOne(current, entry);
}

void LoggingCore::State::HandOutOne(const OutputSet& current, const std::shared_ptr<const LogEntry>& entry) {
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

void LoggingCore::State::Queue(std::shared_ptr<const LogEntry> entry) {
    std::shared_ptr<const LogEntry> evicted;  // released outside the lock
    const LogEntry* const offered = entry.get();
    bool wake = false;
    bool owe = false;
    {
        MutexLock lock(queueMutex);
        evicted = queue.Offer({std::move(entry), nullptr});
        if (evicted) {
            if (!evicted->IsReport()) {
                // The queue is not empty: the thread comes for its report.
                share->LoseQuietly(*dropped, 1);
            }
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

void LoggingCore::State::WakeForReport() {
    bool wake = false;
    {
        MutexLock lock(queueMutex);
        wakeForReport = true;
        wake = StopWaitingLocked(sleeping || napping);
    }
    Notify(wake);
}

void LoggingCore::State::EndLocked(size_t inHandCount) {
    if (lineWritten) {
        return;
    }
    lineWritten = true;
    share->LoseQuietly(*dropped, inHandCount + queue.Size());
    queue.Clear();
    // A report still on its way counts as not shown.
    uint64_t unshown = dropped->Unshown();
    for (const std::shared_ptr<OutputLosses>& losses : share->AllLosses()) {
        unshown += losses->Unshown();
    }
    if (unshown > 0) {
        std::fprintf(stderr, "LoggingCore: %llu log entries dropped at stop\n",
                     static_cast<unsigned long long>(unshown));
    }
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
    // The state clears the hook before it goes (~State).
    State* const woken = m_state.get();
    m_state->share->SetReportHook([woken] { woken->WakeForReport(); });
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
    const Clock::time_point deadline = state.share->Now() + STOP_HAND_OUT_TIME;
    const bool onDispatchThread = state.share->dispatchThread.load() == std::this_thread::get_id();
    {
        MutexLock lock(state.queueMutex);
        state.stopDeadline = deadline;
        state.stop = true;
        state.lineByFinalPass = onDispatchThread;
        state.queueChanged.NotifyAll();
    }
    // Every cache learns of the stop now, so their flushes and waits run
    // side by side and end by the same time.
    state.share->BeginStop(deadline);
    if (!onDispatchThread) {
        // A little past the deadline, so the thread itself ends a hand-out
        // that runs out of time, unless an output holds it.
        const Clock::time_point giveUp = Clock::now() + STOP_HAND_OUT_TIME + std::chrono::milliseconds(100);
        {
            MutexLock lock(state.queueMutex);
            while (!state.finished && Clock::now() < giveUp) {
                state.ended.WaitUntil(lock, giveUp);
            }
            ended = state.finished;
        }
        // The caches count what the stop cut off before the line is written.
        state.share->WaitSettled(giveUp);
        MutexLock lock(state.queueMutex);
        state.EndLocked(ended ? 0 : state.inHand.load());
    }
    if (ended) {
        m_thread->Join();
    } else {
        m_thread->Detach();
    }
    m_thread.reset();
}

uint64_t LoggingCore::GetWakeUpCount() const {
    return m_state->wakeUps;
}

uint64_t LoggingCore::GetWaitCount() const {
    return m_state->waitReturns;
}

bool LoggingCore::DispatchSleeps() const {
    MutexLock lock(m_state->queueMutex);
    return m_state->sleeping;
}

uint64_t LoggingCore::GetDroppedCount() const {
    return m_state->dropped->Lost() + m_state->share->LostCount();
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
        std::string name = output->GetDescription();
        if (name.empty()) {
            name = output->GetSignature().empty() ? "an unnamed output" : output->GetSignature();
        }
        const std::shared_ptr<OutputLosses> losses = m_state->share->LossesFor(output, name);
        for (std::shared_ptr<ILoggerOutput> link = output; link; link = link->GetInnerOutput()) {
            link->ShareWith(m_state->share, losses);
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
