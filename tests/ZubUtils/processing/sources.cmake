list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DataProcessorManagerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SchedulerTest.cpp
)
