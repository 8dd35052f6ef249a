list(APPEND ZUBUTILS_SOURCES
    # The core: levels, entries, context loggers, roots, the core, filters.
    ${CMAKE_CURRENT_LIST_DIR}/LogLevel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerErrorWrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextLogger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerRoot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeLoggerRoot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogEntryPool.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingFilter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EntryQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerOutputCoreShare.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingCore.cpp
    # The outputs: leaves, their bases, wrappers, line formatters, throttling.
    ${CMAKE_CURRENT_LIST_DIR}/outputs/LockedLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/LogFileAccess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/LogLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/ConsoleWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/ConsoleLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/FileLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/RotatingFileLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/CachingLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/FilteringLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/EventWindowCounter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/ThrottlingChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/ThrottlingCheckerConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/ThrottlingLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/SyslogLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/RudpSyslogLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/outputs/SyslogLoggerOutput.cpp
    # The configuration: the logging configuration and default appenders.
    ${CMAKE_CURRENT_LIST_DIR}/config/LoggingConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/config/DefaultAppendersProviders.cpp
)
