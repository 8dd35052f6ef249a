list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrowserSizingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClientAppTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BrowserTestSupport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ClientHandlerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OSRPipeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RequestHooksTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringUtilTest.cpp)
