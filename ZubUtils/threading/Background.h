#pragma once

namespace zub {
namespace threading {

// Marks the calling thread as background work: it keeps its fair share of
// the processor, but its wake-up never preempts the thread that woke it (a
// writer handing it work goes on to the end of its own step first).
// False when the system refused; the thread then runs as before.
bool RunAsBackground();

}  // namespace threading
}  // namespace zub
