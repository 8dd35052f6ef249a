list(APPEND MORVIARUDP_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PeerConnectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerLifecycleTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerLifetimeTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerOfflineTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerTableTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerTrafficTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerSecurityTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerSecuredDatagramTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeerSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PluginUnifiedTest.cpp
)
