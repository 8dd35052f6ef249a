list(APPEND MORVIARUDP_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CongestionAndHeapTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayerBehaviourTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HeavyLossTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LayerFaultTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinkPropertiesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResendBackoffTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WireFormatTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SendPoolTest.cpp
)
