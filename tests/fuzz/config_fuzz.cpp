// The configuration readers on any text, chosen by the first byte: the INI
// parser with its bases and a write-then-parse check, the JSON
// configuration reader with bases, the value reader's range checks, the
// logging configuration readers (JSON strict and tolerant, INI) and token
// expansion against a small model. Files live in one temporary folder; an
// input holds up to three of them, split at NUL bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "ZubUtils/config/ConfigParser.h"
#include "ZubUtils/config/ConfigReader.h"
#include "ZubUtils/config/TokenExpander.h"
#include "ZubUtils/error/Error.h"
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/json/JsonConfigReader.h"
#include "ZubUtils/json/JsonObject.h"
#include "ZubUtils/json/JsonRootContext.h"
#include "ZubUtils/json/JsonValueReader.h"
#include "ZubUtils/logging/ContextLogger.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/config/LoggingConfig.h"
#include "ZubUtils/net/DNSResolverGlobalInitializer.h"
#include "ZubUtils/net/SSLGlobalInitializer.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Set once by LLVMFuzzerInitialize before the first input. FilePath, Expander and RemoveFolder
// depend on it, and it has no trailing slash because FilePath adds one.
std::string g_folder;

// One logger root serves every input; it is built on the first call and lives until exit.
std::shared_ptr<zub::ILoggerRoot> Root() {
    static const auto root = std::make_shared<zub::FakeLoggerRoot>();
    return root;
}

std::string FilePath(const std::string& name) {
    return g_folder + "/" + name;
}

// The stream is a temporary, so it is flushed and closed when the statement ends and a parser can
// open the file right after. Truncation drops what the previous input wrote under the same name.
void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(FilePath(name), std::ios::binary | std::ios::trunc) << text;
}

// The input as up to three files: name0 (the one read), name1, name2.
void WriteFiles(const std::string& text, const char* const names[3]) {
    // All three files are written for every input, so none survives from an earlier one. "ab\0cd"
    // gives name0 "ab", name1 "cd" and an empty name2.
    size_t begin = 0;
    for (int i = 0; i < 3; ++i) {
        // The third part takes all the rest, further NUL bytes included.
        size_t end = i == 2 ? std::string::npos : text.find('\0', begin);
        // With end at npos the count is larger than what is left, and substr cuts it to the end of
        // the text.
        const std::string part = begin >= text.size() ? std::string() : text.substr(begin, end - begin);
        WriteFile(names[i], part);
        // Without the npos case end + 1 would wrap to 0, and the next file would repeat the text
        // from its start.
        begin = end == std::string::npos ? text.size() : end + 1;
    }
}

// Nothing read here is compared with an expectation: the target looks for crashes and for
// exceptions other than InvalidArgumentError, which would escape and end the run.
void IniFiles(const std::string& text) {
    static const char* const names[3] = {"main.ini", "a.ini", "b.ini"};
    WriteFiles(text, names);
    const auto parser =
        zub::ConfigParser::Create(Root(), FilePath("main.ini"), zub::ConfigParser::DEFAULT_SECTION);
    if (!parser)
        return;
    std::string value;
    // The try block sits inside the loop, so a section that throws does not keep the next ones
    // from being read.
    for (const char* section : {"DEFAULT", "Logging", "INHERIT"}) {
        try {
            parser->Get(section, "key", value);
            parser->HasKeysWithPrefix(section, "a");
        } catch (const zub::InvalidArgumentError&) {
        }
    }
}

