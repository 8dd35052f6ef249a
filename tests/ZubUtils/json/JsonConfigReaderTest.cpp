#include "ZubUtils/json/JsonConfigReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/filesystem/ConfigFile.h"
#include "ZubUtils/filesystem/Filesystem.h"
#include "ZubUtils/json/JsonObject.h"
#include "tests/support/RecordingLoggerRoot.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::RecordingLoggerRoot;
using testsupport::TempFolder;
using zub::JsonConfigReader;
using zub::JsonObject;
using zub::LogLevel;
using zub::Path;

using Files = std::vector<std::pair<std::string, std::string>>;

class JsonConfigReaderTest : public ::testing::Test {
protected:
    void Write(const Files& files) {
        for (const auto& file : files) {
            const Path path(m_folder.Join(file.first));
            ASSERT_TRUE(zub::Filesystem::CreateDirectory(path.GetParentPath(), true));
            ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(path, file.second.data(),
                                                                static_cast<unsigned>(file.second.size())));
        }
    }

    // The merged content as text, or "" when the read failed.
    std::string ReadContent(const std::string& name) {
        JsonObject document;
        if (!JsonConfigReader(m_root).Read(Path(m_folder.Join(name)), document)) {
            return "";
        }
        JsonObject content;
        EXPECT_TRUE(document.Get("content", content, true));
        return content.ToString();
    }

    std::vector<std::string> Warnings() const { return m_root->GetTexts(LogLevel::WARNING); }

    TempFolder m_folder;
    std::shared_ptr<RecordingLoggerRoot> m_root = std::make_shared<RecordingLoggerRoot>();
};

// The file's own members win over every base, an earlier base over a later
// one; a base's own bases resolve against its folder; the merge is shallow and
// a null member removes the bases' value.
TEST_F(JsonConfigReaderTest, PrecedenceOfContentOverBases) {
    Write({
        {"main.json", R"({"bases":["a.json","sub/b.json"],
                          "content":{"level":"main","obj":{"y":2},"fromA":null}, "other":1})"},
        {"a.json", R"({"content":{"level":"a","fromA":1,"shared":"a"}})"},
        {"sub/b.json", R"({"bases":["c.json"],"content":{"level":"b","shared":"b","obj":{"x":1}}})"},
        {"sub/c.json", R"({"content":{"fromC":true,"shared":"c"}})"},
        {"c.json", R"({"content":{"wrongC":true}})"},
    });
    EXPECT_EQ(R"({"fromA":null,"fromC":true,"level":"main","obj":{"y":2},"shared":"a"})"
              "\n",
              ReadContent("main.json"));
    EXPECT_TRUE(Warnings().empty());

    // Without its own content the file gets the bases' merged content.
    Write({{"bare.json",
            R"({"bases":["sub/b.json", "/no-such-dir/../)" + m_folder.GetPath() + R"(/a.json"]})"}});
    EXPECT_EQ(R"({"fromA":1,"fromC":true,"level":"b","obj":{"x":1},"shared":"b"})"
              "\n",
              ReadContent("bare.json"));

    // Only content, and two bases sharing one base of their own.
    Write({
        {"only.json", R"({"content":{"k":[1,2]}})"},
        {"diamond.json", R"({"bases":["d1.json","d2.json"]})"},
        {"d1.json", R"({"bases":["a.json"],"content":{"d":1}})"},
        {"d2.json", R"({"bases":["a.json"],"content":{"d":2}})"},
    });
    EXPECT_EQ("{\"k\":[1,2]}\n", ReadContent("only.json"));
    EXPECT_EQ(R"({"d":1,"fromA":1,"level":"a","shared":"a"})"
              "\n",
              ReadContent("diamond.json"));
    EXPECT_TRUE(Warnings().empty());
}

// A configuration of exactly size bytes that holds few values: one member
// whose string fills it up.
std::string JsonOfSize(size_t size, const std::string& bases = "") {
    std::string text =
        "{" + (bases.empty() ? "" : "\"bases\": [" + bases + "], ") + "\"content\": {\"key0\": \"";
    const std::string tail = "\"}}\n";
    EXPECT_LE(text.size() + tail.size(), size);
    text.append(size - text.size() - tail.size(), 'v');
    text += tail;
    return text;
}

