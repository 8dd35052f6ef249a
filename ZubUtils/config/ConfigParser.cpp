/*
 * Reads an INI-style file together with the files it inherits from, and answers lookups over the
 * whole set. Init opens the file and hands it to Load, which parses the text and then calls
 * ReadBases; that in turn loads each base through Load again, so the recursion follows the
 * inheritance. One Walk travels through the recursion and carries the limits, the cycle check and
 * the parsers to reuse. When the bases are in place the lookup order is flattened into a list, so
 * Get and HasKeysWithPrefix need no recursion. They must run after a successful Init.
 */
#include "ZubUtils/config/ConfigParser.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include <boost/filesystem/operations.hpp>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/filesystem/Path.h"
#include "ZubUtils/string/String.h"

namespace zub {

const char* const ConfigParser::DEFAULT_SECTION = "DEFAULT";

namespace {

const char kInheritSection[] = "INHERIT";
const char kBasesKey[] = "config.bases";

}  // namespace

bool ConfigParser::Section::Get(const std::string& key, std::string& value) const {
    const auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        return false;
    }
    value = it->second;
    return true;
}

bool ConfigParser::Section::HasKeysWithPrefix(const std::string& prefix) const {
    // The map is sorted, so keys sharing a prefix stand together and lower_bound lands on the
    // first of them, if there is one. An empty prefix matches as soon as the section has an entry.
    const auto it = m_entries.lower_bound(prefix);
    return it != m_entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

void ConfigParser::Section::Insert(const std::string& key, const std::string& value) {
    m_entries[key] = value;
}

std::string& ConfigParser::Section::At(const std::string& key) {
    return m_entries[key];
}

std::shared_ptr<ConfigParser> ConfigParser::Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                                   const std::string& path,
                                                   const std::string& defaultSectionName) {
    auto parser = std::make_shared<ConfigParser>(loggerRoot, path, defaultSectionName);
    if (!parser->Init()) {
        return nullptr;
    }
    return parser;
}

// The lookup order holds a raw pointer to this very object, so a copied order would point at the
// wrong parser; copying is deleted in the header.
ConfigParser::ConfigParser(const std::shared_ptr<ILoggerRoot>& loggerRoot, std::string path,
                           std::string defaultSectionName)
    : m_logger("ConfigurationParser", loggerRoot),
      m_path(std::move(path)),
      m_defaultSectionName(std::move(defaultSectionName)),
      m_lookupOrder{this} {}

// One read: the files from the first one down to the file being read, the
// files parsed so far (each is parsed once, however often it is named), how
// many files were opened and how many bytes they held.
struct ConfigParser::Walk {
    // Used as a stack: Load pushes a file before reading its bases and pops it afterwards.
    std::vector<FileId> chain;
    std::map<FileId, std::shared_ptr<ConfigParser>> parsed;
    size_t opened = 0;
    uint64_t bytes = 0;
};

// The Walk lives for this call alone, so limits and reuse of parsers span one read. Running out of
// memory becomes an ordinary failure here instead of an exception for the caller.
bool ConfigParser::Init() {
    try {
        Walk walk;
        ConfigFile file;
        return Open(m_path, file, walk) && Load(file, walk);
    } catch (const std::bad_alloc&) {
        m_logger.Warning("Out of memory while reading %s", m_path.c_str());
        return false;
    }
}

bool ConfigParser::ReadBases() {
    try {
        Walk walk;
        return ReadBases(walk);
    } catch (const std::bad_alloc&) {
        m_logger.Warning("Out of memory while reading the bases of %s", m_path.c_str());
        return false;
    }
}

bool ConfigParser::Open(const std::string& path, ConfigFile& file, Walk& walk) const {
    // The count goes up before the open is tried, so failed attempts use up the limit too. With 64
    // files counted, the next attempt is turned down.
    if (walk.opened == MAX_FILES) {
        m_logger.Warning("More than %zu config files to read at %s", MAX_FILES, path.c_str());
        return false;
    }
    ++walk.opened;
    std::string why;
    if (!file.Open(NativePath::Utf8ToNativePath(path), why)) {
        // A refusal logs its reason first; the general error follows for refused and unopenable
        // files alike.
        if (file.WasRefused()) {
            m_logger.Warning("Refusing config file %s: %s", path.c_str(), why.c_str());
        }
        m_logger.Error("Failed to open input file: %s", path.c_str());
        return false;
    }
    return true;
}

