#pragma once

#include <cstdint>
#include <string>

namespace morvia {
namespace common {

// Names the desktop-client pipe of one game.
class OverlayPipeNameProvider {
public:
    OverlayPipeNameProvider() = delete;

    // The pipe's base name for the game's process id; the transport adds
    // its suffixes.
    static std::string GetOverlayPipeName(uint32_t processId);
};

}  // namespace common
}  // namespace morvia
