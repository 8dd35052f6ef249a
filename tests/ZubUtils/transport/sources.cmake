list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BufferedTransportTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ByteQueueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LifetimeExtenderTest.cpp
)