bool ConfigParser::Load(ConfigFile& file, Walk& walk) {
    // Device and inode identify the file, so two paths or a symbolic link leading to the same file
    // count as one.
    const FileId id = IdOf(file.GetStatus());
    // This check ends the recursion. If A names B and B names A, the chain is A, B when A is
    // loaded again, and the read fails here before A is parsed a second time.
    if (std::find(walk.chain.begin(), walk.chain.end(), id) != walk.chain.end()) {
        m_logger.Warning("File inherits from itself through its bases: %s", m_path.c_str());
        return false;
    }
    std::string content;
    std::string why;
    // The size joins the running total only after a successful read; either step puts its reason
    // in why.
    if (!file.ReadAll(content, why) || !ConfigFile::CountRead(walk.bytes, content.size(), why)) {
        m_logger.Warning("Refusing config file %s: %s", m_path.c_str(), why.c_str());
        return false;
    }
    if (!Parse(content)) {
        return false;
    }
    // The default section exists in each loaded file, even if empty, so asking for it by name
    // never ends in the unknown section exception.
    if (m_sections.find(m_defaultSectionName) == m_sections.end()) {
        m_sections.emplace(m_defaultSectionName, Section(m_defaultSectionName));
    }
    // Only ancestors are on the chain while bases are read. Two sibling bases may therefore share
    // a base without this looking like a cycle. The pop comes before the result is returned, so it
    // happens on failure as well.
    walk.chain.push_back(id);
    const bool ok = ReadBases(walk);
    walk.chain.pop_back();
    return ok;
}

ConfigParser::FileId ConfigParser::IdOf(const struct stat& status) {
    return FileId{static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino)};
}

bool ConfigParser::Parse(const std::string& content) {
    const std::string white = String::WHITE_CHARS;
    // Points into m_sections; std::map keeps its elements in place when others are inserted, so
    // the pointer stays valid as sections are added.
    Section* current = nullptr;
    std::string lastKey;
    size_t lastIndentation = 0;
    size_t lineNumber = 0;

    for (size_t position = 0; position < content.size();) {
        size_t end = content.find('\n', position);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(position, end - position);
        // Stepping past the line feed also ends the loop after a last line without one. For "a\nb"
        // the positions are 0, 2 and 4, and 4 is beyond the size of 3.
        position = end + 1;
        ++lineNumber;

        if (line.size() > MAX_LINE_LENGTH) {
            m_logger.Warning("Line %zu of %s is longer than %zu characters", lineNumber, m_path.c_str(),
                             MAX_LINE_LENGTH);
            return false;
        }
        const size_t first = line.find_first_not_of(white);
        // Blank lines and comments leave lastKey and lastIndentation alone, so a value can go on
        // after them.
        if (first == std::string::npos) {
            continue;
        }
        const char lead = line[first];
        if (lead == '#' || lead == ';') {
            continue;
        }
        const size_t indentation = first;

        if (lead == '[') {
            // The first closing bracket ends the name, so a section name cannot contain one.
            const size_t close = line.find(']', first + 1);
            if (close == std::string::npos) {
                m_logger.Error("Invalid section line: %s", String::Trim(line, white).c_str());
                return false;
            }
            const std::string name = String::Trim(line.substr(first + 1, close - first - 1), white);
            if (name.empty()) {
                m_logger.Error("Section name empty");
                return false;
            }
            const std::string rest = String::Trim(line.substr(close + 1), white);
            if (!rest.empty()) {
                m_logger.Error("Unexpected data at the end of section line: %s", rest.c_str());
                return false;
            }
            auto it = m_sections.find(name);
            // A repeated section is merged: its earlier entries stay, and keys set again take the
            // later value.
            if (it != m_sections.end()) {
                m_logger.Warning("Redefinition of section \"%s\"", name.c_str());
            } else {
                it = m_sections.emplace(name, Section(name)).first;
            }
            current = &it->second;
            // With no last key, a line without a separator that is not indented deeper than the
            // header is rejected as unexpected data.
            lastKey.clear();
            lastIndentation = indentation;
            continue;
        }

        // The comparison is with the line that holds the key, as continuation lines do not change
        // lastIndentation. After a key at column 0, lines indented by 4 and then by 2 both
        // continue its value. Separators in such lines are plain text, because this test comes
        // before the split into key and value.
        if (indentation > lastIndentation) {
            const std::string text = String::TrimRight(line.substr(first), white);
            if (!current) {
                m_logger.Warning("Indented line before any section in %s: %s", m_path.c_str(), text.c_str());
                return false;
            }
            // Appended in place: a value of many lines costs its length once.
            std::string& value = current->At(lastKey);
            // The extra 1 is the line feed put between the old value and the new text. A value of
            // 65530 characters can take 5 more, giving 65536, but not 6.
            if (value.size() + (value.empty() ? 0 : 1) + text.size() > MAX_VALUE_LENGTH) {
                m_logger.Warning(
                    "Value of \"%s\" in section \"%s\" of %s is longer than %zu characters at line %zu",
                    lastKey.c_str(), current->GetName().c_str(), m_path.c_str(), MAX_VALUE_LENGTH,
                    lineNumber);
                return false;
            }
            // A key with nothing after its separator may have its value start on the next line; no
            // line feed is put in front then.
            if (!value.empty()) {
                value += '\n';
            }
            value += text;
            // Flattening copies the whole value so far, which would be repeated for every
            // continuation line; the check limits that cost to debug logging.
            if (m_logger.ShouldLog(LogLevel::DEBUG)) {
                m_logger.Debug("Editing entry in \"%s\": \"%s\" -> \"%s\"", current->GetName().c_str(),
                               lastKey.c_str(), String::ToSingleLine(value).c_str());
            }
            continue;
        }

        std::string key;
        std::string value;
        // Whichever separator comes first splits the line: "a:b=c" gives the key "a" and the value
        // "b=c".
        const size_t separator = line.find_first_of("=:", first);
        if (separator == std::string::npos) {
            // Once the section has a key, a line without a separator is a key with an empty value.
            if (lastKey.empty()) {
                m_logger.Error("Unexpected data: %s", String::Trim(line, white).c_str());
                return false;
            }
            key = String::TrimRight(line.substr(first), white);
        } else {
            key = String::TrimRight(line.substr(first, separator - first), white);
            value = String::Trim(line.substr(separator + 1), white);
        }
        if (key.empty()) {
            m_logger.Error("Empty key: %s", String::Trim(line, white).c_str());
            return false;
        }
        if (!current) {
            m_logger.Error("No section specified for key \"%s\"", key.c_str());
            return false;
        }
        // Keys are stored in lower case, and the lookups lower their argument to match. Section
        // names are kept as written.
        lastKey = String::ToLower(key);
        m_logger.Debug("Setting entry in \"%s\": \"%s\" -> \"%s\"", current->GetName().c_str(),
                       lastKey.c_str(), value.c_str());
        // A repeated key replaces the earlier value, including its continuation lines.
        current->Insert(lastKey, value);
        lastIndentation = indentation;
    }
    return true;
}