// Sections and entries drawn from the input, written as INI text with
// comments, blank lines, both separators and continuation lines, then
// parsed: every entry reads back, in any letter case of its key.
void IniWriteThenParse(FuzzedDataProvider& input) {
    // sizeof counts the closing NUL, so word() draws indexes up to size - 2: here 63 characters,
    // sizeof 64, last index 62.
    static const char kNameChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";
    // Few letters in both cases make keys that differ only in case likely. No separator, space or
    // comment sign may be added, nor '-', which keeps "no-such-key" out of reach.
    static const char kKeyChars[] = "ABCXYZabcxyz0189_.";
    // Never returns an empty word. Once the input is used up the provider returns the lower bound,
    // so the word is then the single first letter of the alphabet.
    auto word = [&](const char* alphabet, size_t alphabetSize, size_t maxLength) {
        std::string text(input.ConsumeIntegralInRange<size_t>(1, maxLength), 'a');
        for (char& c : text)
            c = alphabet[input.ConsumeIntegralInRange<size_t>(0, alphabetSize - 2)];
        return text;
    };
    // Printable, no white space at either end, and no lead that starts a
    // comment or a section when it continues a value.
    auto line = [&](bool continuation) {
        std::string text;
        const size_t length = input.ConsumeIntegralInRange<size_t>(continuation ? 1 : 0, 40);
        for (size_t i = 0; i < length; ++i)
            text += static_cast<char>(input.ConsumeIntegralInRange<int>(0x20, 0x7E));
        // Space is the only white space in the drawn range, so trimming spaces is enough. A line
        // of spaces alone becomes empty, even when a length of at least 1 was drawn.
        const size_t first = text.find_first_not_of(' ');
        text = first == std::string::npos ? std::string()
                                          : text.substr(first, text.find_last_not_of(' ') - first + 1);
        // An empty continuation would be a blank line and add nothing to the value. "[no]" becomes
        // "x[no]" and stays text.
        if (continuation && (text.empty() || text[0] == '[' || text[0] == '#' || text[0] == ';'))
            text = "x" + text;
        return text;
    };

    // The expected result: section name, then lower-case key, then value. It is filled in step
    // with the text, and any change to the one needs the same change to the other.
    std::map<std::string, std::map<std::string, std::string>> model;
    std::string text;
    const size_t sections = input.ConsumeIntegralInRange<size_t>(1, 6);
    for (size_t s = 0; s < sections && input.remaining_bytes() > 0; ++s) {
        std::string name = word(kNameChars, sizeof kNameChars, 8);
        // These two names are kept out because the model treats all sections alike and has no
        // rules for special ones.
        if (name == "INHERIT" || name == zub::ConfigParser::DEFAULT_SECTION)
            name += "_";
        text += std::string(input.ConsumeIntegralInRange<size_t>(0, 2), ' ') + "[" + name + "]\n";
        const size_t entries = input.ConsumeIntegralInRange<size_t>(0, 8);
        for (size_t e = 0; e < entries && input.remaining_bytes() > 0; ++e) {
            // The fillers hold " = " and "[no]" so that a parser that took a comment for an entry
            // or a section would spoil the comparison.
            if (input.ConsumeBool())
                text += input.ConsumeBool() ? "# a comment = no\n" : "\n  \t\n; [no]\n";
            const std::string key = word(kKeyChars, sizeof kKeyChars, 12);
            // The first line may be empty and may start with any printable character but a space,
            // so a value can itself contain '=' or ':'; the first separator after the key must
            // win.
            std::string value = line(false);
            text += key + (input.ConsumeBool() ? " = " : ":") + value + "\n";
            const size_t more = input.ConsumeIntegralInRange<size_t>(0, 3);
            for (size_t m = 0; m < more; ++m) {
                const std::string next = line(true);
                // The indent marks the line as a continuation. The three trailing spaces are not
                // in the model, so the parser has to drop them.
                text += "    " + next + "   \n";
                // Lines are joined with a newline only once there is a value: "a", "b" gives
                // "a\nb", but an empty first line followed by "b" gives "b".
                if (!value.empty())
                    value += '\n';
                value += next;
            }
            // The last entry wins: "Ab" and then "aB" in one section both land on "ab". A section
            // name drawn twice adds to the same map, so the parser has to merge the two as well.
            model[name][zub::String::ToLower(key)] = value;
        }
        // A section without entries is still a section.
        model[name];
    }
    WriteFile("written.ini", text);
    const auto parser =
        zub::ConfigParser::Create(Root(), FilePath("written.ini"), zub::ConfigParser::DEFAULT_SECTION);
    // Generated text is valid by construction, so a refusal is a failure here, unlike in IniFiles.
    FUZZ_CHECK(parser != nullptr);
    for (const auto& section : model) {
        for (const auto& entry : section.second) {
            // A preset value shows whether Get really wrote an empty string.
            std::string value = "unset";
            FUZZ_CHECK(parser->Get(section.first, zub::String::ToUpper(entry.first), value));
            FUZZ_CHECK(value == entry.second);
        }
        std::string value;
        FUZZ_CHECK(!parser->Get(section.first, "no-such-key", value));
    }
}

