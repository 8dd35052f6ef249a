#include "MorviaOverlay/core/zubclient_osx.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "MorviaOverlay/browser/client_app.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/browser/size_controller.h"
#include "MorviaOverlay/commandline/LoggableCommandLine.h"
#include "MorviaOverlay/server/OverlayServer.h"
#include "ZubUtils/net/TcpSocket.h"
#include "common/log/dlog.h"
#include "common/pipe/game_pipe.h"
#include "common/platform/platform_osx.h"
#include "platform/browser/browser_framework.h"

namespace {

constexpr int kLogSizeLimit = 5242880;  // 5 MiB
constexpr size_t kHelperArgumentsSize = 1024;

// Virtual keys and their modifier flags.
constexpr int kLeftButton = 1;
constexpr int kRightButton = 2;
constexpr int kMiddleButton = 4;
constexpr int kShiftKey = 16;
constexpr int kControlKey = 17;
constexpr int kAltKey = 18;
constexpr int kCapsLock = 20;
constexpr int kNumLock = 144;

constexpr char16 kNoCharacter = 127;

}  // namespace

// ---- start-up ----

template <class InitParams>
ErrorCode ZUBClientBase<InitParams>::Init(const InitParams& params) {
    CefRefPtr<CefCommandLine>& commandLine = CommandLineRef();
    commandLine = CefCommandLine::CreateCommandLine();
    if (!commandLine)
        return ErrorCode::NoCommandLine;

    ErrorCode code = InitCommandLine(params);
    if (code != ErrorCode::Success)
        return code;

    code = m_settings.InitFromCommandLine(commandLine);
    if (code != ErrorCode::Success)
        return code;

    if (!Log::Open(m_settings.logPath.c_str(), kLogSizeLimit))
        return ErrorCode::FailedToOpenLog;

    Log::Info("Initializing with command line: %s", LoggableCommandLine(commandLine).c_str());

    if (m_settings.verify)
        return ErrorCode::VerifiedProcessExit;

    code = InitCEF(params);
    if (code != ErrorCode::Success)
        return code;
    if (!m_browserInitialized)
        return ErrorCode::FailedToInitCEF;

    // From here, before the first step that may wait, a stop signal is a
    // stop request: a step that sees one ends start-up with success, and
    // the process ends as after its main loop.
    OSX_InstallStopSignalHandlers();
    // A syslog collector that never answers holds neither start-up nor a
    // logging worker's reconnect past a stop.
    zub::TcpSocket::SetStopCheck([] { return OSX_StopSignal() != 0; });

    // A Shift+Tab within the first 100 ms is discarded.
    m_lastShiftTab = GetTickCount();

    code = FillGameInfo();
    if (code != ErrorCode::Success)
        return code;

    // No browser yet: the game's first usable resize creates it.
    m_clientHandler = new ClientHandler();
    m_sizeController.reset(new morvia::overlay::SizeController(m_clientHandler));

    if (m_settings.startOverlay) {
        code = StartOverlay();
        if (code != ErrorCode::Success) {
            Log::Error("Error (%s) while setting up the overlay", toString(code));
            return code;
        }
    }

    if (m_settings.mainProcess && OSX_StopSignal() == 0) {
        Log::Info("Creating morvia pipes");
        code = CreateMorviaPipes();
        if (code != ErrorCode::Success) {
            Log::Error("Morvia pipes error");
            return code;
        }
        if (OSX_StopSignal() != 0)
            return ErrorCode::Success;
        Log::Info("Morvia pipes created");
    }
    if (OSX_StopSignal() != 0)
        return ErrorCode::Success;

    InitClientHandler();
    return CreateMainWindow(params);
}

template class ZUBClientBase<ZUBClientInitParamsOSX>;

// ---- the macOS process object ----

const char* const ZUBClientOSX::kHelperPath =
    "ZUB Morvia Overlay Helper.app/Contents/MacOS/ZUB Morvia Overlay Helper";

ZUBClientOSX::ZUBClientOSX() = default;

ZUBClientOSX::~ZUBClientOSX() {
    m_commandLine = nullptr;
    m_gameExecutablePath.clear();
    m_gameDir.clear();
}

