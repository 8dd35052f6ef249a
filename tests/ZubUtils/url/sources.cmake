list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ServiceEndpointTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UrlEncoderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UrlTest.cpp)
