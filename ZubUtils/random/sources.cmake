list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RandomByteGenerator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Random.cpp
)
