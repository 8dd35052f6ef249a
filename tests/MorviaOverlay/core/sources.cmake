list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CommandLineSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EventsListenerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MainLoopTest.cpp)
