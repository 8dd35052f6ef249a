#pragma once

#include "ZubUtils/processing/IDataProcessorManager.h"
#include "ZubUtils/processing/IterablePtrSet.h"

namespace zub {

// The pump. A processor may unregister itself or any other processor, or
// register a new one, during its turn.
class DataProcessorManager : public IDataProcessorManager {
public:
    DataProcessorManager() = default;
    DataProcessorManager(const DataProcessorManager&) = delete;
    DataProcessorManager& operator=(const DataProcessorManager&) = delete;
    ~DataProcessorManager() override = default;

    void ProcessData() override;
    void RegisterDataProcessor(IDataProcessor* processor) override;
    void UnregisterDataProcessor(IDataProcessor* processor) override;

private:
    IterablePtrSet<IDataProcessor> m_processors;
};

}  // namespace zub
