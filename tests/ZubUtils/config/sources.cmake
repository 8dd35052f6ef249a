list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationSettingsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigParserTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigParserFuzzTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TokenExpanderTest.cpp)
