// Misuse reports of the browser layer and the thread identity of the caller.
// Internal to the layer; production code does not include it.
#pragma once

#include <string>
#include <vector>

#include "platform/browser/cef_types.h"

namespace cefstub {
namespace internal {

// Writes "[cefstub] <text>" to standard error and keeps it for the driver.
void Report(const std::string& text);
std::vector<std::string> Reports();
void ClearReports();

// The framework thread the caller runs as: the thread-local identity set by
// ThreadScope, else TID_UI on the thread that initialised the framework; -1
// for any other thread (or before initialisation).
int CurrentThreadId();
bool OnRendererThread();

// Sets the calling thread's identity (-1: none); returns the previous one.
int SwapThreadIdentity(int id);

// Makes the calling thread act as the given framework thread until destroyed.
class ThreadScope {
public:
    explicit ThreadScope(CefThreadId id);
    ~ThreadScope();
    ThreadScope(const ThreadScope&) = delete;
    ThreadScope& operator=(const ThreadScope&) = delete;

private:
    int previous_;
};

}  // namespace internal
}  // namespace cefstub
