#pragma once

#include "ZubUtils/threading/IThreadFactory.h"

namespace zub {
namespace threading {

// Makes ordinary threads (Thread) with the default stack and scheduling.
class DefaultThreadFactory : public IThreadFactory {
public:
    DefaultThreadFactory() = default;
    std::unique_ptr<IThread> SpawnThread(std::function<void()> function) const override;
};

}  // namespace threading
}  // namespace zub
