#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ZubUtils/logging/ContextLogger.h"

namespace zub {

// The running process's id. Starting, watching and closing child processes
// is not supported on this platform: those operations do nothing.
class Process {
public:
    enum class StartMode { Normal };
    enum class ShutdownMode { Normal };

    explicit Process(const std::shared_ptr<ILoggerRoot>& loggerRoot);

    static int32_t GetCurrentPid();

    // False at once.
    bool Start(const std::string& commandLine, StartMode mode, unsigned timeoutMs);
    bool IsRunning();
    bool WaitForProcessInitialization(unsigned timeoutMs);
    // Return at once.
    void WaitForProcessTermination(unsigned timeoutMs);
    void Close(ShutdownMode mode, unsigned timeoutMs);

private:
    ContextLogger m_logger;
};

}  // namespace zub