bool ConfigParser::ReadBases(Walk& walk) {
    m_bases.clear();
    // Starting from this file alone leaves a valid order when there is no inheritance or when a
    // later step fails.
    m_lookupOrder.assign(1, this);
    const auto inherit = m_sections.find(kInheritSection);
    if (inherit == m_sections.end()) {
        return true;
    }
    std::string list;
    // The section may be absent, but once present it must list its bases. For "config.bases =
    // Main" the file name is then taken from "config.base.main.filename".
    if (!inherit->second.Get(kBasesKey, list)) {
        m_logger.Error("Missing definition of bases in the %s section", kInheritSection);
        return false;
    }
    std::vector<std::string> names;
    String::ParseList(list, names, ',');

    Path folder;
    try {
        Path file;
        if (!Path::Parse(m_path, file)) {
            m_logger.Error("Invalid file name: %s", m_path.c_str());
            return false;
        }
        // Relative base names are resolved against the folder of the file naming them, not the
        // working directory: "b.ini" named in /etc/app/a.ini is looked for in /etc/app.
        folder = file.GetParentPath().ToAbsolutePath(Path::CURRENT_DIRECTORY_TAG);
    } catch (const boost::filesystem::filesystem_error& error) {
        m_logger.Error("Failed to find the folder of %s: %s", m_path.c_str(), error.what());
        return false;
    }

    for (const std::string& name : names) {
        std::string fileName;
        if (!inherit->second.Get("config.base." + String::ToLower(name) + ".filename", fileName)) {
            m_logger.Error("No filename specified for base: %s", name.c_str());
            return false;
        }
        Path basePath;
        if (!Path::Parse(fileName, basePath)) {
            m_logger.Error("Invalid file name: %s", fileName.c_str());
            m_logger.Error("Failed to read base: %s", name.c_str());
            return false;
        }
        const std::string baseName = basePath.ToAbsolutePath(folder).ToString();
        std::shared_ptr<ConfigParser> base = ParsedBase(baseName, walk);
        if (!base) {
            // Bases get the same default section name, so the fallback searches one section across
            // all files.
            base = std::make_shared<ConfigParser>(m_logger.GetLoggerRoot(), baseName, m_defaultSectionName);
            ConfigFile file;
            if (!Open(baseName, file, walk) || !base->Load(file, walk)) {
                m_logger.Error("Failed to read base: %s", name.c_str());
                return false;
            }
            // Recorded only after Load has finished, so a reused parser already has its bases and
            // its lookup order.
            walk.parsed.emplace(IdOf(file.GetStatus()), base);
        }
        m_bases.push_back(std::move(base));
    }
    // Needs the bases complete, since their own orders are copied.
    LinkLookupOrder();
    return true;
}

