list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerConnections.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerHandshake.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerOffline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerProtocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerRemoteSystems.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerSendReceive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerSettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeerUpdate.cpp
)
