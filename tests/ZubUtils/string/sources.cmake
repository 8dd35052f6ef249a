list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/TokenExpanderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringProviderTest.cpp
)
