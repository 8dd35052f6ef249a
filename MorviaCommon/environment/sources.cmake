list(APPEND MORVIACOMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EnvironmentPaths.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnvironmentType.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverlayPipeNameProvider.cpp
)