// The largest file and the largest read taken, and one byte past each; a
// base named many times is read once, its bytes counted once.
TEST_F(JsonConfigReaderTest, FileAndReadSizeBounds) {
    constexpr size_t FILE = zub::ConfigFile::MAX_BYTES;
    static_assert(zub::ConfigFile::MAX_READ_BYTES == 4 * FILE, "four full files make a full read");
    // Three full bases and one of two bytes after a main file of mainSize.
    const auto fullRead = [](size_t mainSize) {
        return Files{{"main.json", JsonOfSize(mainSize, R"("a.json", "b.json", "c.json", "d.json")")},
                     {"a.json", JsonOfSize(FILE)},
                     {"b.json", JsonOfSize(FILE)},
                     {"c.json", JsonOfSize(FILE)},
                     {"d.json", "{}"}};
    };
    const struct {
        const char* name;
        Files files;
        const char* refusal;      // null: read
        uint64_t sparseSize = 0;  // not 0: main.json is a hole of this size instead
    } cases[] = {
        // Refused before any of it is read: its size is not reserved.
        {"sparse file of 1 TiB", {}, "@/main.json: larger than 1048576 bytes", uint64_t{1} << 40},
        {"largest file", {{"main.json", JsonOfSize(FILE)}}, nullptr},
        {"file one byte larger",
         {{"main.json", JsonOfSize(FILE + 1)}},
         "@/main.json: larger than 1048576 bytes"},
        {"largest read", fullRead(FILE - 2), nullptr},
        {"read one byte larger", fullRead(FILE - 1),
         "@/a.json: the files of this read hold more than 4194304 bytes"},
        {"one large base named 100 times",
         {{"main.json",
           [] {
               std::string names = R"("a.json")";
               for (int i = 1; i < 100; ++i) {
                   names += i % 2 ? R"(, "./a.json")" : R"(, "a.json")";
               }
               return JsonOfSize(FILE, names);
           }()},
          {"a.json", JsonOfSize(FILE)}},
         nullptr},
    };
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        for (const auto& file : c.files) {
            ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(Path(folder.Join(file.first)),
                                                                file.second.data(),
                                                                static_cast<unsigned>(file.second.size())));
        }
        if (c.sparseSize != 0) {
            const int fd = open(folder.Join("main.json").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_LE(0, fd);
            const bool made = ftruncate(fd, static_cast<off_t>(c.sparseSize)) == 0;
            const int error = errno;
            close(fd);
            if (!made) {
                skipped += std::string(c.name) + ": " + std::strerror(error) + "; ";
                continue;
            }
        }
        const auto root = std::make_shared<RecordingLoggerRoot>();
        JsonObject document;
        bool read = true;
        EXPECT_NO_THROW(read = JsonConfigReader(root).Read(Path(folder.Join("main.json")), document));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(read) << ::testing::PrintToString(root->GetTexts());
            JsonObject content;
            ASSERT_TRUE(document.Get("content", content, true));
            std::string value;
            EXPECT_TRUE(content.Get("key0", value, true));
            continue;
        }
        EXPECT_FALSE(read);
        std::string refusal = "Refusing config file " + std::string(c.refusal);
        refusal.replace(refusal.find('@'), 1, folder.GetPath());
        const std::vector<std::string> warnings = root->GetTexts(LogLevel::WARNING);
        ASSERT_FALSE(warnings.empty());
        EXPECT_EQ(refusal, warnings.front());
    }
    if (!skipped.empty())
        GTEST_SKIP() << "the file system makes no such file: " << skipped;
}

// "0,0,...": count zeros.
std::string Zeros(size_t count) {
    std::string text;
    for (size_t k = 0; k < count; ++k) {
        text += k == 0 ? "0" : ",0";
    }
    return text;
}

// main.json naming f1.json, which names f2.json, and so on up to f<length-1>;
// each file's content holds its own member m<i> = i, the last one's also
// "a", an array of elements zeros when elements is given.
Files Chain(size_t length, const size_t* elements = nullptr) {
    Files files;
    for (size_t i = 0; i < length; ++i) {
        const std::string name = i == 0 ? "main.json" : "f" + std::to_string(i) + ".json";
        const std::string member = "\"m" + std::to_string(i) + "\":" + std::to_string(i);
        std::string text = "{";
        if (i + 1 < length) {
            text += "\"bases\":[\"f" + std::to_string(i + 1) + ".json\"],";
        }
        text += "\"content\":{" + member;
        if (i + 1 == length && elements != nullptr) {
            text += ",\"a\":[" + Zeros(*elements) + "]";
        }
        files.emplace_back(name, text + "}}");
    }
    return files;
}

struct Outcome {
    bool read = false;
    size_t values = 0;
    JsonObject content;
    std::vector<std::string> warnings;
};

