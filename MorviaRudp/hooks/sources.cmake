list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoggerWrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpMemoryOverride.cpp
)
