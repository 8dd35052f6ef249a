list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SocketAddressTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GlobalInitializerTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TlsSocketTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TcpSocketLookupTest.cpp
)
