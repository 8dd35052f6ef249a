list(APPEND TOOLS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/WireTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScriptParserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FakeDesktopClientTest.cpp
)
