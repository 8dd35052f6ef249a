list(APPEND MORVIARUDP_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/HuffmanEncodingTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpString.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringCompressor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StringTable.cpp
)
