list(APPEND ZUBUTILS_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DataProcessorManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SelfRegisteringDataProcessor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeferredTaskBase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scheduler.cpp
)
