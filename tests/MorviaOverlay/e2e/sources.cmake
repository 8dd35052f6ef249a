list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ChildPeakTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DesktopClientTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HostileGameTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NoServerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StartupTest.cpp)
