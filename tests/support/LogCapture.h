// The plain-text log's lines while a capture lives: every line reaches the
// system-log seam, where it is parsed once into its severity and its text.
// Any thread may log while a test reads.
#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace testsupport {

// One line: severity ("Debug" ... "Error") and text, without the line end.
// A line of another shape keeps all of it as its text, severity empty.
struct LogLine {
    std::string severity;
    std::string text;

    // "<severity>: <text>"
    std::string ToString() const { return severity + ": " + text; }
    bool operator==(const LogLine& other) const { return severity == other.severity && text == other.text; }
};

std::ostream& operator<<(std::ostream& out, const LogLine& line);

// "<date> <time> [<severity>] [<thread>] <text>\n" into its parts.
LogLine ParseLogLine(const std::string& raw);

// A text as a log line shows it, its control characters escaped.
std::string AsLogged(const std::string& text);

class LogCapture {
public:
    enum Filter {
        EVERY_LINE,
        // Leaves out the lines the game pipe writes for the state machine's
        // messages ("... msg to the proxy ...", "PIPE MESSAGE ...", "Named pipe ...").
        NO_PIPE_LINES,
    };

    explicit LogCapture(Filter filter = EVERY_LINE);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> Lines() const;
    // The lines as "<severity>: <text>".
    std::vector<std::string> Texts() const;
    // Lines of exactly this severity and text.
    int Count(const std::string& severity, const std::string& text) const;
    bool Has(const std::string& severity, const std::string& text) const { return Count(severity, text) > 0; }
    bool HasError(const std::string& text) const { return Has("Error", text); }
    // Lines whose text holds part.
    int CountContaining(const std::string& part) const;
    int CountSeverity(const std::string& severity) const;
    void Clear();
    // Every line, one a row, for failure messages.
    std::string Dump() const;

private:
    void Add(const char* raw);

    const Filter m_filter;
    mutable std::mutex m_lock;
    std::vector<LogLine> m_lines;
};

}  // namespace testsupport
