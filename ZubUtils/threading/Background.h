#pragma once

namespace zub {
namespace threading {

// Marks the calling thread as background work: it keeps its fair share of
// the processor, but the kernel does not preempt a running thread for its
// wake-up (a writer handing it work goes on with its own step).
// False when the system refused; the thread then runs as before.
bool RunAsBackground();

}  // namespace threading
}  // namespace zub
