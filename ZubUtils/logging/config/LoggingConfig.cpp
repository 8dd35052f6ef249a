/*
 * Turns JSON or INI settings into logging appenders, throttling checkers and filters, and builds
 * the chain of outputs that the logger writes to. Both formats go through one table of appender
 * types, which says what keys a type reads and how its output is made and described. Reading
 * stores its results only after the whole input was accepted and the filter patterns in force fit
 * a cost budget. PrepareLoggerOutputs then wraps each leaf output in caching, throttling and
 * filtering, initialises the result and reuses existing outputs that have the same signature. JSON
 * errors travel through the document's shared error message, which the readers log.
 */
#include "ZubUtils/logging/config/LoggingConfig.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/optional.hpp>

#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/json/JsonRootContext.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/LoggingFilter.h"
#include "ZubUtils/logging/outputs/CachingLoggerOutput.h"
#include "ZubUtils/logging/outputs/ConsoleLoggerOutput.h"
#include "ZubUtils/logging/outputs/FileLoggerOutput.h"
#include "ZubUtils/logging/outputs/FilteringLoggerOutput.h"
#include "ZubUtils/logging/outputs/RotatingFileLoggerOutput.h"
#include "ZubUtils/logging/outputs/RudpSyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/SyslogLoggerOutput.h"
#include "ZubUtils/logging/outputs/ThrottlingCheckerConfig.h"
#include "ZubUtils/logging/outputs/ThrottlingLoggerOutput.h"
#include "ZubUtils/net/SocketAddress.h"
#include "ZubUtils/net/TlsSocket.h"
#include "ZubUtils/string/String.h"
#include "ZubUtils/text/RegexMatcher.h"

