list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/String.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubStringProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SystemInfo.cpp
)
