list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoggableCommandLine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SwitchNames.cpp)
