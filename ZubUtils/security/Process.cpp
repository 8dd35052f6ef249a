/*
 * Takes the process id from getpid without needing an object; the remaining operations ignore
 * their arguments, so a false from them says nothing about an actual child process.
 */
#include "ZubUtils/security/Process.h"

#include <unistd.h>

namespace zub {

Process::Process(const std::shared_ptr<ILoggerRoot>& loggerRoot) : m_logger("Process", loggerRoot) {}

int32_t Process::GetCurrentPid() {
    return static_cast<int32_t>(getpid());
}

bool Process::Start(const std::string& /*commandLine*/, StartMode /*mode*/, unsigned /*timeoutMs*/) {
    return false;
}

bool Process::IsRunning() {
    return false;
}

bool Process::WaitForProcessInitialization(unsigned /*timeoutMs*/) {
    return false;
}

void Process::WaitForProcessTermination(unsigned /*timeoutMs*/) {}

void Process::Close(ShutdownMode /*mode*/, unsigned /*timeoutMs*/) {}

}  // namespace zub
