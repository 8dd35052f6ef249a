# Header-only: the packet and plugin types.
list(APPEND MORVIARUDP_SOURCES)
