list(APPEND COMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/block_allocator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json.cpp)
