list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/Background.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Thread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DefaultThreadFactory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpThreadWrapper.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RudpThreadFactoryWrapper.cpp
)
