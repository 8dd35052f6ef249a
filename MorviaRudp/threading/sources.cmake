list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/LocklessTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpTextHelpers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignaledEvent.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SimpleMutex.cpp
)
