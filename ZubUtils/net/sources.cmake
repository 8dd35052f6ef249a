list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SocketAddress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TcpSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TlsSocket.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SSLGlobalInitializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DNSResolverGlobalInitializer.cpp
)
