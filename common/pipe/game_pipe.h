// The overlay's one game-pipe handle, unconnected until start-up connects it.
// Used on the main thread only (main loop, state machine, render sink), so it
// has no lock.
#pragma once

#include "common/pipe/pipe.h"

extern OverlayPipeHandle gamePipe;
