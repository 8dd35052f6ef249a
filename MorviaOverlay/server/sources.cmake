list(APPEND OVERLAY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/OverlayServerSession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TokenHolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handlers/OverlayServerBaseHandler.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handlers/OverlayServerHandlers.cpp)
