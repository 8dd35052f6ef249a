list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ContextLoggerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingCoreTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LossReportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EntryQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LogEntryPoolTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingFilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CachingLoggerOutputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FilteringLoggerOutputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ThrottlingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OutputsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyslogOutputsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SyslogOutputPassesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggingConfigTest.cpp
)
