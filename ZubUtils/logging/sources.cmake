list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LogLevel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerErrorWrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContextLogger.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerRoot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeLoggerRoot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingFilter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingCore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CachingLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilteringLoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventWindowCounter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThrottlingChecker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThrottlingCheckerConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThrottlingLoggerOutput.cpp
)
