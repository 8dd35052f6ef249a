/*
 * Defines the handle that the overlay's main-thread code shares.
 */
#include "common/pipe/game_pipe.h"

OverlayPipeHandle gamePipe;
