#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/log/logger.h"
#include "common/platform/platform_osx_seams.h"

namespace morvia {
namespace testing {

// One line of the plain-text log: severity ("Debug" ... "Error") and text.
struct LogLine {
    std::string severity;
    std::string text;

    bool operator==(const LogLine& other) const { return severity == other.severity && text == other.text; }
};

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "[" << line.severity << "] " << line.text;
}

// A text as a log line shows it, its control characters escaped.
inline std::string AsLogged(const std::string& text) {
    const std::string line = Logger::FormatLine(SYSTEMTIME{}, Logger::Info, 0, text.c_str());
    const std::string head = "[0x0] ";
    const size_t start = line.find(head) + head.size();
    return line.substr(start, line.size() - start - 1);
}

// Collects the plain-text log's lines while it lives (they all reach the
// system-log seam). Lines the game pipe writes for the state machine
// ("... msg to the proxy ...", "PIPE MESSAGE ...", "Named pipe ...") are left
// out on request.
class LogRecorder {
public:
    explicit LogRecorder(bool skipPipeLines = true) : m_skipPipeLines(skipPipeLines) {
        platform_osx::testing::SetSystemLogSink([this](const char* line) { add(line); });
    }
    ~LogRecorder() { platform_osx::testing::SetSystemLogSink(nullptr); }

    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

    int count(const std::string& severity, const std::string& text) const {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const LogLine& line : m_lines)
            n += line.severity == severity && line.text == text ? 1 : 0;
        return n;
    }

    void clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    // "<date> <time> [<severity>] [<thread>] <text>\n"
    void add(const std::string& raw) {
        LogLine line;
        const size_t open = raw.find('[');
        const size_t close = open == std::string::npos ? open : raw.find(']', open);
        const size_t thread = close == std::string::npos ? close : raw.find("] ", close + 1);
        if (thread == std::string::npos) {
            line.text = raw;
        } else {
            line.severity = raw.substr(open + 1, close - open - 1);
            line.text = raw.substr(thread + 2);
        }
        if (!line.text.empty() && line.text.back() == '\n')
            line.text.pop_back();
        if (m_skipPipeLines && isPipeLine(line.text))
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }

    static bool isPipeLine(const std::string& text) {
        return text.find("msg to the proxy") != std::string::npos ||
               text.compare(0, 12, "PIPE MESSAGE") == 0 || text.compare(0, 11, "Named pipe ") == 0;
    }

    bool m_skipPipeLines;
    mutable std::mutex m_lock;
    std::vector<LogLine> m_lines;
};

}  // namespace testing
}  // namespace morvia
