list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client_app.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_handler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_renderer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/size_controller.cpp
    ${CMAKE_CURRENT_LIST_DIR}/string_util.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zubclient_osr_pipe.cpp)
