list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BaseJsonObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonConfigReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonObject.cpp
    ${CMAKE_CURRENT_LIST_DIR}/JsonValueReader.cpp
)
