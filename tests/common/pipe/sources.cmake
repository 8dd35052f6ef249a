list(APPEND COMMON_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pipe_connection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_test_support.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_wire_test.cpp)

set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pipe_connection_test.cpp PROPERTIES
    COMPILE_DEFINITIONS "FAKE_GAME_PATH=\"$<TARGET_FILE:fake-game>\"")
