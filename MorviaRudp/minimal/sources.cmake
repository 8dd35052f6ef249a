# The peer's least form: sockets bound and sent through, no threads. The
# full peer replaces these files.
list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/RudpPeer.cpp
)
