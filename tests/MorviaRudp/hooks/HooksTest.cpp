/*
 * Checks the two things an application can replace in the library: the logger behind LoggerWrapper
 * and the allocation functions. The logger tests give the wrapper a recorder and compare the lines
 * and level queries it collected. The allocation test installs counting functions that forward to
 * the C heap, lets a BitStream and a ByteQueue live and die while they are in place, restores the
 * old functions and then reads the counters, which are globals that start at 0 and are not reset.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MorviaRudp/bitstream/BitStream.h"
#include "MorviaRudp/containers/ByteQueue.h"
#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/hooks/RudpMemoryOverride.h"

namespace MorviaRudp {
namespace {

class RecordingLogger : public LoggerInterface {
public:
    explicit RecordingLogger(int lowestLevel) : lowestLevel(lowestLevel) {}
    void Log(LogLevel level, const char* text) override { lines.push_back({level, text}); }
    bool ShouldLog(LogLevel level) override {
        ++asked;
        return level >= lowestLevel;
    }

    struct Line {
        LogLevel level;
        std::string text;
    };
    int lowestLevel;
    int asked = 0;
    std::vector<Line> lines;
};

TEST(LoggerWrapperTest, FiltersByLevelBeforeFormatting) {
    LoggerWrapper wrapper;
    wrapper.Fatal("%s", "nobody listens");  // no interface: nothing happens
    EXPECT_FALSE(wrapper.ShouldLog(LoggerInterface::Fatal));

    RecordingLogger logger(LoggerInterface::Info);
    wrapper.SetLoggerInterface(&logger);
    wrapper.SetPrefix("p: ");
    wrapper.Debug("hidden %d", 1);
    wrapper.Info("shown %d", 2);
    wrapper.Fatal("fatal");
    ASSERT_EQ(2u, logger.lines.size());
    EXPECT_EQ(LoggerInterface::Info, logger.lines[0].level);
    EXPECT_EQ("p: shown 2", logger.lines[0].text);
    EXPECT_EQ(LoggerInterface::Fatal, logger.lines[1].level);
    // Debug, Info and Fatal each asked once, the suppressed Debug included. The Fatal and the
    // ShouldLog made before the logger was set never reached it.
    EXPECT_EQ(3, logger.asked);

    wrapper.SetPrefix(nullptr);
    wrapper.Error("e");
    EXPECT_EQ("e", logger.lines.back().text);
}

TEST(LoggerWrapperTest, CutsPrefixAndLine) {
    RecordingLogger logger(LoggerInterface::Trace);
    LoggerWrapper wrapper;
    wrapper.SetLoggerInterface(&logger);

    wrapper.SetPrefix(std::string(300, 'p').c_str());
    EXPECT_EQ(std::string(255, 'p'), wrapper.GetPrefix());

    const std::string prefix(20, 'x');
    const std::string message(3000, 'm');
    wrapper.SetPrefix(prefix.c_str());
    wrapper.Trace("%s", message.c_str());
    ASSERT_EQ(1u, logger.lines.size());
    // The prefix counts towards the line's limit: 20 + 2027 = 2047 characters remain of 3020.
    EXPECT_EQ(prefix + message.substr(0, 2027), logger.lines[0].text);
}

int allocations = 0;
int frees = 0;
bool everyCallNamedItsFile = true;

void* CountingMalloc(size_t size, const char* file, unsigned int line) {
    (void)line;
    ++allocations;
    everyCallNamedItsFile &= file != nullptr;
    return std::malloc(size);
}
void* CountingRealloc(void* pointer, size_t size, const char* file, unsigned int line) {
    (void)line;
    ++allocations;
    everyCallNamedItsFile &= file != nullptr;
    return std::realloc(pointer, size);
}
void CountingFree(void* pointer, const char* file, unsigned int line) {
    (void)line;
    // Freeing null is legal and gives nothing back, so it is not counted.
    if (pointer != nullptr) {
        ++frees;
    }
    everyCallNamedItsFile &= file != nullptr;
    std::free(pointer);
}

TEST(AllocationHooksTest, LibraryAllocationsGoThroughTheHooks) {
    // Kept for the restore below; otherwise later tests in this process would run on the counting
    // functions.
    const MallocExFn oldMalloc = GetMalloc_Ex();
    const ReallocExFn oldRealloc = GetRealloc_Ex();
    const FreeExFn oldFree = GetFree_Ex();
    SetMalloc_Ex(CountingMalloc);
    SetRealloc_Ex(CountingRealloc);
    SetFree_Ex(CountingFree);
    {
        BitStream* stream = BitStream::GetInstance();
        for (int i = 0; i < 10000; ++i) {
            stream->Write(uint32_t(i));
        }
        BitStream::DestroyInstance(stream);
        // The queue's scope ends before the old functions return, so its block is released by the
        // partner of the function that allocated it.
        DataStructures::ByteQueue queue;
        queue.WriteBytes("abc", 3, __FILE__, __LINE__);
    }
    SetMalloc_Ex(oldMalloc);
    SetRealloc_Ex(oldRealloc);
    SetFree_Ex(oldFree);

    EXPECT_GE(allocations, 3);  // the instance, its heap block, the queue
    // Growing by realloc raises allocations but not frees, so only this count can be exact.
    EXPECT_EQ(3, frees);
    EXPECT_TRUE(everyCallNamedItsFile);
    EXPECT_EQ(nullptr, DLMalloc(16));
    EXPECT_EQ(nullptr, GetDLMallocMMap()(16));
}

}  // namespace
}  // namespace MorviaRudp
