list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/FrontendCommandTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrontendMessagesTest.cpp)