namespace zub {

namespace {

using AppenderList = LoggingConfig::AppenderList;
using CheckerList = LoggingConfig::CheckerList;
using OutputSet = LoggingConfig::OutputSet;

// The position of a name is its LogLevel value, since ParseLogLevel casts the index: "info" at
// position 2 gives the level with value 2. Both tables must keep the order of the enumeration.
const char* const kLevelNamesLower[] = {"trace", "debug", "info", "warning", "error", "fatal"};
const char* const kLevelNamesUpper[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};

// Compares exactly, case included, and leaves out untouched when no name matches. The array
// reference in the parameter makes a table of another length fail to compile, which keeps the
// bound of 6 right.
bool ParseLogLevel(const char* const (&names)[6], const std::string& text, LogLevel& out) {
    for (int i = 0; i < 6; ++i) {
        if (text == names[i]) {
            out = static_cast<LogLevel>(i);
            return true;
        }
    }
    return false;
}

bool ParseLogLevelLower(const std::string& text, LogLevel& out) {
    return ParseLogLevel(kLevelNamesLower, text, out);
}

bool ParseLogLevelUpper(const std::string& text, LogLevel& out) {
    return ParseLogLevel(kLevelNamesUpper, text, out);
}

// The message is kept in the root context, not in the element, so an error set on a nested object
// can be read through another object of the same document. ReadAppenders relies on this when it
// asks the array for the text.
void SetError(const BaseJsonObject& json, std::string text) {
    json.GetRootContext()->SetErrorMessage(std::move(text));
}

// Each element a valid checker object, appended in order.
bool ParseThrottlingConfig(const JsonArray& array, CheckerList& list) {
    for (unsigned i = 0; i < array.GetLength(); ++i) {
        JsonObject element;
        if (!array.Get(i, element)) {
            return false;
        }
        ThrottlingCheckerConfig config;
        if (!config.ReadFromJson(element)) {
            return false;
        }
        // Checkers read before a faulty element stay in the list, so a caller must drop the list
        // when this returns false; both callers fill a temporary one.
        list.push_back(config);
    }
    return true;
}

// The "positive" or "negative" criteria of a filter object into filter,
// their compiling paid from budget. A pattern the regular-expression engine
// refuses, or one the budget cannot pay for, fails with the pattern and the
// engine's text in the document.
bool ParseLoggingFiltersPositiveOrNegative(const JsonObject& object, bool positive, LoggingFilter& filter,
                                           RegexCompileBudget& budget) {
    const char* const key = positive ? "positive" : "negative";
    boost::optional<JsonArray> criteria;
    if (!object.Get(key, criteria, false)) {
        return false;
    }
    // The key is optional: when it is absent the read succeeds and leaves criteria unset, which
    // adds nothing to the filter. A failed read means that the member is there but is not an
    // array.
    if (!criteria) {
        return true;
    }
    for (unsigned i = 0; i < criteria->GetLength(); ++i) {
        JsonObject element;
        if (!criteria->Get(i, element)) {
            return false;
        }
        boost::optional<std::string> context;
        boost::optional<std::string> message;
        if (!element.Get("context", context, false) || !element.Get("message", message, false)) {
            return false;
        }
        // Tests for presence, not for content: an object with neither key is refused, while
        // "context": "" passes. A side that is left out becomes an empty pattern below.
        if (!context && !message) {
            SetError(element, String::Format("A \"%s\" criterion needs \"context\" or \"message\"", key));
            return false;
        }
        std::string error;
        // The same budget is passed for each criterion of one read, so a pattern can be refused
        // because of what the ones before it have used up, not only for its own cost.
        if (!filter.AddCriteria(context.value_or(""), message.value_or(""), positive, error, &budget)) {
            const std::string text =
                String::Format("Invalid logging filter pattern (context \"%s\", message \"%s\"): %s",
                               context.value_or("").c_str(), message.value_or("").c_str(), error.c_str());
            SetError(element, text);
            return false;
        }
    }
    return true;
}

bool ParseLoggingFilter(const JsonObject& object, LoggingFilter& filter, RegexCompileBudget& budget) {
    // Positive criteria are read first and a failure there skips the negative ones, so the error
    // message in the document stays that of the first refused criterion.
    return ParseLoggingFiltersPositiveOrNegative(object, true, filter, budget) &&
           ParseLoggingFiltersPositiveOrNegative(object, false, filter, budget);
}

// Copies the criteria of source into target, each side in order; pairs
// target holds already are not added again.
void MergeLoggingFilter(const LoggingFilter& source, LoggingFilter& target) {
    // No budget is passed here, unlike in parsing. The criteria have been charged by
    // ChargeFiltersInForce when they were read, and that function counts a pair held by both
    // global filters once because this merge adds it once.
    for (const auto& criteria : source.GetPositiveFilteringCriteriaList()) {
        target.AddPositiveCriteria(criteria.GetClassNamePattern(), criteria.GetMessagePattern());
    }
    for (const auto& criteria : source.GetNegativeFilteringCriteriaList()) {
        target.AddNegativeCriteria(criteria.GetClassNamePattern(), criteria.GetMessagePattern());
    }
}

// What an appender's keys give; each field is read only by the types that
// list its key.
struct AppenderSettings {
    LogLevel level = LogLevel::INFO;
    // As read, then the name of its type's row ("console" becomes "stdout").
    std::string type;
    bool colors = false;
    // The one optional key in the table of types; false stands when it is left out. The other keys
    // are required by the types that list them, so their defaults do not reach an output that
    // lists them.
    bool allowRawData = false;
    std::string fileName;
    bool truncate = false;
    uint32_t sizeThreshold = 0;
    uint8_t maxCount = 0;
    std::string address;
    uint16_t port = 0;
};

// The field of AppenderSettings a key fills.
enum class Setting {
    COLORS,
    ALLOW_RAW_DATA,
    // The file name as written.
    FILE_NAME,
    // The file name with its special tokens expanded.
    EXPANDED_FILE_NAME,
    TRUNCATE,
    SIZE_THRESHOLD,
    MAX_COUNT,
    ADDRESS,
    PORT,
};

// One key of an appender type, by its name in each format.
struct AppenderKey {
    // Chooses both the field to fill and its treatment, as ReadSetting switches on it; the two
    // names below only locate the value in the input.
    Setting setting;
    const char* json;
    const char* ini;
    bool required;
};

constexpr AppenderKey kColors = {Setting::COLORS, "colors", "colors", true};
constexpr AppenderKey kAllowRawData = {Setting::ALLOW_RAW_DATA, "allow_raw_data", "allowRawData", false};
constexpr AppenderKey kFileName = {Setting::FILE_NAME, "filename", "filename", true};
// Reads the same key as kFileName. A type's row decides by its choice between the two whether
// tokens in the name are expanded: "file" expands them, "rotating_file" takes the name as written.
constexpr AppenderKey kExpandedFileName = {Setting::EXPANDED_FILE_NAME, "filename", "filename", true};
constexpr AppenderKey kTruncate = {Setting::TRUNCATE, "truncate", "truncate", true};
constexpr AppenderKey kSizeThreshold = {Setting::SIZE_THRESHOLD, "size_threshold", "sizeThreshold", true};
constexpr AppenderKey kMaxCount = {Setting::MAX_COUNT, "max_count", "maxCount", true};
constexpr AppenderKey kAddress = {Setting::ADDRESS, "address", "address", true};
constexpr AppenderKey kPort = {Setting::PORT, "port", "port", true};

// The key names and level names of one format.
struct AppenderFormat {
    // A pointer to the member that holds the key's name, so key.*keyName yields "max_count" for
    // JSON and "maxCount" for INI without a branch in the reading code.
    const char* AppenderKey::*keyName;
    Parsable<LogLevel>::Parse parseLevel;
};

// The formats also differ in the case of level names: JSON accepts "info" and INI accepts "INFO",
// and neither accepts the other's spelling.
constexpr AppenderFormat kJsonFormat = {&AppenderKey::json, ParseLogLevelLower};
constexpr AppenderFormat kIniFormat = {&AppenderKey::ini, ParseLogLevelUpper};

// What the leaf output of one appender needs from the configuration.
struct OutputContext {
    // Both members are references, so a context must not outlive the configuration call that makes
    // it.
    const threading::IThreadFactory& threadFactory;
    const SpecialTokenExpander& tokenExpander;
};

// Reads key from a JSON object or an INI group (both readers share the shape
// of Get) into its field; a failure is the reader's own.
template <class Reader>
bool ReadSetting(const Reader& reader, const AppenderFormat& format, const AppenderKey& key,
                 const OutputContext& context, AppenderSettings& settings) {
    // The field is taken by its own type, so the reader's Get parses for exactly that type, such
    // as uint16_t for a port or bool for a flag. A new setting needs a field of the right type and
    // no parsing code here.
    const auto get = [&](auto& field) { return reader.Get(key.*format.keyName, field, key.required); };
    switch (key.setting) {
        case Setting::COLORS:
            return get(settings.colors);
        case Setting::ALLOW_RAW_DATA:
            return get(settings.allowRawData);
        case Setting::FILE_NAME:
            return get(settings.fileName);
        case Setting::EXPANDED_FILE_NAME:
            if (!get(settings.fileName)) {
                return false;
            }
            // Expanded once, here, so the output and its description both see the finished path.
            settings.fileName = context.tokenExpander.ExpandTokens(settings.fileName);
            return true;
        case Setting::TRUNCATE:
            return get(settings.truncate);
        case Setting::SIZE_THRESHOLD:
            return get(settings.sizeThreshold);
        case Setting::MAX_COUNT:
            return get(settings.maxCount);
        case Setting::ADDRESS:
            return get(settings.address);
        case Setting::PORT:
            return get(settings.port);
    }
    // Reached when a Setting has no case above. The appender is then refused without an error text
    // from this function, so a new enumerator needs its case.
    return false;
}

// Builds the leaf output from the settings, or null with the reason in error.
using BuildLeaf = std::shared_ptr<ILoggerOutput> (*)(const AppenderSettings& settings,
                                                     const OutputContext& context, std::string& error);
// The type and where it writes ("file /tmp/a.log", "syslog host:514").
using DescribeLeaf = std::string (*)(const AppenderSettings& settings);

std::shared_ptr<ILoggerOutput> BuildConsole(const AppenderSettings& settings, const OutputContext&,
                                            std::string&) {
    // The type has been replaced by its row's name at this point, so "console" arrives as "stdout"
    // and compares unequal to "stderr". One factory therefore serves both streams.
    return std::make_shared<ConsoleLoggerOutput>(settings.level, settings.colors, settings.type == "stderr",
                                                 settings.allowRawData);
}

std::shared_ptr<ILoggerOutput> BuildFile(const AppenderSettings& settings, const OutputContext&,
                                         std::string&) {
    return std::make_shared<FileLoggerOutput>(settings.level, settings.fileName, settings.truncate);
}

std::shared_ptr<ILoggerOutput> BuildRotating(const AppenderSettings& settings, const OutputContext&,
                                             std::string&) {
    return std::make_shared<RotatingFileLoggerOutput>(settings.level, settings.fileName,
                                                      settings.sizeThreshold, settings.maxCount);
}

std::shared_ptr<ILoggerOutput> BuildUdpSyslog(const AppenderSettings& settings, const OutputContext& context,
                                              std::string&) {
    return std::make_shared<RudpSyslogLoggerOutput>(context.threadFactory, settings.level, settings.address,
                                                    settings.port);
}

std::shared_ptr<ILoggerOutput> BuildTlsSyslog(const AppenderSettings& settings, const OutputContext&,
                                              std::string& error) {
    const SocketAddress target(settings.address, settings.port);
    // A std::exception thrown while the socket or its output is created becomes an error text and
    // a null output. The appender is then refused like one with a bad key, and the exception does
    // not leave the configuration reader.
    try {
        // The socket must not log into the outputs it serves.
        const auto socket = TlsSocket::Create(std::make_shared<FakeLoggerRoot>(), target,
                                              std::make_shared<boost::asio::io_context>(), nullptr);
        return std::make_shared<SyslogLoggerOutput>(settings.level, socket);
    } catch (const std::exception& e) {
        error = String::Format("Cannot create a TLS socket for %s: %s", target.ToString().c_str(), e.what());
        return nullptr;
    }
}

// A type that is recognised and yields no output.
std::shared_ptr<ILoggerOutput> BuildNothing(const AppenderSettings& settings, const OutputContext&,
                                            std::string& error) {
    // The type has a row, so its user reads "not supported" here instead of the "Unknown appender
    // type" that BuildOutput gives for a name without a row.
    error = String::Format("Appender type \"%s\" is not supported", settings.type.c_str());
    return nullptr;
}

std::string DescribeType(const AppenderSettings& settings) {
    return settings.type;
}

// For a "file" appender this gives text such as "file /tmp/a.log". The type's row name is used,
// and the file name is the one the output was given, after token expansion where the type does
// that.
std::string DescribeFile(const AppenderSettings& settings) {
    return settings.type + " " + settings.fileName;
}

std::string DescribeHost(const AppenderSettings& settings) {
    return settings.type + " " + SocketAddress(settings.address, settings.port).ToString();
}

// The most keys one type reads after "level" and "type".
constexpr size_t kMaxAppenderKeys = 3;

// One appender type: the keys it reads after "level" and "type", in order;
// the flush-on-stop flag of its appenders; its output; and how the warning
// of an INI appender that cannot start names it (a JSON appender is named by
// DescribeAppender, which also serves a derived configuration's types).
struct AppenderType {
    // Written into AppenderSettings::type by BuildOutput, so the factories and describers see this
    // name even when the configuration used the alias.
    const char* name;
    // Another name read as this type, or null.
    const char* alias;
    // Unused entries have no names.
    AppenderKey keys[kMaxAppenderKeys];
    // Copied to AppenderInfo::flushOnStop and from there to the caching output, so it has an
    // effect only when the appender is cached. "syslog_tls" is the one row that turns it off.
    bool flushOnStop;
    BuildLeaf build;
    DescribeLeaf describe;
};

// Every appender type read here; a new type is one more row.
// clang-format off
constexpr AppenderType kAppenderTypes[] = {
    // name          alias      keys                                    flush  factory         describer
    {"stdout",        "console", {kColors, kAllowRawData},               true,  BuildConsole,   DescribeType},
    {"stderr",        nullptr,   {kColors, kAllowRawData},               true,  BuildConsole,   DescribeType},
    {"file",          nullptr,   {kExpandedFileName, kTruncate},         true,  BuildFile,      DescribeFile},
    {"rotating_file", nullptr,   {kFileName, kSizeThreshold, kMaxCount}, true,  BuildRotating,  DescribeFile},
    {"syslog",        nullptr,   {kAddress, kPort},                      true,  BuildUdpSyslog, DescribeHost},
    {"syslog_tls",    nullptr,   {kAddress, kPort},                      false, BuildTlsSyslog, DescribeHost},
    {"syslog_local",  nullptr,   {},                                     true,  BuildNothing,   DescribeType},
};
// clang-format on

// The row of name (or of its alias), or null.
const AppenderType* FindAppenderType(const std::string& name) {
    // The comparison is exact, so "File" is not found. The pointer refers to the constant table
    // and stays valid for the life of the program.
    for (const auto& type : kAppenderTypes) {
        if (name == type.name || (type.alias != nullptr && name == type.alias)) {
            return &type;
        }
    }
    return nullptr;
}

// The leaf output of one appender from a JSON object or an INI group, or
// null. On a type that is not listed or has no output, error says so; other
// failures are the reader's own.
template <class Reader>
std::shared_ptr<ILoggerOutput> BuildOutput(const Reader& reader, const AppenderFormat& format,
                                           const OutputContext& context, bool& flushOnStop,
                                           std::string& description, std::string& error) {
    AppenderSettings settings;
    // Level and type are read before the lookup because all types need them. A failure here leaves
    // error empty, which tells the caller that the reader holds the message.
    if (!reader.Get("level", settings.level, format.parseLevel, true) ||
        !reader.Get("type", settings.type, true)) {
        return nullptr;
    }
    // Gives the flag a value for a type that is not listed. For a listed type the row's own value
    // replaces it once all keys have been read.
    flushOnStop = true;
    const AppenderType* const type = FindAppenderType(settings.type);
    if (type == nullptr) {
        error = "Unknown appender type: " + settings.type;
        return nullptr;
    }
    // Must come before the factory and the describer run: BuildConsole compares this name, and the
    // description shows it, so a "console" appender is described as "stdout".
    settings.type = type->name;
    for (const auto& key : type->keys) {
        // Entries that a row does not fill are zero, so a null name marks the end of the keys.
        // "syslog" stops at its third entry, while "rotating_file" uses all three and ends with
        // the array. Keys must fill a row from the front, since one after a gap would not be read.
        if (key.json == nullptr) {
            break;
        }
        if (!ReadSetting(reader, format, key, context, settings)) {
            return nullptr;
        }
    }
    flushOnStop = type->flushOnStop;
    // Set before the output is built, so the caller has the description even when the factory
    // returns null.
    description = type->describe(settings);
    return type->build(settings, context, error);
}

// The type of a JSON appender and where it writes: its "filename" (expanded
// when its type expands it), else its "address" and "port"; also for the
// types of a derived configuration.
std::string DescribeAppender(const JsonObject& json, const SpecialTokenExpander& tokenExpander) {
    // The reads below ignore their results, yet a mistyped member could leave its message in the
    // document. Keeping the text and putting it back afterwards makes describing an appender free
    // of side effects on error reporting.
    const std::string kept = json.GetErrorMessage();
    std::string type;
    std::string fileName;
    std::string address;
    uint16_t port = 0;
    json.Get("type", type, false);
    json.Get("filename", fileName, false);
    json.Get("address", address, false);
    json.Get("port", port, false);
    SetError(json, kept);
    // A type without a row, as a derived configuration may have, keeps the name it was written
    // with, and its file name is not expanded.
    if (const AppenderType* const known = FindAppenderType(type)) {
        type = known->name;
        const auto expanded = [](const AppenderKey& key) {
            return key.setting == Setting::EXPANDED_FILE_NAME;
        };
        // The search runs over unused entries too. These are zero, which is Setting::COLORS, so
        // they cannot be taken for an expanding key.
        if (std::any_of(std::begin(known->keys), std::end(known->keys), expanded)) {
            fileName = tokenExpander.ExpandTokens(fileName);
        }
    }
    // A file name takes precedence over an address. An appender with neither, such as a console
    // one, is described by its type alone.
    if (!fileName.empty()) {
        return type + " " + fileName;
    }
    if (!address.empty()) {
        return type + " " + SocketAddress(address, port).ToString();
    }
    return type;
}

// Looks an output up by its signature, or records it.
class SignatureMap {
public:
    explicit SignatureMap(const OutputSet& existing) {
        for (const auto& output : existing) {
            // Walks from the outermost wrapper inwards, so the leaf and the middle layers can be
            // reused on their own. If only the filter of an appender changes, its open file can be
            // kept under a new filtering output.
            for (auto current = output; current; current = current->GetInnerOutput()) {
                if (!current->GetSignature().empty()) {
                    // Assignment lets the output visited last win when two existing ones share a
                    // signature, while UseExisting keeps the first entry it finds.
                    m_outputs[current->GetSignature()] = current;
                }
            }
        }
    }

