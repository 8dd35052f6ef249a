list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BPSTracker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CCRudpSlidingWindow.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DatagramHeaderFormat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReceivedHoles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReliabilityLayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReliabilityLayerReceive.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReliabilityLayerUpdate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReliabilityLayerWire.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ResendTimer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SendHeap.cpp
)