void JsonWithBases(const std::string& text) {
    static const char* const names[3] = {"main.json", "a.json", "b.json"};
    WriteFiles(text, names);
    zub::JsonObject document;
    bool ownContent = false;
    const bool read =
        zub::JsonConfigReader(Root()).Read(zub::Path(FilePath("main.json")), document, &ownContent);
    if (!read)
        return;
    const Json::Value& merged = document.GetRawValue()["content"];
    // Holds for every successful read, also when the main file has no content object of its own.
    FUZZ_CHECK(merged.isObject());
    // The file's own members win over its bases; a null one hides theirs
    // (a null member reads as a missing one).
    zub::JsonObject own;
    // The main file is parsed again on its own, cut at the first NUL just as WriteFiles cut it, to
    // tell its members from those of the bases.
    FUZZ_CHECK(zub::JsonObject::Parse(text.substr(0, text.find('\0')), own));
    const Json::Value& content = own.GetRawValue()["content"];
    FUZZ_CHECK(ownContent == content.isObject());
    if (!content.isObject())
        return;
    for (const std::string& name : content.getMemberNames()) {
        if (content[name].isNull())
            FUZZ_CHECK(merged[name].isNull());
        else
            FUZZ_CHECK(merged.isMember(name) && merged[name] == content[name]);
    }
}

template <class T>
void CheckInteger(const zub::JsonValueReader& reader, const zub::JsonRootContext& context,
                  const Json::Value& value) {
    // A marker that fits every tested type, uint8_t included, to show that a refused read leaves
    // the target alone.
    const T unset = static_cast<T>(0x5A);
    T out = unset;
    // Signed and unsigned readings are tested apart. The maximum of uint64_t cast to int64_t would
    // be -1, so the upper limit is skipped for it. For uint8_t, 300 fails both halves; for
    // int64_t, 2^63 is no int64 and exceeds the maximum in the second half.
    const bool inRange =
        (value.isInt64() && value.asInt64() >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
         (std::numeric_limits<T>::max() > static_cast<uint64_t>(INT64_MAX) ||
          value.asInt64() <= static_cast<int64_t>(std::numeric_limits<T>::max()))) ||
        (value.isUInt64() && value.asUInt64() <= static_cast<uint64_t>(std::numeric_limits<T>::max()));
    if (reader.Read(value, out)) {
        FUZZ_CHECK(value.isIntegral() && inRange);
        // Values above INT64_MAX can only be compared as unsigned, negative ones only as signed.
        FUZZ_CHECK(value.isUInt64() ? static_cast<uint64_t>(out) == value.asUInt64()
                                    : static_cast<int64_t>(out) == value.asInt64());
    } else {
        // The check below is one-sided on purpose: a number stored as a double, such as 3.0, may
        // be read or refused, but one stored as an integer must be read when it fits.
        FUZZ_CHECK(out == unset && !context.GetErrorMessage().empty());
        // Whole numbers in range are read.
        FUZZ_CHECK(!(inRange && (value.type() == Json::intValue || value.type() == Json::uintValue)));
    }
}

template <class T>
void CheckFloating(const zub::JsonValueReader& reader, const zub::JsonRootContext& context,
                   const Json::Value& value) {
    // 0.25 is exact in both float and double, so the comparison after a refused read needs no
    // tolerance.
    T out = T(0.25);
    if (reader.Read(value, out)) {
        FUZZ_CHECK(value.isNumeric() && std::isfinite(out));
        FUZZ_CHECK(std::fabs(value.asDouble()) <= static_cast<double>(std::numeric_limits<T>::max()));
        const double expected = value.asDouble();
        // Rounded to the type, and below its smallest normal number to zero.
        const double tolerance =
            std::max(std::fabs(expected) * 1e-6, static_cast<double>(std::numeric_limits<T>::min()));
        // For 1.0 the tolerance is 1e-6, wider than float rounding. For 1e-40 it is the smallest
        // normal float, about 1.2e-38, so a result of 0 passes too.
        FUZZ_CHECK(std::fabs(static_cast<double>(out) - expected) <= tolerance);
    } else {
        FUZZ_CHECK(out == T(0.25) && !context.GetErrorMessage().empty());
    }
}

