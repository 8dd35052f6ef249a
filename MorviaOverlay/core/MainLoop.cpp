// The main loop and the dispatch of the game's messages.
#include "MorviaOverlay/core/zubclient.h"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "MorviaOverlay/application/OverlayApplication.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/browser/size_controller.h"
#include "MorviaOverlay/ipc/messages/NoValueMessages.h"
#include "MorviaOverlay/state/ProxyController.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"
#include "platform/browser/browser_framework.h"

namespace {

// The pass's one wait, at most: the framework's work comes about this often
// on a quiet overlay.
constexpr uint32_t kIdleSleepMs = 20;
// Most game messages one pass handles, and the longest it drains: about an
// idle pass.
// The time is read from the tick clock.
constexpr int kDrainCount = 256;
constexpr uint64_t kDrainMs = 20;

// Mouse message codes.
constexpr uint32_t kMouseMove = 512;
constexpr uint32_t kLeftDown = 513;
constexpr uint32_t kLeftUp = 514;
constexpr uint32_t kRightDown = 516;
constexpr uint32_t kRightUp = 517;
constexpr uint32_t kMiddleDown = 519;
constexpr uint32_t kMiddleUp = 520;
constexpr uint32_t kWheel = 522;

// Virtual keys.
constexpr uint32_t kTabKey = 9;
constexpr int kShiftKey = 16;
constexpr int kControlKey = 17;
constexpr uint32_t kF12Key = 123;

constexpr uint32_t kKeyReleaseBit = 0x80000000u;

// Most bytes a pass throws away after an unknown type.
constexpr size_t kDiscardLimit = 64 * 1024;

}  // namespace

int ZUBClientNonSpecialized::MainLoop() {
    Log::Info("Entering main loop");
    // Work this thread posts for itself needs no write to the wake-up pipe.
    OSX_SetMainLoopThread();
    if (m_settings.multiThreadedMessageLoop) {
        Log::Info("multi threaded message loop not implemented");
        morvia::overlay::OverlayApplication::Clean();
        return 0;
    }

    while (!m_quit) {
        if (const int signal = OSX_StopSignal())
            Shutdown(OSX_StopSignalName(signal).c_str());
        if (!m_quit) {
            m_quit = PumpMessages();
            if (m_quit)
                Log::Info("Quitting main loop based on return value of PumpMessages");
        }

        CefDoMessageLoopWork();

        if (!ProcessGameMessages()) {
            // The idle wait: ZUBClientOSX::SuspendExecution (zubclient_osx.cpp),
            // one poll on the wake-up pipe, the game FIFO and the desktop link.
            SuspendExecution(kIdleSleepMs);
            // Input that ended the wait is handled now, not after the
            // framework's next turn.
            if (m_gameInputWaiting) {
                m_gameInputWaiting = false;
                ProcessGameMessages();
            }
        }

        if (m_settings.mainProcess) {
            {
                // The log's hand-off to its thread waits for the end of the
                // turn: a request's answer goes out first.
                zub::LoggingCore::DeferredWakeUps deferred;
                m_pump.ProcessData();
            }
            if (!m_settings.noServer && !m_connected) {
                Log::Info("CommunicationService has disconnected; exiting");
                break;
            }
        }
    }

    Log::Info("Exiting main loop");
    morvia::overlay::OverlayApplication::Clean();
    return 0;
}

bool ZUBClientNonSpecialized::ProcessGameMessages() {
    if (!CheckGameProcess()) {
        Shutdown("Game process quit");
        return true;
    }
    // A look without a wait: the idle wait after a pass that found nothing
    // watches the game's pipe beside every other source.
    if (!OverlayPipeIsDataAvailable(gamePipe, m_gamePid))
        return false;

    // Peek, then read. The game's messages carry no length: the header's
    // type picks the reader, which takes its message whole and waits until
    // all of it has come. The peek waits at most 10 ms and leaves the bytes
    // in the pipe's buffer, so the loop learns the type before it commits to
    // that wait, and an unknown type is discarded rather than misread.
    overlayMsgType type = OVERLAY_MSG_INVALID;
    if (!OverlayPipePeekHeader(gamePipe, type))
        return true;

    // However fast the game sends, the pass ends after a bound, so that the
    // framework's work, the liveness check and the stop requests get their
    // turn; what is left is read, in order, by the next pass.
    const uint64_t drainEnd = GetTickCount() + kDrainMs;
    for (int handled = 1;; ++handled) {
        bool goOn = true;
        switch (type) {
            case OVERLAY_MSG_MOUSE:
                goOn = ProcessMouseMessage();
                break;
            case OVERLAY_MSG_KEYB:
                goOn = ProcessKeyboardMessage();
                break;
            case OVERLAY_MSG_RESIZE:
                goOn = ProcessResizeMessage();
                break;
            case OVERLAY_MSG_TAKE_SCREENSHOT_START:
                goOn = ProcessScreenshotStartedMessage();
                break;
            case OVERLAY_MSG_TAKE_SCREENSHOT_RESULT:
                goOn = ProcessScreenshotResultMessage();
                break;
            case OVERLAY_MSG_KEYBOARD_LAYOUT:
                goOn = ProcessKeyboardLayoutMessage();
                break;
            default:
                // The protocol has no length to skip it by: the pass ends like an
                // idle one, so a stream of such bytes never makes the loop spin.
                DiscardUnknownMessage(type);
                return false;
        }
        if (!goOn || m_quit || OSX_StopSignal() != 0 || handled >= kDrainCount ||
            GetTickCount() >= drainEnd)
            return true;
        // The next message only when its start is already here: the drain
        // never waits for one the game has not sent yet.
        if (!NextGameMessageStarted() || !OverlayPipePeekHeader(gamePipe, type))
            return true;
    }
}

