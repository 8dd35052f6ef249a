list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Configuration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoggerOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverlayApplication.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProtobufLog.cpp
)