std::shared_ptr<ConfigParser> ConfigParser::ParsedBase(const std::string& path, const Walk& walk) const {
    struct stat status {};
    // A failing stat is not reported here: the caller goes on to Open, which logs the failure.
    if (::stat(NativePath::Utf8ToNativePath(path).c_str(), &status) != 0) {
        return nullptr;
    }
    const FileId id = IdOf(status);
    // A file of the chain is read again, so that Load reports the cycle.
    if (std::find(walk.chain.begin(), walk.chain.end(), id) != walk.chain.end()) {
        return nullptr;
    }
    const auto it = walk.parsed.find(id);
    return it != walk.parsed.end() ? it->second : nullptr;
}

// If A lists B and C, and both inherit from D, the orders B, D and C, D give A, B, D, C, so a key
// in D wins over the same key in C. The pointers do not own anything; m_bases keeps the parsers
// alive, and each base does so for its own.
void ConfigParser::LinkLookupOrder() {
    // Depth first in list order; a file met again is skipped, since its keys
    // were all looked at where it was first met.
    m_lookupOrder.assign(1, this);
    for (const auto& base : m_bases) {
        for (const ConfigParser* parser : base->m_lookupOrder) {
            if (std::find(m_lookupOrder.begin(), m_lookupOrder.end(), parser) == m_lookupOrder.end()) {
                m_lookupOrder.push_back(parser);
            }
        }
    }
}

// The nearest file holding the key wins; a file that has the section but not the key does not stop
// the search. sectionSeen is only ever set to true, so callers start it at false, and value is
// untouched on a miss.
const ConfigParser* ConfigParser::Find(const std::string& section, const std::string& key, std::string& value,
                                       bool& sectionSeen) const {
    for (const ConfigParser* parser : m_lookupOrder) {
        const auto it = parser->m_sections.find(section);
        if (it != parser->m_sections.end()) {
            sectionSeen = true;
            if (it->second.Get(key, value)) {
                return parser;
            }
        }
    }
    return nullptr;
}

bool ConfigParser::FindPrefix(const std::string& section, const std::string& lowerPrefix,
                              bool& sectionSeen) const {
    for (const ConfigParser* parser : m_lookupOrder) {
        const auto it = parser->m_sections.find(section);
        if (it != parser->m_sections.end()) {
            sectionSeen = true;
            if (it->second.HasKeysWithPrefix(lowerPrefix)) {
                return true;
            }
        }
    }
    return false;
}

bool ConfigParser::HasKeysWithPrefix(const std::string& section, const std::string& prefix) const {
    const std::string lowerPrefix = String::ToLower(prefix);
    bool sectionSeen = false;
    if (FindPrefix(section, lowerPrefix, sectionSeen)) {
        return true;
    }
    // An unknown section throws before the default section is tried, even if that one has a
    // matching key.
    if (!sectionSeen) {
        throw InvalidArgumentError("Unknown section: %s", section.c_str());
    }
    bool defaultSeen = false;
    return section != m_defaultSectionName && FindPrefix(m_defaultSectionName, lowerPrefix, defaultSeen);
}

bool ConfigParser::Get(const std::string& section, const std::string& key, std::string& value) const {
    const std::string lowerKey = String::ToLower(key);
    std::string found;
    bool sectionSeen = false;
    if (Find(section, lowerKey, found, sectionSeen)) {
        m_logger.Debug("Retrieved entry from \"%s\": key=%s, value=%s", section.c_str(), key.c_str(),
                       found.c_str());
        value = found;
        return true;
    }
    if (!sectionSeen) {
        throw InvalidArgumentError("Unknown section: %s", section.c_str());
    }
    // The default section comes second across the whole chain. A key in a base's "[web]" therefore
    // wins over the same key in this file's default section. Asking for the default section itself
    // skips the repeated search.
    if (section != m_defaultSectionName) {
        bool defaultSeen = false;
        if (Find(m_defaultSectionName, lowerKey, found, defaultSeen)) {
            m_logger.Debug("Retrieved entry from \"%s\" (not in \"%s\"): key=%s, value=%s",
                           m_defaultSectionName.c_str(), section.c_str(), key.c_str(), found.c_str());
            value = found;
            return true;
        }
    }
    m_logger.Debug("Failed to retrieve entry from \"%s\": key=%s", section.c_str(), key.c_str());
    return false;
}

}  // namespace zub
