list(APPEND MORVIACOMMON_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ConfigurationBaseTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EnvironmentTypeTest.cpp)
