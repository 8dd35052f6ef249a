list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbHeader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbRequestHeader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbResponseHeader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbWire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UnsafeCallbackTask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbConnection.cpp
)
