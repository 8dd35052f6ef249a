// Small helpers shared by the core and end-to-end tests.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/platform/platform_osx_seams.h"
#include "tests/support/TempFolder.h"

namespace coretest {

// A fresh folder under /tmp, removed with everything in it.
class TempDir : public testsupport::TempFolder {
public:
    const std::string& path() const { return GetPath(); }
};

// The lines of the plain-text log, as they reach the system-log seam.
class LogCapture {
public:
    LogCapture() {
        platform_osx::testing::SetSystemLogSink([this](const char* line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.emplace_back(line);
        });
    }
    ~LogCapture() { platform_osx::testing::SetSystemLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int Count(const std::string& text) const {
        std::lock_guard<std::mutex> guard(m_lock);
        int count = 0;
        for (const auto& line : m_lines)
            count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until done() holds or timeoutMs has passed; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int periodMs = 5) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
    return true;
}

}  // namespace coretest
