list(APPEND ZUBUTILS_TEST_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbHeaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbWireTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbConnectionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ZubPbFifoPairTest.cpp
)
