list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrokenPipeInitializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NamedPipeGlobalInitializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NamedPipe.cpp
)
