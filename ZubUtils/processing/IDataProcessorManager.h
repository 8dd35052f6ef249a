#pragma once

#include "ZubUtils/processing/IDataProcessor.h"

namespace zub {

// The pump: each ProcessData gives every registered processor one turn.
// It never owns its processors; a processor unregisters itself before it is
// destroyed. Not thread-safe: use it on the thread that owns it.
class IDataProcessorManager : public IDataProcessor {
public:
    ~IDataProcessorManager() override = default;
    void ProcessData() override = 0;
    // Registering twice, or unregistering what is not registered, changes nothing.
    virtual void RegisterDataProcessor(IDataProcessor* processor) = 0;
    virtual void UnregisterDataProcessor(IDataProcessor* processor) = 0;
};

}  // namespace zub
