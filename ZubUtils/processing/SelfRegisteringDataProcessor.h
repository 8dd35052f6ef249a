#pragma once

#include "ZubUtils/processing/IDataProcessor.h"

namespace zub {

class IDataProcessorManager;

// Registered with its manager from construction to destruction.
// Requires: the manager outlives the processor.
class SelfRegisteringDataProcessor : public IDataProcessor {
public:
    explicit SelfRegisteringDataProcessor(IDataProcessorManager* manager);
    SelfRegisteringDataProcessor(const SelfRegisteringDataProcessor&) = delete;
    SelfRegisteringDataProcessor& operator=(const SelfRegisteringDataProcessor&) = delete;
    ~SelfRegisteringDataProcessor() override;

private:
    IDataProcessorManager* m_manager;
};

}  // namespace zub