    std::shared_ptr<ILoggerOutput> UseExisting(const std::shared_ptr<ILoggerOutput>& output) {
        // emplace leaves an entry that is already there alone and returns it, so the output passed
        // in is then unused. Otherwise the new output is recorded and comes back itself, ready to
        // be found by later appenders.
        const auto inserted = m_outputs.emplace(output->GetSignature(), output);
        return inserted.first->second;
    }

private:
    std::map<std::string, std::shared_ptr<ILoggerOutput>> m_outputs;
};

// Groups what is the same for all appenders of one PrepareLoggerOutputs call. The members refer to
// that function's locals, so the context is valid only during the call. Null checkers or a null
// filter mean that no global ones are configured.
struct PrepareContext {
    const threading::IThreadFactory& threadFactory;
    const std::shared_ptr<CheckerList>& checkers;
    const std::shared_ptr<LoggingFilter>& filter;
    const ContextLogger& logger;
};

void InitializeOrUseExistingAppenders(const AppenderList& appenders, const PrepareContext& context,
                                      SignatureMap& signatures, OutputSet& result) {
    for (const auto& appender : appenders) {
        if (!appender.output) {
            continue;
        }
        // An empty signature cannot tell one such output from another:
        // nothing of that appender is shared.
        const bool reuse = !appender.output->GetSignature().empty();
        // Goes to the appender's own output before the lookup. If the lookup picks a different,
        // existing output, that one keeps the description it has.
        appender.output->SetDescription(appender.description);
        const auto use = [&](const std::shared_ptr<ILoggerOutput>& output) {
            return reuse ? signatures.UseExisting(output) : output;
        };
        // The chain grows outwards from the leaf: cache, then throttling, then filter, each
        // holding the one before as its inner output. Each layer is looked up separately, so a
        // reused leaf can end up under a new wrapper. Changing the order would change what each
        // layer gets to see.
        std::shared_ptr<ILoggerOutput> current = use(appender.output);
        if (appender.cache) {
            current = use(std::make_shared<CachingLoggerOutput>(context.threadFactory, current,
                                                                appender.flushOnStop,
                                                                CachingLoggerOutput::DEFAULT_MAX_CACHED, 0));
        }
        // Null and empty differ here. Suppose the global list has two checkers: an appender with a
        // null list takes those two, while one with an empty list of its own selects that list,
        // and the test below then adds no throttling layer.
        const auto& checkers = appender.throttlingCheckers ? appender.throttlingCheckers : context.checkers;
        if (checkers && !checkers->empty()) {
            current = use(std::make_shared<ThrottlingLoggerOutput>(current, checkers));
        }
        // Follows the same rule as the checkers: the appender's own empty filter hides the global
        // one and adds no layer.
        const auto& filter = appender.filter ? appender.filter : context.filter;
        if (filter && !filter->IsEmpty()) {
            current = use(std::make_shared<FilteringLoggerOutput>(current, filter));
        }
        // Called on the outermost layer alone. A reused output can be asked to start a second
        // time, so Initialize has to cope with that; RotatingFileLoggerOutput, for one, returns
        // true at once when it is already open.
        if (current->Initialize()) {
            result.insert(current);
        } else {
            // The signature stands in for a missing description, so the warning can still name the
            // appender.
            const std::string& name =
                appender.description.empty() ? appender.output->GetSignature() : appender.description;
            // The reason is taken from the leaf, although the call that failed was made on the
            // outermost layer.
            const std::string why = appender.output->GetInitializeFailure();
            context.logger.Warning("Logging appender could not start and is left out: %s%s%s", name.c_str(),
                                   why.empty() ? "" : ". ", why.c_str());
        }
    }
}

// The filter criteria in force, charged together from one budget: each
// criterion's compile charge once, the cost of one match (its match charge
// and the base of any match) once for each appender whose filtering runs it
// (the global filters, a pair both hold once, run for every appender
// without a filter of its own). Empty when the budget pays for all; else
// why the criterion it ran out on is refused.
std::string ChargeFiltersInForce(const LoggingFilter* global, const LoggingFilter* addition,
                                 const std::vector<const AppenderList*>& lists) {
    // Counts the appenders that will run the global filters, which are those with an output and no
    // filter of their own. An own filter counts as one even when it is empty. Null lists count as
    // empty.
    size_t globalRuns = 0;
    for (const AppenderList* list : lists) {
        for (const AppenderInfo& appender : list != nullptr ? *list : AppenderList()) {
            globalRuns += appender.output && !appender.filter ? 1 : 0;
        }
    }
    RegexCompileBudget budget;
    std::string refusal;
    const auto charge = [&](const LoggingFilterCriteria& criteria, size_t runs) {
        const size_t run = criteria.GetRunCost();
        // The compile cost already contains one run, which is taken out here so that runs can be
        // multiplied separately. With a compile cost of 100, a run cost of 30 and 3 appenders,
        // once is 70 and the total is 70 + 3 * 30 = 160; with 0 appenders it is 70.
        const size_t once = criteria.GetCompileCost() - run;
        // The division tests for overflow before the multiplication takes place. A total too large
        // for size_t becomes SIZE_MAX instead of wrapping round to a small number that the budget
        // might accept.
        const size_t cost = runs > 0 && run > (SIZE_MAX - once) / runs ? SIZE_MAX : once + run * runs;
        // After the first refusal nothing more is charged, so the text names the first criterion
        // that did not fit and the amount left at that point.
        if (refusal.empty() && !budget.Take(cost)) {
            refusal = String::Format(
                "Invalid logging filter pattern (context \"%s\", message \"%s\"): the pattern budget of this "
                "configuration is spent (%zu left, the criterion costs %zu run by %zu appenders, %zu of "
                "it for its match work)",
                criteria.GetClassNamePattern().c_str(), criteria.GetMessagePattern().c_str(),
                budget.GetRemaining(), cost, runs,
                runs > 0 && criteria.GetMatchCost() > SIZE_MAX / runs ? SIZE_MAX
                                                                      : criteria.GetMatchCost() * runs);
        }
    };
    // The key includes the side, so the same pair of patterns is charged once as a positive and
    // once as a negative criterion, but not again when the additional filter repeats it on the
    // same side.
    std::set<std::tuple<bool, std::string, std::string>> merged;
    for (const LoggingFilter* filter : {global, addition}) {
        for (int side = 0; filter != nullptr && side < 2; ++side) {
            const LoggingFilterCriteriaList& list = side == 0 ? filter->GetPositiveFilteringCriteriaList()
                                                              : filter->GetNegativeFilteringCriteriaList();
            for (const LoggingFilterCriteria& criteria : list) {
                if (merged.emplace(side == 0, criteria.GetClassNamePattern(), criteria.GetMessagePattern())
                        .second) {
                    // With no appender running the global filters the multiplier is 0, and the
                    // criterion still pays the part of its cost that does not depend on matching.
                    charge(criteria, globalRuns);
                }
            }
        }
    }
    for (const AppenderList* list : lists) {
        for (const AppenderInfo& appender : list != nullptr ? *list : AppenderList()) {
            // Appenders without an output are passed over, as they are when the outputs are
            // prepared. Own filters are not merged with one another, so two appenders that hold
            // the same pattern each pay for it in full.
            const LoggingFilter* own = appender.output ? appender.filter.get() : nullptr;
            for (int side = 0; own != nullptr && side < 2; ++side) {
                for (const LoggingFilterCriteria& criteria : side == 0
                                                                 ? own->GetPositiveFilteringCriteriaList()
                                                                 : own->GetNegativeFilteringCriteriaList()) {
                    charge(criteria, 1);
                }
            }
        }
    }
    return refusal;
}

// The outcome of reading one top-level member.
enum class JsonRead { OK, WARN, FAIL };

// An optional member of view type View; when given, a new Field filled by
// fill. A mistyped member is WARN; a failed fill gives onFillFailure.
template <class View, class Field, class Fill>
JsonRead ReadGiven(const JsonObject& json, const char* key, std::shared_ptr<Field>& out, const Fill& fill,
                   JsonRead onFillFailure) {
    boost::optional<View> view;
    // An absent member is not a failure: out stays null and the result is OK. The caller can thus
    // tell a key that was not given (null) from one given as an empty list (not null).
    if (!json.Get(key, view, false)) {
        return JsonRead::WARN;
    }
    if (view) {
        out = std::make_shared<Field>();
        // When fill fails, out already points to a field that may be partly filled, so the caller
        // must not use it unless the result is OK.
        if (!fill(*view, *out)) {
            return onFillFailure;
        }
    }
    return JsonRead::OK;
}

}  // namespace

// Calls the provider once, during construction, and passes its list to the constructor below,
// which also accepts null from it.
LoggingConfig::LoggingConfig(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                             const threading::IThreadFactory& threadFactory,
                             const SpecialTokenExpander& tokenExpander, const AppendersProvider& provider)
    : LoggingConfig(loggerRoot, threadFactory, tokenExpander, provider(threadFactory)) {}

// A null list is replaced by an empty one, so m_appenders is not null after construction. The INI
// reader depends on that kind of state, as it appends through this pointer without testing it.
LoggingConfig::LoggingConfig(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                             const threading::IThreadFactory& threadFactory,
                             const SpecialTokenExpander& tokenExpander,
                             std::shared_ptr<AppenderList> appenders)
    : m_appenders(appenders ? std::move(appenders) : std::make_shared<AppenderList>()),
      m_threadFactory(threadFactory),
      m_tokenExpander(tokenExpander),
      m_logger("LoggingConfig", loggerRoot),
      m_filterLogger(std::make_shared<ContextLogger>("LoggingFilter", loggerRoot)),
      m_patternBudget(std::make_unique<RegexCompileBudget>()) {}

// Defined here, where RegexCompileBudget is a complete type, which the unique_ptr member needs in
// order to delete it.
LoggingConfig::~LoggingConfig() = default;

// Reads all keys into locals, checks the result as a whole and only then replaces fields, so a
// refused document leaves the configuration unchanged. With tolerant set, a fault is logged and
// the call still returns true; faulty appenders are skipped and the rest are used. Without it, a
// fault makes the call return false.
bool LoggingConfig::ReadFromJson(JsonObject& json, const ContextLogger& logger, bool tolerant) {
    // What this read compiles, the appenders' filters included, is bounded
    // by one budget; the criteria in force after it by another.
    *m_patternBudget = RegexCompileBudget();
    const auto checkerList = [](const JsonArray& array, CheckerList& list) {
        return ParseThrottlingConfig(array, list);
    };
    const auto filter = [this](const JsonObject& object, LoggingFilter& out) {
        return ParseLoggingFilter(object, out, *m_patternBudget);
    };
    const auto appenderList = [&](JsonArray& array, AppenderList& list) {
        return ReadAppenders(array, list, tolerant);
    };
    // In each pair, index 0 belongs to the main key and index 1 to its "_addition" key.
    std::shared_ptr<CheckerList> checkers[2];
    std::shared_ptr<LoggingFilter> filters[2];
    std::shared_ptr<AppenderList> appenders[2];
    // Each key in order while the ones before were read.
    JsonRead result =
        ReadGiven<JsonArray>(json, "logging_throttling", checkers[0], checkerList, JsonRead::WARN);
    // Once a read is not OK the later ones are skipped, so the document's error message is still
    // that of the first fault when it is logged below.
    const auto next = [&result](const auto& read) {
        if (result == JsonRead::OK) {
            result = read();
        }
    };
    next([&] {
        return ReadGiven<JsonArray>(json, "logging_throttling_addition", checkers[1], checkerList,
                                    JsonRead::WARN);
    });
    next([&] { return ReadGiven<JsonObject>(json, "logging_filters", filters[0], filter, JsonRead::WARN); });
    next([&] {
        return ReadGiven<JsonObject>(json, "logging_filters_addition", filters[1], filter, JsonRead::WARN);
    });
    // A refused appender is reported by ReadAppenders.
    next([&] {
        return ReadGiven<JsonArray>(json, "logging_appenders", appenders[0], appenderList, JsonRead::FAIL);
    });
    next([&] {
        return ReadGiven<JsonArray>(json, "logging_appenders_addition", appenders[1], appenderList,
                                    JsonRead::FAIL);
    });
    // Returns without another warning, because FAIL comes from a refused appender that
    // ReadAppenders has already logged.
    if (result == JsonRead::FAIL) {
        return false;
    }
    // The criteria in force once this read's keys replace theirs.
    const auto inForce = [](const auto& read, const auto& field) { return read ? read.get() : field.get(); };
    // For a bad member the reader's message is the refusal. Otherwise the charge covers a mix of
    // new and kept settings: a document that gives just "logging_filters" is charged with the new
    // filter, the present additional filter and the appenders already configured, since those will
    // work together.
    const std::string refusal =
        result == JsonRead::WARN
            ? json.GetErrorMessage()
            : ChargeFiltersInForce(
                  inForce(filters[0], m_filter), inForce(filters[1], m_additionalFilter),
                  {inForce(appenders[0], m_appenders), inForce(appenders[1], m_additionalAppenders)});
    // WARN is tested in its own right, so a fault is not passed over if the document's message
    // happens to be empty.
    if (result == JsonRead::WARN || !refusal.empty()) {
        logger.Warning("%s; %s", refusal.c_str(),
                       tolerant ? "the logging configuration is left as it was"
                                : "the logging configuration is refused, and start-up stops");
        return tolerant;
    }
    // Keys that were not given keep the earlier value. A key given as an empty list does replace
    // it: "logging_appenders": [] removes the appenders set before, including those from the
    // provider.
    const auto replace = [](auto& field, auto& value) {
        if (value) {
            field = std::move(value);
        }
    };
    replace(m_throttling, checkers[0]);
    replace(m_additionalThrottling, checkers[1]);
    replace(m_filter, filters[0]);
    replace(m_additionalFilter, filters[1]);
    replace(m_appenders, appenders[0]);
    replace(m_additionalAppenders, appenders[1]);
    return true;
}

bool LoggingConfig::ReadFromConfig(const ConfigReader& reader) {
    const ConfigReader logging(reader, "Logging");
    // Without any key in the "Logging" group the present settings stay and the call succeeds. Once
    // the group has a key, "appenders" is required.
    if (!logging.HasKeysWithPrefix("")) {
        return true;
    }
    std::vector<std::string> names;
    if (!logging.GetList("appenders", names, true, ',')) {
        return false;
    }
    // ReadAppender appends straight to m_appenders, so the old list is set aside and a new one put
    // in its place. Each failure path below must move the old list back, or the configuration
    // would keep a partial one.
    auto previous = std::move(m_appenders);
    m_appenders = std::make_shared<AppenderList>();
    if (!ReadAppenders(ConfigReader(logging, "Appender"), names)) {
        m_appenders = std::move(previous);
        return false;
    }
    // Appenders read from INI have no filter of their own, so each of them adds one run of the
    // global filters. The additional appenders are not replaced here and are charged as well.
    const std::string refusal = ChargeFiltersInForce(m_filter.get(), m_additionalFilter.get(),
                                                     {m_appenders.get(), m_additionalAppenders.get()});
    if (!refusal.empty()) {
        m_logger.Warning("%s; the logging configuration is refused", refusal.c_str());
        m_appenders = std::move(previous);
        return false;
    }
    return true;
}

// Merges the main and additional settings, main ones first, and builds the outputs of both
// appender lists. The existing outputs serve as candidates for reuse. An appender that cannot
// start is logged and left out of the result.
OutputSet LoggingConfig::PrepareLoggerOutputs(const OutputSet& existing) const {
    std::shared_ptr<CheckerList> checkers;
    // When neither list is set, checkers stays null and no throttling layer is added for appenders
    // without their own list.
    if (m_throttling || m_additionalThrottling) {
        checkers = std::make_shared<CheckerList>();
        for (const auto* list : {m_throttling.get(), m_additionalThrottling.get()}) {
            if (list != nullptr) {
                checkers->insert(checkers->end(), list->begin(), list->end());
            }
        }
    }
    std::shared_ptr<LoggingFilter> filter;
    if (m_filter || m_additionalFilter) {
        // A new filter is merged for this call, so the stored ones are not changed. All appenders
        // without their own filter share this one object.
        filter = std::make_shared<LoggingFilter>(m_filterLogger);
        for (const auto* source : {m_filter.get(), m_additionalFilter.get()}) {
            if (source != nullptr) {
                MergeLoggingFilter(*source, *filter);
            }
        }
    }
    const PrepareContext context{m_threadFactory, checkers, filter, m_logger};
    // One map serves both lists, so an additional appender can reuse an output that a main
    // appender of the same call has just recorded.
    SignatureMap signatures(existing);
    OutputSet result;
    for (const auto* list : {m_appenders.get(), m_additionalAppenders.get()}) {
        if (list != nullptr) {
            InitializeOrUseExistingAppenders(*list, context, signatures, result);
        }
    }
    return result;
}

std::shared_ptr<ILoggerOutput> LoggingConfig::ReadSpecificAppender(JsonObject& json,
                                                                   bool& flushOnStop) const {
    std::string description;
    std::string error;
    auto output = BuildOutput(json, kJsonFormat, OutputContext{m_threadFactory, m_tokenExpander}, flushOnStop,
                              description, error);
    // A text is returned here for a type that is unknown or could not be built. When a key could
    // not be read, error is empty and the reader's own message in the document must not be
    // overwritten.
    if (!error.empty()) {
        SetError(json, error);
    }
    return output;
}

bool LoggingConfig::ReadAppenders(JsonArray& array, AppenderList& list, bool tolerant) {
    // Collects into a local list, so the caller's list is unchanged when an appender is refused
    // and tolerant is off.
    AppenderList read;
    for (unsigned i = 0; i < array.GetLength(); ++i) {
        JsonObject element;
        AppenderInfo info;
        if (array.Get(i, element) && ReadAppender(element, info)) {
            read.push_back(std::move(info));
            continue;
        }
        // The document's text names the key that was refused.
        m_logger.Warning("%s; %s", array.GetErrorMessage().c_str(),
                         tolerant ? "that appender is left out"
                                  : "the logging configuration is refused, and start-up stops");
        // Take three appenders with the second one faulty: tolerant reading keeps the first and
        // the third, while strict reading stops at the second, does not look at the third and
        // returns false.
        if (!tolerant) {
            return false;
        }
    }
    // Also reached when tolerant reading has left out all elements. The list is then empty but
    // still counts as given, and it replaces the appenders configured before.
    list = std::move(read);
    return true;
}

bool LoggingConfig::ReadAppender(JsonObject& json, AppenderInfo& info) {
    bool flushOnStop = true;
    auto output = ReadSpecificAppender(json, flushOnStop);
    // The reason is already in the document's error message, which ReadAppenders logs.
    if (!output) {
        return false;
    }
    // Caching is on unless the appender turns it off, although AppenderInfo itself starts with
    // false.
    bool cache = true;
    boost::optional<JsonArray> throttling;
    boost::optional<JsonObject> filters;
    if (!json.Get("cache", cache, false) || !json.Get("throttling", throttling, false) ||
        !json.Get("filters", filters, false)) {
        return false;
    }
    std::shared_ptr<CheckerList> checkers;
    // The list is created as soon as the key is present, so "throttling": [] yields an empty list
    // that turns throttling off, while an absent key yields null and the global checkers apply.
    if (throttling) {
        checkers = std::make_shared<CheckerList>();
        if (!ParseThrottlingConfig(*throttling, *checkers)) {
            return false;
        }
    }
    std::shared_ptr<LoggingFilter> filter;
    // The same distinction holds for filters: {} gives an empty filter that hides the global one.
    // Patterns here draw on the budget that ReadFromJson reset at its start and shares among all
    // filters of the document.
    if (filters) {
        filter = std::make_shared<LoggingFilter>(m_filterLogger);
        // A refused pattern is reported with the appender's other faults.
        if (!ParseLoggingFilter(*filters, *filter, *m_patternBudget)) {
            return false;
        }
    }
    // Filled only after all parts have been read, so a refused appender leaves info as it was.
    info.output = std::move(output);
    info.cache = cache;
    info.flushOnStop = flushOnStop;
    info.throttlingCheckers = std::move(checkers);
    info.filter = std::move(filter);
    // Worked out from the JSON object again, since ReadSpecificAppender returns an output and a
    // flag but not the description that BuildOutput made.
    info.description = DescribeAppender(json, m_tokenExpander);
    return true;
}

bool LoggingConfig::ReadAppenders(const ConfigReader& reader, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // Appenders read before a refused one are already in m_appenders; ReadFromConfig discards
        // them by restoring the earlier list.
        if (!ReadAppender(ConfigReader(reader, name))) {
            return false;
        }
    }
    return true;
}

bool LoggingConfig::ReadAppender(const ConfigReader& reader) {
    bool flushOnStop = true;
    std::string description;
    std::string error;
    auto output = BuildOutput(reader, kIniFormat, OutputContext{m_threadFactory, m_tokenExpander},
                              flushOnStop, description, error);
    if (!output) {
        // Logs a type that is unknown or could not be built. With an empty error a key could not
        // be read, and this function adds no message of its own.
        if (!error.empty()) {
            m_logger.Warning("%s", error.c_str());
        }
        return false;
    }
    bool cache = true;
    if (!reader.Get("cache", cache, false)) {
        return false;
    }
    // Checkers and filter stay null, so an INI appender takes the global ones. Unlike in JSON,
    // this function reads no keys that could give it its own.
    AppenderInfo info;
    info.output = std::move(output);
    info.cache = cache;
    info.flushOnStop = flushOnStop;
    info.description = std::move(description);
    m_appenders->push_back(std::move(info));
    return true;
}

}  // namespace zub
