/*
 * Catches what is written to the platform's system log while a LogCapture lives, and lets a test
 * query it. The constructor installs a sink that passes each raw line to Add, which parses it, may
 * filter it out, and stores it under m_lock. The queries read the stored lines under the same
 * lock. AsLogged gives the text to expect for a message, by running it through the real formatter.
 */
#include "tests/support/LogCapture.h"

#include "common/log/logger.h"
#include "common/platform/platform_osx_seams.h"

namespace testsupport {

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << line.ToString();
}

// Splits at the brackets: "x [Info] [0x0] hi" gives severity "Info" and text "hi". The second
// bracket is skipped. A line without this shape is kept whole as text, its severity not set here.
LogLine ParseLogLine(const std::string& raw) {
    LogLine line;
    const size_t open = raw.find(" [");
    // A failed search carries npos on to the next step, so the single test below covers all three.
    const size_t close = open == std::string::npos ? open : raw.find("] [", open);
    const size_t text = close == std::string::npos ? close : raw.find("] ", close + 2);
    if (text == std::string::npos) {
        line.text = raw;
    } else {
        line.severity = raw.substr(open + 2, close - open - 2);
        line.text = raw.substr(text + 2);
    }
    if (!line.text.empty() && line.text.back() == '\n')
        line.text.pop_back();
    return line;
}

// Formats with thread id 0 so that the head to cut at is known, and leaves out the line's last
// character, as ParseLogLine does with a newline.
std::string AsLogged(const std::string& text) {
    const std::string line = Logger::FormatLine(SYSTEMTIME{}, Logger::Info, 0, text.c_str());
    const std::string head = "[0x0] ";
    const size_t start = line.find(head) + head.size();
    return line.substr(start, line.size() - start - 1);
}

namespace {

bool IsPipeLine(const std::string& text) {
    return text.find("msg to the proxy") != std::string::npos || text.compare(0, 12, "PIPE MESSAGE") == 0 ||
           text.compare(0, 11, "Named pipe ") == 0;
}

}  // namespace

LogCapture::LogCapture(Filter filter) : m_filter(filter) {
    // The sink holds a bare this, so the destructor has to take it out before the object goes.
    platform_osx::testing::SetSystemLogSink([this](const char* raw) { Add(raw); });
}

LogCapture::~LogCapture() {
    platform_osx::testing::SetSystemLogSink(nullptr);
}

void LogCapture::Add(const char* raw) {
    LogLine line = ParseLogLine(raw);
    // Judged on the parsed text, so the head of the raw line can't hide the prefixes IsPipeLine
    // looks for at position 0.
    if (m_filter == NO_PIPE_LINES && IsPipeLine(line.text))
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::move(line));
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    // Lines returns a copy made under the lock, so the loop runs without holding it.
    for (const LogLine& line : Lines())
        texts.push_back(line.ToString());
    return texts;
}

// Both severity and text must match exactly; CountContaining takes a part of the text and ignores
// severity.
int LogCapture::Count(const std::string& severity, const std::string& text) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const LogLine& line : m_lines)
        count += line.severity == severity && line.text == text ? 1 : 0;
    return count;
}

int LogCapture::CountContaining(const std::string& part) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const LogLine& line : m_lines)
        count += line.text.find(part) != std::string::npos ? 1 : 0;
    return count;
}

int LogCapture::CountSeverity(const std::string& severity) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const LogLine& line : m_lines)
        count += line.severity == severity ? 1 : 0;
    return count;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
}

std::string LogCapture::Dump() const {
    std::string dump;
    for (const LogLine& line : Lines())
        dump += line.ToString() + "\n";
    return dump;
}

}  // namespace testsupport
