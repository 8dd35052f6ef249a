list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client_v8handler.cpp)