// Reads @/main.json of files written in folder.
Outcome ReadIn(const TempFolder& folder, const Files& files) {
    for (const auto& file : files) {
        EXPECT_TRUE(zub::Filesystem::WriteFileBinaryContent(Path(folder.Join(file.first)), file.second.data(),
                                                            static_cast<unsigned>(file.second.size())));
    }
    const auto root = std::make_shared<RecordingLoggerRoot>();
    Outcome outcome;
    JsonObject document;
    outcome.read =
        JsonConfigReader(root).Read(Path(folder.Join("main.json")), document, nullptr, &outcome.values);
    if (outcome.read) {
        EXPECT_TRUE(document.Get("content", outcome.content, true));
    }
    outcome.warnings = root->GetTexts(LogLevel::WARNING);
    return outcome;
}

// A read counts every value its files hold and every member a file's merged
// content takes from a base: the largest count is taken and one more is
// refused, in one file and over a chain of bases whose merges count too.
TEST(JsonConfigReaderBudgetTest, ValuesParsedAndMerged) {
    constexpr size_t MAX = JsonConfigReader::MAX_VALUES;
    const struct {
        const char* name;
        std::function<Files(size_t)> shape;  // with one more value per element of "a"
        size_t values;                       // with no element
        const char* refusedAt;
    } cases[] = {
        {"one file",
         [](size_t elements) {
             return Files{{"main.json", R"({"content":{"a":[)" + Zeros(elements) + "]}}"}};
         },
         3, "main.json"},
        // 16 files of 5 values but the last (4), and the merges of the
        // members they take from their bases: 2 + 3 + ... + 16.
        {"chain of 16 files", [](size_t elements) { return Chain(16, &elements); }, 15 * 5 + 4 + 135,
         "main.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome none = ReadIn(TempFolder(), c.shape(0));
        ASSERT_TRUE(none.read) << ::testing::PrintToString(none.warnings);
        EXPECT_EQ(c.values, none.values);
        const size_t room = MAX - c.values;

        const Outcome largest = ReadIn(TempFolder(), c.shape(room));
        ASSERT_TRUE(largest.read) << ::testing::PrintToString(largest.warnings);
        EXPECT_EQ(MAX, largest.values);
        zub::JsonArray array;
        ASSERT_TRUE(largest.content.Get("a", array, true));
        EXPECT_EQ(room, array.GetLength());

        const TempFolder folder;
        const Outcome past = ReadIn(folder, c.shape(room + 1));
        EXPECT_FALSE(past.read);
        ASSERT_FALSE(past.warnings.empty());
        EXPECT_EQ("Refusing config file " + folder.Join(c.refusedAt) + ": this read builds more than " +
                      std::to_string(MAX) + " values",
                  past.warnings.front());
    }
}

// Each level of a chain takes every member below it; the members are shared,
// and the read counts each level's: 16 files, 78 values written, 120 taken.
TEST(JsonConfigReaderBudgetTest, ChainOfDistinctMembers) {
    const Outcome outcome = ReadIn(TempFolder(), Chain(16));
    ASSERT_TRUE(outcome.read) << ::testing::PrintToString(outcome.warnings);
    EXPECT_EQ(78u + 120u, outcome.values);
    ASSERT_EQ(16u, outcome.content.GetLength());
    for (unsigned i = 0; i < 16; ++i) {
        unsigned value = 99;
        EXPECT_TRUE(outcome.content.Get("m" + std::to_string(i), value, true));
        EXPECT_EQ(i, value);
    }
}

// Each case in its own folder, named "@" in the table; the read of
// "@/main.json" fails with these warnings first, in this order.
TEST(JsonConfigReaderFailureTest, Table) {
    Files longChain = {{"main.json", R"({"bases":["long1.json"]})"}};
    for (size_t i = 1; i <= JsonConfigReader::MAX_FILES + 2; ++i) {
        longChain.push_back({"long" + std::to_string(i) + ".json",
                             R"({"bases":["long)" + std::to_string(i + 1) + R"(.json"]})"});
    }
    struct Case {
        Files files;
        std::vector<std::string> warnings;
        Files links = {};  // name, target
        std::vector<std::string> fifos = {};
        std::vector<std::string> oversized = {};
    };
    const Case cases[] = {
        {{}, {"Failed to open file: @/main.json"}},
        {{{"main.json", "{\"a\":"}}, {"Invalid JSON: "}},
        {{{"main.json", "[]"}}, {"The root of parsed JSON is not an object"}},
        {{{"main.json", R"({"bases":"a.json"})"}}, {"Failed to parse bases as array: @/main.json"}},
        {{{"main.json", R"({"bases":{}})"}}, {"Failed to parse bases as array: @/main.json"}},
        {{{"main.json", R"({"bases":["a.json",1]})"}, {"a.json", "{}"}},
         {"Failed to read item at index 1 as type=string; itemType=int, itemValue=1"}},
        {{{"main.json", R"({"bases":["missing.json"]})"}},
         {"Failed to open file: @/missing.json", "Failed to parse base config: @/missing.json"}},
        {{{"main.json", R"({"bases":["a.json"]})"}, {"a.json", "{"}},
         {"Invalid JSON: ", "Failed to parse base config: @/a.json"}},
        {{{"main.json", R"({"bases":["a.json"]})"}, {"a.json", R"({"content":[1]})"}},
         {"Failed to parse root config's content as object: @/a.json",
          "Failed to parse base config: @/a.json"}},
        {{{"main.json", R"({"content":"x"})"}},
         {"Failed to parse root config's content as object: @/main.json"}},
        {{{"main.json", R"({"bases":["./main.json"]})"}},
         {"Base configs lead back to a config being read: @/main.json",
          "Failed to parse base config: @/main.json"}},
        {{{"main.json", R"({"bases":["a.json"]})"},
          {"a.json", R"({"bases":["sub/../b.json"]})"},
          {"b.json", R"({"bases":["@/main.json"]})"}},
         {"Base configs lead back to a config being read: @/main.json",
          "Failed to parse base config: @/main.json", "Failed to parse base config: @/b.json",
          "Failed to parse base config: @/a.json"}},
        {{{"main.json", R"({"bases":["link.json"]})"}},
         {"Base configs lead back to a config being read: @/link.json"},
         {{"link.json", "main.json"}}},
        {longChain, {"More than 64 config files to read at @/long64.json"}},
        // Refused at once: a FIFO would block the read for ever, a device
        // never ends, a huge file exhausts memory.
        {{{"main.json", R"({"bases":["pipe.json"]})"}},
         {"Refusing config file @/pipe.json: not a regular file", "Failed to open file: @/pipe.json",
          "Failed to parse base config: @/pipe.json"},
         {},
         {"pipe.json"}},
        {{{"main.json", R"({"bases":["gone.json"]})"}},
         {"Refusing config file @/gone.json: a link to a missing file", "Failed to open file: @/gone.json",
          "Failed to parse base config: @/gone.json"},
         {{"gone.json", "missing.json"}}},
        {{{"main.json", R"({"bases":["/dev/zero"]})"}},
         {"Refusing config file /dev/zero: not a regular file", "Failed to open file: /dev/zero"}},
        {{{"main.json", R"({"bases":["big.json"]})"}},
         {"Refusing config file @/big.json: larger than 1048576 bytes"},
         {},
         {},
         {"big.json"}},
    };
    const auto rooted = [](std::string text, const std::string& folder) {
        for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size())) {
            text.replace(at, 1, folder);
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warnings.front());
        const TempFolder folder;
        for (const auto& file : c.files) {
            const std::string content = rooted(file.second, folder.GetPath());
            ASSERT_TRUE(zub::Filesystem::WriteFileBinaryContent(Path(folder.Join(file.first)), content.data(),
                                                                static_cast<unsigned>(content.size())));
        }
        for (const auto& link : c.links) {
            ASSERT_EQ(0, symlink(link.second.c_str(), folder.Join(link.first).c_str()));
        }
        for (const std::string& fifo : c.fifos) {
            ASSERT_EQ(0, mkfifo(folder.Join(fifo).c_str(), 0600));
        }
        for (const std::string& big : c.oversized) {
            const int fd = open(folder.Join(big).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_LE(0, fd);
            EXPECT_EQ(0, ftruncate(fd, static_cast<off_t>(zub::ConfigFile::MAX_BYTES + 1)));
            close(fd);
        }
        const auto root = std::make_shared<RecordingLoggerRoot>();
        JsonObject document;
        EXPECT_FALSE(JsonConfigReader(root).Read(Path(folder.Join("main.json")), document));
        const std::vector<std::string> warnings = root->GetTexts(LogLevel::WARNING);
        ASSERT_LE(c.warnings.size(), warnings.size());
        for (size_t i = 0; i < c.warnings.size(); ++i) {
            const std::string expected = rooted(c.warnings[i], folder.GetPath());
            EXPECT_EQ(expected, warnings[i].substr(0, expected.size()));
        }
    }
}

}  // namespace
