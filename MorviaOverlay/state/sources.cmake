list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProxyController.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScaleResolution.cpp)
