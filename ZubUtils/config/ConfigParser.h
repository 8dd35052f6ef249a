#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZubUtils/logging/ContextLogger.h"

namespace zub {

class ConfigFile;
class ILoggerRoot;

// One INI-style file: "[name]" sections of "key = value" (or "key: value")
// entries, "#" and ";" comment lines, deeper-indented lines continuing the
// last value, and inheritance from the files named in an "INHERIT" section.
// Lookups go through the file, then its bases (depth first, in list order),
// then the same for the default section.
//
// Each distinct file (device and inode) is parsed once per read, however
// often its bases name it; a read opens at most MAX_FILES files. Only
// regular files are read (see ConfigFile).
//
// Built and parsed once, read-only afterwards: concurrent Get calls on a
// finished parser are safe.
class ConfigParser {
public:
    static const char* const DEFAULT_SECTION;
    // Longest line accepted, in characters, line feed not counted.
    static constexpr size_t MAX_LINE_LENGTH = 2047;
    // Files one read may open, bases included.
    static constexpr size_t MAX_FILES = 64;
    // Longest value, continuation lines and the line feeds between them
    // included; a longer one fails the parse.
    static constexpr size_t MAX_VALUE_LENGTH = 64 * 1024;

    class Section {
    public:
        explicit Section(std::string name) : m_name(std::move(name)) {}
        const std::string& GetName() const { return m_name; }
        // key: lower-case.
        bool Get(const std::string& key, std::string& value) const;
        void Insert(const std::string& key, const std::string& value);
        // The value under key, empty when it was not there.
        std::string& At(const std::string& key);
        // prefix: lower-case.
        bool HasKeysWithPrefix(const std::string& prefix) const;

    private:
        std::string m_name;
        std::map<std::string, std::string> m_entries;
    };

    // Parses the file and its bases; null when that fails (the reasons are
    // logged on the "ConfigurationParser" logger).
    static std::shared_ptr<ConfigParser> Create(const std::shared_ptr<ILoggerRoot>& loggerRoot,
                                                const std::string& path,
                                                const std::string& defaultSectionName);

    ConfigParser(const std::shared_ptr<ILoggerRoot>& loggerRoot, std::string path,
                 std::string defaultSectionName);
    ConfigParser(const ConfigParser&) = delete;
    ConfigParser& operator=(const ConfigParser&) = delete;

    // Reads the file, then its bases. Call once.
    bool Init();
    // Parses the bases named in the "INHERIT" section.
    bool ReadBases();

    // The key in any letter case, the section by its exact name. Throws
    // InvalidArgumentError when no file of the chain has the section.
    bool Get(const std::string& section, const std::string& key, std::string& value) const;
    // Some key that Get would find in the section starts with prefix (any
    // letter case). Throws like Get for an unknown section.
    bool HasKeysWithPrefix(const std::string& section, const std::string& prefix) const;

private:
    struct FileId {
        unsigned long long device;
        unsigned long long inode;
        bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
        bool operator<(const FileId& other) const {
            return device != other.device ? device < other.device : inode < other.inode;
        }
    };

    struct Walk;

    // Opens path for this read, at most MAX_FILES per read.
    bool Open(const std::string& path, ConfigFile& file, Walk& walk) const;
    // Parses the open file, then its bases.
    bool Load(ConfigFile& file, Walk& walk);
    bool ReadBases(Walk& walk);
    // The parser this read made for the file at path already, if any.
    std::shared_ptr<ConfigParser> ParsedBase(const std::string& path, const Walk& walk) const;
    void LinkLookupOrder();
    static FileId IdOf(const struct stat& status);
    bool Parse(const std::string& content);
    // First parser of the chain whose section holds the key. sectionSeen
    // becomes true when some parser has the section.
    const ConfigParser* Find(const std::string& section, const std::string& key, std::string& value,
                             bool& sectionSeen) const;
    bool FindPrefix(const std::string& section, const std::string& lowerPrefix, bool& sectionSeen) const;

    ContextLogger m_logger;
    std::string m_path;
    std::string m_defaultSectionName;
    std::map<std::string, Section> m_sections;
    // Shared: a file named by several bases of one read is parsed once.
    std::vector<std::shared_ptr<ConfigParser>> m_bases;
    // This file, then each distinct file of its bases in lookup order.
    std::vector<const ConfigParser*> m_lookupOrder;
};

}  // namespace zub
