/*
 * Parses message contents for the concrete handlers and limits how often bad ones are logged.
 * ParseContent hands a failure to NoteMalformed, which either warns at once or leaves the count to
 * a task due at the end of the current period. Both ways go through WriteWarning, which starts a
 * new period.
 */
#include "MorviaOverlay/server/handlers/OverlayServerBaseHandler.h"

#include <chrono>

#include <google/protobuf/message_lite.h>

#include "MorviaOverlay/server/OverlayServerSession.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/processing/Scheduler.h"
#include "ZubUtils/time/ITimeProvider.h"
#include "ZubUtils/zubpb/UnsafeCallbackTask.h"

namespace morvia {

namespace {

constexpr uint64_t kPeriodUs =
    std::chrono::duration_cast<std::chrono::microseconds>(zub::LoggingCore::REPORT_PERIOD).count();

}  // namespace

OverlayServerBaseHandler::OverlayServerBaseHandler(const std::string& name,
                                                   const std::shared_ptr<zub::ILoggerRoot>& loggerRoot,
                                                   OverlayServerSession* server, uint32_t sort, uint32_t type)
    : BaseZubPbMessageHandler(name, loggerRoot),
      m_server(server),
      m_sort(sort),
      m_type(type),
      m_scheduler(server->GetScheduler()) {}

OverlayServerBaseHandler::~OverlayServerBaseHandler() {
    // The task's callback captures this and must not run once the handler is gone.
    if (m_countTask)
        m_countTask->Deactivate();
}

bool OverlayServerBaseHandler::ParseContent(const Message& message, google::protobuf::MessageLite& body,
                                            const char* warning) {
    // ParseFromString would log a missing required field itself, once per
    // message.
    if (body.ParsePartialFromString(message->GetContent()) && body.IsInitialized())
        return true;
    NoteMalformed(warning);
    return false;
}

void OverlayServerBaseHandler::NoteMalformed(const char* warning) {
    m_warning = warning;
    ++m_unshown;
    const uint64_t now = Now();
    // Without m_warned, a first failure at a clock reading below one period would be held back.
    if (!m_warned || now - m_lastWarningUs >= kPeriodUs) {
        WriteWarning(now);
        return;
    }
    // One task serves the whole period; further failures only raise the count.
    if (m_countTask)
        return;
    // Waits for the rest of the period: for a failure 4 s after the last warning, the period less
    // 4 s.
    m_countTask = std::make_shared<zub::UnsafeCallbackTask>(zub::TimeInterval(m_lastWarningUs + kPeriodUs - now),
                                                            [this] { WriteWarning(Now()); });
    m_scheduler->Schedule(m_countTask);
}

void OverlayServerBaseHandler::WriteWarning(uint64_t now) {
    WriteMalformedCount();
    m_warned = true;
    m_lastWarningUs = now;
}

void OverlayServerBaseHandler::WriteMalformedCount() {
    // Clearing the pointer lets a later failure schedule a new task.
    if (m_countTask) {
        m_countTask->Deactivate();
        m_countTask.reset();
    }
    if (m_unshown == 0)
        return;
    if (m_unshown == 1)
        Logger().Warning("%s", m_warning);
    else
        Logger().Warning("%s (%llu times since the last such warning)", m_warning,
                         static_cast<unsigned long long>(m_unshown));
    m_unshown = 0;
}

uint64_t OverlayServerBaseHandler::Now() const {
    return m_scheduler->GetTimeProvider()->GetTime().GetMicroseconds();
}

}  // namespace morvia
