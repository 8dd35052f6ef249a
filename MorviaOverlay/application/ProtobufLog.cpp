/*
 * Redirects libprotobuf's log lines into a context logger for as long as a ProtobufLog lives. The
 * library's handler is a plain function without a context argument, so the logger sits in a global
 * that the constructor fills, ToLogger reads and the destructor empties.
 */
#include "MorviaOverlay/application/ProtobufLog.h"

#include <string>

#include <google/protobuf/stubs/logging.h>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/threading/Mutex.h"

namespace morvia {
namespace overlay {

namespace {

zub::Mutex g_mutex;
std::shared_ptr<zub::ContextLogger> g_logger GUARDED_BY(g_mutex);
google::protobuf::LogHandler* g_replaced = nullptr;

zub::LogLevel LevelOf(google::protobuf::LogLevel level) {
    switch (level) {
        case google::protobuf::LOGLEVEL_INFO:
            return zub::LogLevel::INFO;
        case google::protobuf::LOGLEVEL_WARNING:
            return zub::LogLevel::WARNING;
        case google::protobuf::LOGLEVEL_ERROR:
            return zub::LogLevel::ERROR;
        case google::protobuf::LOGLEVEL_FATAL:
            break;
    }
    // Fatal, and a value outside the enumeration, both end here.
    return zub::LogLevel::FATAL;
}

void ToLogger(google::protobuf::LogLevel level, const char* file, int line, const std::string& message) {
    std::shared_ptr<zub::ContextLogger> logger;
    {
        zub::MutexLock lock(g_mutex);
        // Copied under the lock and used after it, so logging never runs while g_mutex is held and
        // the logger survives a concurrent destruction.
        logger = g_logger;
    }
    if (logger && logger->ShouldLog(LevelOf(level)))
        logger->Log(LevelOf(level), message + " (" + file + ":" + std::to_string(line) + ")");
}

}  // namespace

ProtobufLog::ProtobufLog(const std::shared_ptr<zub::ILoggerRoot>& root) {
    {
        zub::MutexLock lock(g_mutex);
        g_logger = std::make_shared<zub::ContextLogger>("libprotobuf", root);
    }
    // Installed only once g_logger is set, so the first line already finds a logger.
    g_replaced = google::protobuf::SetLogHandler(&ToLogger);
}

ProtobufLog::~ProtobufLog() {
    // The old handler goes back first; a call still under way then finds either the logger or
    // null, and null drops the line.
    google::protobuf::SetLogHandler(g_replaced);
    // Declared before the lock, so it is destroyed after the unlock and the logger is not torn
    // down under g_mutex.
    std::shared_ptr<zub::ContextLogger> logger;
    zub::MutexLock lock(g_mutex);
    logger.swap(g_logger);
}

}  // namespace overlay
}  // namespace morvia
