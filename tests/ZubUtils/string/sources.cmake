list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/SpecialTokenExpanderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringProviderTest.cpp
)