ErrorCode ZUBClientOSX::InitCommandLine(const ZUBClientInitParamsOSX& params) {
    m_commandLine->InitFromArgv(params.argc, params.argv);
    for (int i = 1; i < params.argc; ++i) {
        if (params.argv[i] == nullptr)
            continue;
        if (std::strcmp(params.argv[i], "--osx-performance-test") == 0)
            m_performanceTest = true;
        else if (std::strcmp(params.argv[i], "--osx-debug") == 0)
            m_debug = true;
    }
    return ErrorCode::Success;
}

ErrorCode ZUBClientOSX::FillGameInfo() {
    m_gamePid = static_cast<uint32_t>(m_settings.attachedPid);
    m_gameExecutablePath = OSX_ProcessPath(static_cast<pid_t>(m_gamePid));
    m_gameDir = m_gameExecutablePath.empty() ? std::wstring() : OSX_DirectoryPath(m_gameExecutablePath);
    return ErrorCode::Success;
}

ErrorCode ZUBClientOSX::InitCEF(const ZUBClientInitParamsOSX& params) {
    CefMainArgs mainArgs(params.argc, params.argv);
    CefRefPtr<ClientApp> application =
        new ClientApp(m_settings.logDir, [this] { OnFrontendReadyForInitData(); });

    const int result = CefExecuteProcess(mainArgs, application.get(), nullptr);
    if (result >= 0)
        return m_settings.mainProcess ? ErrorCode::FailedToInitCEF : ErrorCode::ChildProcessExit;
    if (result != -1 && m_settings.mainProcess)
        return ErrorCode::FailedToInitCEF;

    Log::Info("Overlay application PID: %u", static_cast<unsigned>(OSX_CurrentPID()));

    CefSettings settings;
    FillCEFSettings(settings);
    settings.single_process = 1;
    // Work posted to the framework (from any thread) ends the idle wait.
    cefstub::SetWorkPostedHook(&OSX_WakeMainLoop);
    m_browserInitialized = CefInitialize(mainArgs, settings, application.get(), nullptr);
    return ErrorCode::Success;
}

ErrorCode ZUBClientOSX::CreateMainWindow(const ZUBClientInitParamsOSX& params) {
    (void)params;
    return ErrorCode::Success;
}

std::string ZUBClientOSX::HelperArguments() const {
    char arguments[kHelperArgumentsSize];
    std::snprintf(arguments, sizeof(arguments), "--attached-pid=%d --parent-pid=%d%s%s",
                  static_cast<int>(m_gamePid), static_cast<int>(OSX_CurrentPID()),
                  m_performanceTest ? " --performance-test" : "", m_debug ? " --debug" : "");
    return arguments;
}

ErrorCode ZUBClientOSX::StartOverlay() {
    const std::string arguments = HelperArguments();
    if (!OSX_StartEmbeddedProcessWithArguments(kHelperPath, arguments.c_str()))
        return ErrorCode::FailedToStartOverlay;
    return ErrorCode::Success;
}

void ZUBClientOSX::GetWorkingDir(std::wstring& dir) {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) != nullptr)
        dir = toWString(buffer.data());
}

// ---- the main loop's platform operations ----

bool ZUBClientOSX::PumpMessages() {
    return false;
}

bool ZUBClientOSX::CheckGameProcess() {
    if (OSX_IsProcessRunning(static_cast<pid_t>(m_gamePid)))
        return true;
    Log::Error("DESTROYING MAIN WINDOW");
    return false;
}

void ZUBClientOSX::SuspendExecution(uint32_t ms) {
    // The pass's one wait. It ends early when the game or the desktop client
    // writes, when the desktop client makes room for bytes waiting to go to
    // it, or when the loop is woken (a stop request, or work posted to the
    // framework or the scheduler), so input on a quiet overlay is handled at
    // once and a blocked write goes on as soon as it can. The desktop side
    // is watched only while the link would read in its next pass.
    // Work this thread posted during the pass ends the wait before it starts.
    if (OSX_TakeOwnWakeUp())
        return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool watchGame = gamePipe.readFd >= 0;
    const int clientFd = m_server ? m_server->GetIdleReadDescriptor() : -1;
    const int clientWriteFd = m_server ? m_server->GetPendingWriteDescriptor() : -1;
    bool watchClient = clientFd >= 0;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return;
        pollfd entries[4] = {{OSX_WakeDescriptor(), POLLIN, 0},
                             {watchGame ? gamePipe.readFd : -1, POLLIN, 0},
                             {watchClient ? clientFd : -1, POLLIN, 0},
                             {clientWriteFd, POLLOUT, 0}};
        const int ready = OverlayPipePoll(entries, 4, static_cast<int>(left));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (entries[0].revents != 0) {
            OSX_TakeWakeUps();
            return;
        }
        if ((entries[1].revents & POLLIN) != 0) {
            m_gameInputWaiting = true;
            return;
        }
        // The desktop client's bytes are read, and the waiting ones written
        // (or the write's error found), by the pump, which runs next.
        if ((entries[2].revents & POLLIN) != 0 || entries[3].revents != 0)
            return;
        // An end with no writer reads as ready at once: sleep the rest on the
        // other descriptors rather than spin.
        if (entries[1].revents != 0)
            watchGame = false;
        if (entries[2].revents != 0)
            watchClient = false;
    }
}

