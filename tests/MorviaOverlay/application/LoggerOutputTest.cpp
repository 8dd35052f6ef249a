/*
 * Checks how log entries reach the application's plain text log. The output turns an entry's level
 * into a prefix, adds the component in brackets and passes on the message, or writes nothing for
 * the lower levels.
 */
#include "MorviaOverlay/application/LoggerOutput.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggingCoreDefinition.h"
#include "tests/support/LogCapture.h"

namespace {

using zub::LogLevel;

TEST(LoggerOutputTest, LevelsToThePlainTextLog) {
    struct Case {
        LogLevel level;
        bool raw;
        std::vector<std::string> lines;
    };
    // FATAL shares the Error prefix. DEBUG gives no line although it is the output's own level,
    // and neither does a level value of 7.
    const Case cases[] = {
        {LogLevel::TRACE, false, {}},
        {LogLevel::DEBUG, false, {}},
        {LogLevel::INFO, false, {"Info: [Configuration] the message"}},
        {LogLevel::WARNING, false, {"Warning: [Configuration] the message"}},
        {LogLevel::ERROR, false, {"Error: [Configuration] the message"}},
        {LogLevel::FATAL, false, {"Error: [Configuration] the message"}},
        {LogLevel::DEBUG, true, {}},
        {static_cast<LogLevel>(7), false, {}},
    };
    morvia::LoggerOutput output(LogLevel::DEBUG);
    EXPECT_TRUE(output.Initialize());
    EXPECT_EQ(LogLevel::DEBUG, output.GetLevel());
    EXPECT_EQ("", output.GetSignature());
    const zub::LoggingCoreDefinition definition("app", "1", "host", "id");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.level));
        // A new capture for each case, so lines from an earlier level cannot satisfy a later one.
        testsupport::LogCapture capture;
        output.Log(std::make_shared<const zub::LogEntry>(c.level, zub::Time(1), "root", "Configuration",
                                                         "the message", c.raw),
                   definition);
        EXPECT_EQ(c.lines, capture.Texts());
    }
    testsupport::LogCapture capture;
    // The percent signs must come through unchanged; used as a format string, this message would
    // read arguments that were not passed.
    output.Log(
        std::make_shared<const zub::LogEntry>(LogLevel::WARNING, zub::Time(1), "", "C", "100%s %d", false),
        definition);
    EXPECT_EQ(std::vector<std::string>{"Warning: [C] 100%s %d"}, capture.Texts());  // a value, not a format
}

}  // namespace
