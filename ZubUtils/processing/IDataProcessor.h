#pragma once

namespace zub {

// Something that does a bounded piece of work each time the pump gives it a turn.
class IDataProcessor {
public:
    virtual ~IDataProcessor() = default;
    virtual void ProcessData() = 0;
};

}  // namespace zub
