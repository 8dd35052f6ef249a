list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Utf8.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RegexMatcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PatternWalk.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LinearEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BacktrackingEngine.cpp
)
# GCC 12 reports a false maybe-uninitialized inside <regex>'s compiler at -O1
# (the sanitizer build).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/RegexMatcher.cpp
    PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
