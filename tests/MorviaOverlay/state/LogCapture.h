// Collects the plain-text log's lines as "<severity>: <text>" while it lives.
// The log is not opened, so every line reaches the system-log seam only.
#pragma once

#include <string>
#include <vector>

#include "common/platform/platform_osx_seams.h"

namespace statetest {

class LogCapture
{
public:
    LogCapture()
    {
        platform_osx::testing::SetSystemLogSink([this](const char* line) { m_lines.push_back(Strip(line)); });
    }
    ~LogCapture() { platform_osx::testing::SetSystemLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }
    void Clear() { m_lines.clear(); }

private:
    // "<date> <time> [<severity>] [<thread>] <text>\n" -> "<severity>: <text>"
    static std::string Strip(const std::string& line)
    {
        const size_t open = line.find(" [");
        const size_t close = open == std::string::npos ? open : line.find("] [", open);
        const size_t text = close == std::string::npos ? close : line.find("] ", close + 2);
        if (text == std::string::npos)
            return "unparsed: " + line;
        std::string body = line.substr(text + 2);
        if (!body.empty() && body.back() == '\n')
            body.pop_back();
        return line.substr(open + 2, close - open - 2) + ": " + body;
    }

    std::vector<std::string> m_lines;
};

}  // namespace statetest
