// Start-up's wait for the game side of the game pipe.
#pragma once

#include <cstdint>
#include <functional>

struct OverlayPipeHandle;

// Creates the game pipe for the game's process id and waits, without a time
// limit, until the game side has opened it. Gives up (false, with a log line)
// once gameRunning says the game process has ended, before or during the
// wait; and (false, the pipe's FIFOs removed) once stopRequested says a stop
// was asked for. Both are called from a second thread while the wait lasts.
bool ConnectGamePipe(OverlayPipeHandle& handle, uint32_t gamePid, const std::function<bool()>& gameRunning,
                     const std::function<bool()>& stopRequested);
