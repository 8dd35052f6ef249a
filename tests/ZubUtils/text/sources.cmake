list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp
)
# The standard engine's compiler, as for RegexMatcher.cpp: GCC 12 reports a
# false maybe-uninitialized inside <regex> at -O1 (the sanitizer build).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/TextTest.cpp
    PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