void CheckValue(const zub::JsonValueReader& reader, zub::JsonRootContext& context, const Json::Value& value) {
    CheckInteger<uint8_t>(reader, context, value);
    CheckInteger<uint16_t>(reader, context, value);
    CheckInteger<uint32_t>(reader, context, value);
    CheckInteger<uint64_t>(reader, context, value);
    CheckInteger<int32_t>(reader, context, value);
    CheckInteger<int64_t>(reader, context, value);
    CheckFloating<float>(reader, context, value);
    CheckFloating<double>(reader, context, value);
    bool flag = false;
    // No conversions: a number or a string must not read as a flag, and the same goes for text
    // below.
    FUZZ_CHECK(reader.Read(value, flag) == value.isBool());
    std::string text = "unset";
    FUZZ_CHECK(reader.Read(value, text) == value.isString());
    if (value.isString())
        FUZZ_CHECK(text == value.asString());
    // The result is not checked; the read only has to finish cleanly.
    zub::Path path;
    reader.Read(value, path);
}

// Every value of the document, through every typed read.
void ValueReader(const std::string& text) {
    zub::JsonObject document;
    if (!zub::JsonObject::Parse(text, document))
        return;
    const auto& context = document.GetRootContext();
    const zub::JsonValueReader reader(context);
    // The pointers lead into document, which must stay alive and unchanged during the walk.
    std::vector<const Json::Value*> pending{&document.GetRawValue()};
    // Depth first, with the last child taken first. The limit of 256 bounds the values checked, so
    // a large document is covered only in part.
    for (size_t done = 0; !pending.empty() && done < 256; ++done) {
        const Json::Value* value = pending.back();
        pending.pop_back();
        CheckValue(reader, *context, *value);
        if (value->isArray() || value->isObject())
            for (const Json::Value& child : *value)
                pending.push_back(&child);
    }
}

// A snapshot that shares ownership of the six settings. It keeps the old objects alive, so a new
// object cannot turn up at an old address and pass for the same one.
struct LoggingFields {
    explicit LoggingFields(const zub::LoggingConfig& config)
        : appenders(config.GetAppenders()),
          additionalAppenders(config.GetAdditionalAppenders()),
          throttling(config.GetThrottling()),
          additionalThrottling(config.GetAdditionalThrottling()),
          filter(config.GetFilter()),
          additionalFilter(config.GetAdditionalFilter()) {}
    // Compares pointers, not contents: it notices a replaced object, not one changed in place.
    bool operator==(const LoggingFields& other) const {
        return appenders == other.appenders && additionalAppenders == other.additionalAppenders &&
               throttling == other.throttling && additionalThrottling == other.additionalThrottling &&
               filter == other.filter && additionalFilter == other.additionalFilter;
    }
    std::shared_ptr<zub::LoggingConfig::AppenderList> appenders, additionalAppenders;
    std::shared_ptr<zub::LoggingConfig::CheckerList> throttling, additionalThrottling;
    std::shared_ptr<zub::LoggingFilter> filter, additionalFilter;
};

const zub::threading::DefaultThreadFactory& Threads() {
    static const zub::threading::DefaultThreadFactory threads;
    return threads;
}

const zub::SpecialTokenExpander& Expander() {
    // Built on the first call with the folder name of that moment, so it must not be called before
    // LLVMFuzzerInitialize has set g_folder.
    static const zub::SpecialTokenExpander expander = [] {
        zub::SpecialTokenExpander e;
        e.AddToken("{dir}", g_folder);
        return e;
    }();
    return expander;
}

// A failed read changes no field.
void LoggingJson(const std::string& text, bool tolerant) {
    zub::JsonObject document;
    if (!zub::JsonObject::Parse(text, document))
        return;
    zub::LoggingConfig config(Root(), Threads(), Expander(),
                              std::make_shared<zub::LoggingConfig::AppenderList>());
    const LoggingFields before(config);
    const zub::ContextLogger logger("Configuration", Root());
    // Starts as the whole document, so that where Get leaves it alone the settings are read from
    // the root.
    zub::JsonObject content = document;
    document.Get("content", content, false);
    if (!config.ReadFromJson(content, logger, tolerant))
        FUZZ_CHECK(LoggingFields(config) == before);
}

