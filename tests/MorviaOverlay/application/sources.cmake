list(APPEND OVERLAY_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LoggerOutputTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/OverlayApplicationTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProtobufLogTest.cpp
)
