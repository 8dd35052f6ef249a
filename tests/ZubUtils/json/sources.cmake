list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/JsonConfigReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonObjectTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonFuzzTest.cpp
)
