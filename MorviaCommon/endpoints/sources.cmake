list(APPEND MORVIACOMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ConfigEndpointProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EndpointProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IndexedEndpointProvider.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceEndpointJsonConverter.cpp)
