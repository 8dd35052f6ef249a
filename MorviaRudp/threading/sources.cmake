# Header-only: the thread-factory interfaces.
list(APPEND MORVIARUDP_SOURCES)
