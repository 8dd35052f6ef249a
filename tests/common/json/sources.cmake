list(APPEND COMMON_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/block_allocator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_fuzz_test.cpp)
