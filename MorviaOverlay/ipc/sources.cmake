list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Message.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MessageRouter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/AchievementUnlockedMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/FrontendCommandMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/FrontendLogMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/FrontendMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/OnDomLoadedMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/PusherMessageReceivedMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/RequestStatusMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/RetryRequestMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/ShowInviteDialogMessage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messages/ShowWebPageMessage.cpp)
