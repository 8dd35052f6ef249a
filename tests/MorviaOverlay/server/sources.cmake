list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OverlayServerSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TokenHolderTest.cpp)
