#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/config/AppenderInfo.h"

namespace zub {

class ConfigReader;
class ILoggerOutput;
class ILoggerRoot;
class JsonArray;
class JsonObject;
class LoggingFilter;
class RegexCompileBudget;
class SpecialTokenExpander;
class ThrottlingCheckerConfig;

namespace threading {
class IThreadFactory;
}

// The logging part of a configuration: appenders (leaf outputs with their
// cache, throttling and filter settings), global checkers and a global
// filter, read from JSON or INI, and turned into the output set of the
// logging core.
//
// JSON keys of the content object, each optional and replacing its field:
// "logging_throttling", "logging_throttling_addition" (checker arrays),
// "logging_filters", "logging_filters_addition" (filter objects),
// "logging_appenders" (replaces the defaults), "logging_appenders_addition".
// INI: "Logging.appenders" names the appenders, each read under
// "Logging.Appender.<name>."; the group is optional as a whole.
//
// Read and prepared on one thread; not copyable. Warnings of its own go
// through the "LoggingConfig" context logger on the given root.
class LoggingConfig {
public:
    using AppenderList = std::vector<AppenderInfo>;
    using CheckerList = std::vector<ThrottlingCheckerConfig>;
    using OutputSet = std::set<std::shared_ptr<ILoggerOutput>>;
    // Builds the default appenders; called once, by the constructor.
    using AppendersProvider = std::function<std::shared_ptr<AppenderList>(const threading::IThreadFactory&)>;

    // The thread factory and the expander must outlive the configuration and
    // every output it prepares. Throws std::bad_function_call for an empty
    // provider.
    LoggingConfig(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                  const threading::IThreadFactory& threadFactory, const SpecialTokenExpander& tokenExpander,
                  const AppendersProvider& provider);
    // Starts from a ready appender list (null is taken as an empty one).
    LoggingConfig(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                  const threading::IThreadFactory& threadFactory, const SpecialTokenExpander& tokenExpander,
                  std::shared_ptr<AppenderList> appenders);
    virtual ~LoggingConfig();
    LoggingConfig(const LoggingConfig&) = delete;
    LoggingConfig& operator=(const LoggingConfig&) = delete;

    // Reads the six keys from the content object. A mistyped member, an
    // invalid checker or filter: a warning through logger with the
    // document's error text, and tolerant is returned. An invalid appender:
    // false (the document's error text says why). The filter criteria in
    // force once the keys read replace theirs (those of earlier reads
    // included) share one budget, each paying a match for every appender
    // that runs it: past it, a warning naming the criterion it ran out on
    // and what was left, and tolerant is returned. On any failure no field
    // changes.
    bool ReadFromJson(JsonObject& json, const ContextLogger& logger, bool tolerant);
    // reader: the file's root reader (the "Logging" prefix is added here).
    // Without any "Logging." key the defaults stay and the result is true;
    // otherwise the listed appenders replace the base list. A missing or
    // unparsable key is logged by the reader; false leaves the base list as
    // it was.
    bool ReadFromConfig(const ConfigReader& reader);

    // The initialised outputs of every appender, wrapped as configured.
    // Outputs of existing (and the outputs inside them) with the same
    // non-empty signature as one built here are used in its place, so
    // unchanged appenders keep their open files, sockets and threads. An
    // output that does not initialise is left out with a warning. Does not
    // change the configuration.
    OutputSet PrepareLoggerOutputs(const OutputSet& existing) const;

    // The leaf output of one JSON appender ("level", "type" and the type's
    // keys), or null with the reason in the document's error text. Sets
    // flushOnStop. A derived configuration may read further types.
    virtual std::shared_ptr<ILoggerOutput> ReadSpecificAppender(JsonObject& json, bool& flushOnStop) const;

    // Every element in order; a bad element fails the call, or is left out
    // when tolerant.
    bool ReadAppenders(JsonArray& array, AppenderList& list, bool tolerant);
    bool ReadAppender(JsonObject& json, AppenderInfo& info);
    // reader: the "Logging.Appender" group; each named appender is appended
    // to the base list. The first that fails ends the call with false.
    bool ReadAppenders(const ConfigReader& reader, const std::vector<std::string>& names);
    // reader: one appender's group.
    bool ReadAppender(const ConfigReader& reader);

    // Null pointers where no file gave the field.
    const std::shared_ptr<AppenderList>& GetAppenders() const { return m_appenders; }
    const std::shared_ptr<AppenderList>& GetAdditionalAppenders() const { return m_additionalAppenders; }
    const std::shared_ptr<CheckerList>& GetThrottling() const { return m_throttling; }
    const std::shared_ptr<CheckerList>& GetAdditionalThrottling() const { return m_additionalThrottling; }
    const std::shared_ptr<LoggingFilter>& GetFilter() const { return m_filter; }
    const std::shared_ptr<LoggingFilter>& GetAdditionalFilter() const { return m_additionalFilter; }

private:
    std::shared_ptr<AppenderList> m_appenders;
    std::shared_ptr<AppenderList> m_additionalAppenders;
    std::shared_ptr<CheckerList> m_throttling;
    std::shared_ptr<CheckerList> m_additionalThrottling;
    std::shared_ptr<LoggingFilter> m_filter;
    std::shared_ptr<LoggingFilter> m_additionalFilter;
    const threading::IThreadFactory& m_threadFactory;
    const SpecialTokenExpander& m_tokenExpander;
    ContextLogger m_logger;
    // Reports, once per filter, a match given up at the pattern engine's limit.
    std::shared_ptr<const ContextLogger> m_filterLogger;
    // What the filter patterns of the current read may still cost to compile.
    std::unique_ptr<RegexCompileBudget> m_patternBudget;
};

}  // namespace zub
