list(APPEND MORVIACOMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ConfigurationBase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigurationSource.cpp)
