list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ProxyControllerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScaleResolutionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimpleFSMTest.cpp)
