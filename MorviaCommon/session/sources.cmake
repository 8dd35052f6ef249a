list(APPEND MORVIACOMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BaseZubPbMessageHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbSortHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbMessageHandlerRegistry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BaseZubPbSession.cpp
)
