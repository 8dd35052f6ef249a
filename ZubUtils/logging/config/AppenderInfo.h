#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zub {

class ILoggerOutput;
class LoggingFilter;
class ThrottlingCheckerConfig;

// One configured appender: a leaf output and how the logging configuration
// wraps it. Plain value; copies share the output, checkers and filter.
struct AppenderInfo {
    // The leaf output, not yet initialised; null only in a default value.
    std::shared_ptr<ILoggerOutput> output;
    // Wrap the output in a caching output.
    bool cache = false;
    // Handed to the caching output: write what is still cached at shutdown.
    bool flushOnStop = false;
    // The appender's own checkers; null takes the configuration's global
    // ones, an empty list turns throttling off for this appender.
    std::shared_ptr<std::vector<ThrottlingCheckerConfig>> throttlingCheckers;
    // The appender's own filter; null takes the configuration's global one,
    // an empty filter turns filtering off for this appender.
    std::shared_ptr<LoggingFilter> filter;
    // The type and where it writes ("file /tmp/a.log", "syslog host:514"),
    // named in the warning when the output cannot start. May be empty.
    std::string description;
};

}  // namespace zub