bool ZUBClientNonSpecialized::NextGameMessageStarted() const {
    if (gamePipe.buffer.size() >= OVERLAY_PIPE_HEADER_SIZE)
        return true;
    if (gamePipe.readFd < 0)
        return false;
    pollfd entry = {gamePipe.readFd, POLLIN, 0};
    return OverlayPipePoll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

void ZUBClientNonSpecialized::DiscardUnknownMessage(uint32_t type) {
    Log::Error("PIPE MESSAGE RECEIVED OF UNRECOGNISED TYPE: %d", static_cast<int>(type));
    // What follows belongs to the same unknown message, as far as we can tell.
    size_t dropped = 0;
    gamePipe.buffer.clear();
    uint8_t chunk[4096];
    while (gamePipe.readFd >= 0 && dropped < kDiscardLimit) {
        const ssize_t count = read(gamePipe.readFd, chunk, sizeof(chunk));
        if (count <= 0)
            break;
        dropped += static_cast<size_t>(count);
    }
}

bool ZUBClientNonSpecialized::HasOpenBrowserClient() const {
    return m_clientHandler && !m_clientHandler->IsClosing();
}

int32_t ZUBClientNonSpecialized::OverlayState() const {
    return m_proxyController ? static_cast<int32_t>(m_proxyController->getState()) : PROXY_STATE_HIDDEN;
}

bool ZUBClientNonSpecialized::ProcessMouseMessage() {
    uint32_t code = 0;
    int x = 0, y = 0, wheel = 0, time = 0;
    bool newClick = false;
    // The click mark is settled from a peek before the read; a message not whole within 10 ms gets none.
    if (OverlayPipePeekMouseMsg(gamePipe, code, x, y, wheel, time) &&
        (code == kMouseMove || code == kLeftDown || code == kRightDown || code == kMiddleDown)) {
        // No distance and no time threshold: any change starts a new click.
        newClick =
            x != m_lastClick.x || y != m_lastClick.y || static_cast<double>(time) - m_lastClick.time > 0.0;
    }
    if (code == kMouseMove && newClick) {
        m_lastClick.count = 0;
        m_lastClick.x = 0;
        m_lastClick.y = 0;
        m_lastClick.time = 0.0;
    }

    uint8_t keys[kKeyStates];
    if (!OverlayPipeReadMouseMsg(gamePipe, code, x, y, wheel, time, keys))
        return false;
    if (OverlayState() != PROXY_STATE_INTERACTIVE)
        return false;

    CefMouseEvent event;
    event.x = x;
    event.y = y;
    event.modifiers = GetCefMouseModifiers(keys);

    if (!HasOpenBrowserClient())
        return true;

    auto press = [&](MouseButtonType button) {
        int count;
        if (button != m_lastClick.button || newClick) {
            count = 1;
            m_lastClick.x = x;
            m_lastClick.y = y;
        } else {
            count = m_lastClick.count + 1;
        }
        m_lastClick.count = count;
        m_lastClick.time = static_cast<double>(time);
        m_lastClick.button = button;
        m_clientHandler->MouseClickEvent(event, button, false, count);
    };
    auto release = [&](MouseButtonType button) {
        m_clientHandler->MouseClickEvent(event, button, true, m_lastClick.count);
    };

    switch (code) {
        case kMouseMove:
            m_clientHandler->MouseMoveEvent(event, false);
            break;
        case kLeftDown:
            press(MBT_LEFT);
            break;
        case kRightDown:
            press(MBT_RIGHT);
            break;
        case kMiddleDown:
            press(MBT_MIDDLE);
            break;
        case kLeftUp:
            release(MBT_LEFT);
            break;
        case kRightUp:
            release(MBT_RIGHT);
            break;
        case kMiddleUp:
            release(MBT_MIDDLE);
            break;
        case kWheel:
            if (IsKeyDown(keys, kShiftKey))
                m_clientHandler->MouseWheelEvent(event, wheel, 0);
            else
                m_clientHandler->MouseWheelEvent(event, 0, wheel);
            break;
        default:
            break;  // double clicks and the rest
    }
    return true;
}

bool ZUBClientNonSpecialized::ProcessKeyboardMessage() {
    uint32_t virtualKey = 0;
    int keyData = 0;
    uint8_t keys[kKeyStates];
    if (!OverlayPipeReadKeybMsg(gamePipe, virtualKey, keyData, keys))
        return false;
    if (!HasOpenBrowserClient())
        return true;

    const bool release = (static_cast<uint32_t>(keyData) & kKeyReleaseBit) != 0;
    const int32_t state = OverlayState();

    if (!release && virtualKey == kTabKey && IsKeyDown(keys, kShiftKey) && !IsKeyDown(keys, kControlKey) &&
        m_settings.advancedFeatures) {
        const uint64_t now = GetTickCount();
        if (now >= m_lastShiftTab + kShiftTabDebounceMs) {
            m_lastShiftTab = now;
            Log::Info("Shift + Tab have been pressed");
            if (state != PROXY_STATE_HIDDEN && !m_clientHandler->GetBrowser()) {
                // No front end to answer: hidden at once, the input back to the game.
                if (m_proxyController)
                    m_proxyController->handleEvent(PROXY_EVENT_SET_TRANSPARENT);
            } else if (state == PROXY_STATE_INTERACTIVE)
                m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::HideAllViewsMessage());
            else
                m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ShowMainViewMessage());
        } else {
            Log::Info("Shift + Tab have been pressed but it has been discarded by the debounce feature");
        }
    } else if (!release && virtualKey == kF12Key && m_settings.advancedFeatures && m_settings.startOverlay) {
        OverlayPipeSendTakeScreenshotMsg(gamePipe);
    } else if (state == PROXY_STATE_INTERACTIVE) {
        ProcessKeyboardEvent(release ? 1 : 0, virtualKey, keyData, keys);
    }
    return true;
}

