list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigParser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ConfigReader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HttpClientConfiguration.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TokenExpander.cpp)
