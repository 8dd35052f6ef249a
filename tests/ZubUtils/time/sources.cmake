list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TimeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimeIntervalTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TimeProviderTest.cpp
)