bool ZUBClientOSX::IsKeyDown(const uint8_t keys[kKeyStates], int virtualKey) {
    return virtualKey >= 0 && virtualKey < kKeyStates && (keys[virtualKey] & 0x80) != 0;
}

uint32_t ZUBClientOSX::GetCefKeyboardModifiers(uint32_t virtualKey, int32_t keyData,
                                               const uint8_t keys[kKeyStates]) {
    (void)virtualKey;
    (void)keyData;
    return GetCefMouseModifiers(keys);
}

uint32_t ZUBClientOSX::GetCefMouseModifiers(const uint8_t keys[kKeyStates]) {
    uint32_t modifiers = 0;
    if (keys[kCapsLock] & 1)
        modifiers |= EVENTFLAG_CAPS_LOCK_ON;
    if (IsKeyDown(keys, kShiftKey))
        modifiers |= EVENTFLAG_SHIFT_DOWN;
    if (IsKeyDown(keys, kControlKey))
        modifiers |= EVENTFLAG_CONTROL_DOWN;
    if (IsKeyDown(keys, kAltKey))
        modifiers |= EVENTFLAG_ALT_DOWN;
    if (IsKeyDown(keys, kLeftButton))
        modifiers |= EVENTFLAG_LEFT_MOUSE_BUTTON;
    if (IsKeyDown(keys, kMiddleButton))
        modifiers |= EVENTFLAG_MIDDLE_MOUSE_BUTTON;
    if (IsKeyDown(keys, kRightButton))
        modifiers |= EVENTFLAG_RIGHT_MOUSE_BUTTON;
    if (keys[kNumLock] & 1)
        modifiers |= EVENTFLAG_NUM_LOCK_ON;
    return modifiers;
}

void ZUBClientOSX::ProcessKeyboardEvent(uint32_t keyUp, uint32_t virtualKey, int32_t keyData,
                                        uint8_t keys[kKeyStates]) {
    // The first four bytes carry the game platform's key code, not key states.
    const int nativeKeyCode =
        static_cast<int>(static_cast<uint32_t>(keys[0]) | static_cast<uint32_t>(keys[1]) << 8 |
                         static_cast<uint32_t>(keys[2]) << 16 | static_cast<uint32_t>(keys[3]) << 24);
    std::memset(keys, 0, 4);

    const uint32_t modifiers = GetCefKeyboardModifiers(virtualKey, keyData, keys);
    const bool shift = IsKeyDown(keys, kShiftKey);
    const unsigned short character = OSX_KeyToChar(static_cast<int>(virtualKey), nativeKeyCode, shift);

    if (!m_clientHandler)
        return;

    CefKeyEvent event;
    event.windows_key_code = 0;
    event.native_key_code = nativeKeyCode;
    event.is_system_key = 0;
    event.focus_on_editable_field = 0;

    if (character != 0) {
        if (keyUp)
            return;
        event.type = KEYEVENT_RAWKEYDOWN;
        event.modifiers = modifiers;
        event.character = character;
        event.unmodified_character = 0;
        m_clientHandler->KeyboardEvent(event);

        event.type = KEYEVENT_CHAR;
        event.character = OSX_ToUnicode(static_cast<unsigned short>(nativeKeyCode), modifiers);
        event.unmodified_character = character;
        m_clientHandler->KeyboardEvent(event);
        return;
    }

    event.type = keyUp ? KEYEVENT_KEYUP : KEYEVENT_KEYDOWN;
    event.modifiers = 0;
    event.character = 0;
    event.unmodified_character = kNoCharacter;
    m_clientHandler->KeyboardEvent(event);
}
