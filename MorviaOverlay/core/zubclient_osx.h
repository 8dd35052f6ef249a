// The start-up layer over the start parameters, and the macOS process object.
#pragma once

#include <cstdint>
#include <string>

#include "MorviaOverlay/core/zubclient.h"

class CefCommandLine;

struct ZUBClientInitParamsOSX {
    int32_t argc = 0;
    char** argv = nullptr;
};

template <class InitParams>
class ZUBClientBase : public ZUBClientNonSpecialized {
public:
    // Runs the start-up steps in order; the first code that is not Success is
    // returned at once.
    ErrorCode Init(const InitParams& params);

protected:
    virtual ErrorCode InitCommandLine(const InitParams& params) = 0;
    virtual ErrorCode FillGameInfo() = 0;
    virtual ErrorCode InitCEF(const InitParams& params) = 0;
    virtual ErrorCode CreateMainWindow(const InitParams& params) = 0;
    virtual ErrorCode StartOverlay() = 0;

    // Where the framework's command line is held (created by the first step).
    virtual CefRefPtr<CefCommandLine>& CommandLineRef() = 0;
};

class ZUBClientOSX : public ZUBClientBase<ZUBClientInitParamsOSX> {
public:
    // Relative to the bundle's "Contents/Frameworks" folder.
    static const char* const kHelperPath;

    ZUBClientOSX();
    ~ZUBClientOSX() override;

    void GetWorkingDir(std::wstring& dir) override;
    bool PumpMessages() override;
    bool CheckGameProcess() override;
    bool IsKeyDown(const uint8_t keys[kKeyStates], int virtualKey) override;
    uint32_t GetCefKeyboardModifiers(uint32_t virtualKey, int32_t keyData,
                                     const uint8_t keys[kKeyStates]) override;
    uint32_t GetCefMouseModifiers(const uint8_t keys[kKeyStates]) override;
    void ProcessKeyboardEvent(uint32_t keyUp, uint32_t virtualKey, int32_t keyData,
                              uint8_t keys[kKeyStates]) override;
    void SuspendExecution(uint32_t ms) override;

    // The helper's arguments, as StartOverlay launches it.
    std::string HelperArguments() const;

protected:
    ErrorCode InitCommandLine(const ZUBClientInitParamsOSX& params) override;
    ErrorCode FillGameInfo() override;
    ErrorCode InitCEF(const ZUBClientInitParamsOSX& params) override;
    ErrorCode CreateMainWindow(const ZUBClientInitParamsOSX& params) override;
    ErrorCode StartOverlay() override;
    CefRefPtr<CefCommandLine>& CommandLineRef() override { return m_commandLine; }

    std::wstring m_gameDir;
    std::wstring m_gameExecutablePath;
    CefRefPtr<CefCommandLine> m_commandLine;
    bool m_performanceTest = false;
    bool m_debug = false;
};
