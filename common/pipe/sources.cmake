list(APPEND COMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/game_pipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_buffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pipe_messages.cpp)
