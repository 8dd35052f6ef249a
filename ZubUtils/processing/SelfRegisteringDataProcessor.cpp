/*
 * Ties registration to object lifetime: the constructor hands this to the manager, the destructor
 * takes it back, and a null manager skips both.
 */
#include "ZubUtils/processing/SelfRegisteringDataProcessor.h"

#include "ZubUtils/processing/IDataProcessorManager.h"

namespace zub {

SelfRegisteringDataProcessor::SelfRegisteringDataProcessor(IDataProcessorManager* manager)
    : m_manager(manager) {
    if (m_manager != nullptr) {
        m_manager->RegisterDataProcessor(this);
    }
}

SelfRegisteringDataProcessor::~SelfRegisteringDataProcessor() {
    if (m_manager != nullptr) {
        m_manager->UnregisterDataProcessor(this);
    }
}

}  // namespace zub
