list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ClientLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CommandLineSettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorCode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrontendInit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GameConnection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainLoop.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MorviaEventsListener.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zubclient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/zubclient_osx.cpp)
