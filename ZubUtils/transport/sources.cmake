list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ByteQueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AbstractTransport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AbstractBufferedTransport.cpp
)