bool ZUBClientNonSpecialized::ProcessResizeMessage() {
    int width = 0, height = 0;
    if (!OverlayPipeReadResizeMsg(gamePipe, width, height))
        return false;
    if (m_sizeController)
        m_sizeController->Resize(width, height);
    return true;
}

bool ZUBClientNonSpecialized::ProcessScreenshotStartedMessage() {
    uint32_t n = 0;
    std::wstring path;
    if (!OverlayPipePeekTakeScreenshotStartMsg(gamePipe, n) ||
        !OverlayPipeReadTakeScreenshotStartMsg(gamePipe, n, path))
        return false;
    // The path is the game's: logged as UTF-8, which "%ls" cannot write for
    // characters outside ASCII.
    Log::Info("Screenshot capture started at: '%s'", fromWString(path).c_str());
    if (m_clientHandler)
        m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ScreenshotStartedMessage());
    return true;
}

bool ZUBClientNonSpecialized::ProcessScreenshotResultMessage() {
    uint32_t n = 0;
    std::wstring path;
    bool success = false;
    if (!OverlayPipePeekTakeScreenshotResultMsg(gamePipe, n) ||
        !OverlayPipeReadTakeScreenshotResultMsg(gamePipe, n, path, success))
        return false;
    if (success) {
        Log::Info("Screenshot saved at: '%s'", fromWString(path).c_str());
        if (m_clientHandler)
            m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ScreenshotTakenMessage());
    } else {
        Log::Error("Failed to save screenshot at: '%s'", fromWString(path).c_str());
        if (m_clientHandler)
            m_clientHandler->RouteMessageToBrowser(morvia::ipc::messages::ScreenshotFailedMessage());
    }
    return true;
}

bool ZUBClientNonSpecialized::ProcessKeyboardLayoutMessage() {
    uint8_t record[OVERLAY_PIPE_KEYBOARD_LAYOUT_RECORD_SIZE];
    if (!OverlayPipeReadKeyboardLayoutMsg(gamePipe, record))
        return false;
    ProcessKeyboardLayout(record);
    return true;
}
