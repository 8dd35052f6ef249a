// Turns the game's resize messages into the browser's size: creates the
// browser at the first usable size, resizes it (and sets its zoom) when the
// size changes, and closes it when the game's resolution is too low (the
// overlay is then hidden through the client's state machine).
//
// Thread use: main thread only.
#pragma once

#include "platform/browser/browser_framework.h"

class ClientHandler;

namespace morvia {
namespace overlay {

class SizeController {
public:
    // Smallest usable size, both inclusive.
    static constexpr int kMinWidth = 460;
    static constexpr int kMinHeight = 350;
    // Largest side: a resize above it is refused and changes nothing.
    static constexpr int kMaxSide = 16384;

    // Sets gameBufferWidth and gameBufferHeight to 0. client may be null.
    explicit SizeController(CefRefPtr<ClientHandler> client);
    ~SizeController();
    SizeController(const SizeController&) = delete;
    SizeController& operator=(const SizeController&) = delete;

    // Applies one size from the game. A usable size that comes while the
    // browser closes is kept and the browser created once the close is done.
    void Resize(int width, int height);

private:
    CefRefPtr<ClientHandler> m_client;
};

}  // namespace overlay
}  // namespace morvia
