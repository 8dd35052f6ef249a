/*
 * Passes each turn on to the registered processors in the order they were added; IterablePtrSet
 * handles nulls, duplicates and changes made during the walk.
 */
#include "ZubUtils/processing/DataProcessorManager.h"

namespace zub {

void DataProcessorManager::ProcessData() {
    m_processors.ForEach([](IDataProcessor* processor) { processor->ProcessData(); });
}

void DataProcessorManager::RegisterDataProcessor(IDataProcessor* processor) {
    m_processors.Add(processor);
}

void DataProcessorManager::UnregisterDataProcessor(IDataProcessor* processor) {
    m_processors.Remove(processor);
}

}  // namespace zub
