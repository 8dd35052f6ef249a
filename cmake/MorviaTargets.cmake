# Warnings for our own targets, in one place.
function(morvia_target_options target)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # Clang checks the lock annotations; a broken locking rule fails the build.
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety -Werror=thread-safety)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# morvia_add_library(<name> SOURCES ... LIBS ...)
function(morvia_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    morvia_target_options(${name})
    if(ARG_LIBS)
        target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    endif()
endfunction()

# morvia_add_test_suite(<name> SOURCES ... LIBS ...): one gtest executable, its
# tests registered with CTest one by one.
function(morvia_add_test_suite name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    morvia_target_options(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    # The listing runs when ctest starts; a sanitizer build on a loaded
    # machine has taken longer than the default 5 s for it. Its cases that
    # start the overlay processes have stretched guards (e2e::kGuardScale),
    # so the limit per case stretches with them.
    set(case_timeout 120)
    if(CMAKE_BUILD_TYPE MATCHES "^(Asan|Tsan)$")
        set(case_timeout 480)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES TIMEOUT ${case_timeout})
endfunction()

# morvia_add_benchmark(<name> SOURCES ... LIBS ...): <name>_bench.
function(morvia_add_benchmark name)
    set(name ${name}_bench)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    morvia_target_options(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()

# Collects <var> from <area>/sources.cmake of every listed area folder. Each
# sources.cmake appends its files with list(APPEND <var> ${CMAKE_CURRENT_LIST_DIR}/...).
macro(morvia_collect_sources var)
    set(${var})
    foreach(area ${ARGN})
        # A missing or misspelt area is a configure error.
        include(${CMAKE_CURRENT_SOURCE_DIR}/${area}/sources.cmake)
    endforeach()
endmacro()
