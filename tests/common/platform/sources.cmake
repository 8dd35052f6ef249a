list(APPEND COMMON_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/platform_osx_test.cpp)