void LoggingIni(const std::string& text) {
    WriteFile("logging.ini", text);
    const auto parser =
        zub::ConfigParser::Create(Root(), FilePath("logging.ini"), zub::ConfigParser::DEFAULT_SECTION);
    if (!parser)
        return;
    zub::LoggingConfig config(Root(), Threads(), Expander(),
                              std::make_shared<zub::LoggingConfig::AppenderList>());
    const LoggingFields before(config);
    try {
        // A read that ends in InvalidArgumentError skips the field check; only a plain false is
        // held to it.
        if (!config.ReadFromConfig(zub::ConfigReader(Root(), parser, "DEFAULT", "", ".")))
            FUZZ_CHECK(LoggingFields(config) == before);
    } catch (const zub::InvalidArgumentError&) {
    }
}

// Each token, in byte-wise order, replaced everywhere left to right.
std::string ExpandModel(std::string text, const std::map<std::string, std::string>& tokens) {
    // One full pass per token, so a value may bring in a later token: with "{a}" as "{b}" and
    // "{b}" as "x", "{a}" ends as "x". With "{b}" as "{a}" instead, the "{a}" it brings in stays.
    for (const auto& token : tokens) {
        // The search goes on behind the inserted value, so a token whose value contains itself
        // still ends. With "{a}" as "", "{{a}a}" becomes "{a}" and is not expanded again.
        for (size_t at = text.find(token.first); at != std::string::npos;
             at = text.find(token.first, at + token.second.size())) {
            text.replace(at, token.first.size(), token.second);
        }
    }
    return text;
}

void Tokens(FuzzedDataProvider& input) {
    zub::SpecialTokenExpander expander;
    std::map<std::string, std::string> tokens;
    // These values depend on the machine and the process, so the model asks the expander for them
    // before any token is added.
    for (const char* standard : {"{common_app_data}", "{user_app_data}", "{temp}", "{pid}"})
        tokens[standard] = expander.ExpandTokens(standard);
    const size_t count = input.ConsumeIntegralInRange<size_t>(0, 5);
    for (size_t i = 0; i < count; ++i) {
        const std::string token = "{" + input.ConsumeRandomLengthString(6) + "}";
        const std::string value = input.ConsumeRandomLengthString(12);
        expander.AddToken(token, value);
        // A repeated token takes its latest value. A drawn token can also equal a standard one,
        // such as "{pid}", and then replaces it in the model.
        tokens[token] = value;
        FUZZ_CHECK(expander.CanExpand(token));
    }
    const std::string text = input.ConsumeRemainingBytesAsString();
    FUZZ_CHECK(expander.ExpandTokens(text) == ExpandModel(text, tokens));
}

void RemoveFolder() {
    // rmdir removes only an empty folder, so every name passed to WriteFile must be listed here.
    // Names that were never written fail to be removed, which does no harm.
    for (const char* name :
         {"main.ini", "a.ini", "b.ini", "written.ini", "main.json", "a.json", "b.json", "logging.ini"})
        std::remove(FilePath(name).c_str());
    rmdir(g_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A memory file system where there is one: every input writes files.
    char inMemory[] = "/dev/shm/config_fuzz.XXXXXX";
    // mkdtemp fills in the X's in place, which is why these are arrays and not pointers to
    // literals.
    char onDisk[] = "/tmp/config_fuzz.XXXXXX";
    char* folder = mkdtemp(inMemory);
    if (folder == nullptr)
        folder = mkdtemp(onDisk);
    if (folder == nullptr)
        std::abort();
    // Copies the name, since folder points into a local array, and does so before the exit handler
    // that needs it is registered.
    g_folder = folder;
    std::atexit(RemoveFolder);
    // Held for the whole run, so appenders do not set these up per input.
    zub::SSLGlobalInitializer::AddRef();
    zub::DNSResolverGlobalInitializer::AddRef();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a first byte there is nothing to choose a target by, and size - 1 would wrap.
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Sees the same bytes as text without copying them; each case below uses one of the two.
    FuzzedDataProvider input(data + 1, size - 1);
    // The remainder covers exactly the cases 0 to 7: a first byte of 10 runs case 2. Changing the
    // divisor or the order changes what saved inputs exercise.
    switch (data[0] % 8) {
        case 0:
            IniFiles(text);
            break;
        case 1:
            IniWriteThenParse(input);
            break;
        case 2:
            JsonWithBases(text);
            break;
        case 3:
            ValueReader(text);
            break;
        case 4:
            LoggingJson(text, false);
            break;
        case 5:
            LoggingJson(text, true);
            break;
        case 6:
            LoggingIni(text);
            break;
        case 7:
            Tokens(input);
            break;
    }
    return 0;
}
