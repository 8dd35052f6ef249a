# A class template: instantiated by its users, which include the
# definitions.
list(APPEND MORVIACOMMON_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationBase.h
    ${CMAKE_CURRENT_LIST_DIR}/ApplicationBaseImpl.h)
