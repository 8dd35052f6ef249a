/*
 * Checks what a ContextLogger sends on: which levels pass, how an exception or error code is
 * joined to a message, how raw text becomes entries, and where long text is cut. One test writes
 * through a real LoggingCore and reads the entries back from a capturing output, so it sees the
 * texts after scoped roots have added their prefix. Other tests put a recording root directly
 * behind the logger and look at the lines it received. The last test follows the registration of a
 * logger with its root, then destroys the core while the logger and the root are still in use.
 */
#include "ZubUtils/logging/ContextLogger.h"

#include <cwchar>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/logging/FakeLoggerRoot.h"
#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/logging/LoggerRoot.h"
#include "ZubUtils/logging/LoggingCore.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"
#include "tests/support/CaptureLoggerOutput.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using testsupport::CaptureLoggerOutput;
using testsupport::RecordingLoggerRoot;
using zub::ContextLogger;
using zub::LogLevel;

TEST(LogLevelTest, Names) {
    std::ostringstream text;
    // LOG_LEVEL_OFF is a threshold and has no name of its own, so it prints UNKNOWN just like the
    // out-of-range values 7 and -1.
    text << LogLevel::TRACE << ' ' << LogLevel::DEBUG << ' ' << LogLevel::INFO << ' ' << LogLevel::WARNING
         << ' ' << LogLevel::ERROR << ' ' << LogLevel::FATAL << ' ' << zub::LOG_LEVEL_OFF << ' '
         << static_cast<LogLevel>(7) << ' ' << static_cast<LogLevel>(-1);
    EXPECT_EQ("TRACE DEBUG INFO WARNING ERROR FATAL UNKNOWN UNKNOWN UNKNOWN", text.str());
}

// Texts as they reach an output: through a real core, plain and scoped roots.
TEST(ContextLoggerTest, ErrorAndScopeTexts) {
    zub::threading::DefaultThreadFactory factory;
    // The version, host and id given here appear in none of the expected texts; the cases check
    // the message, the level and the names an entry carries.
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1.0", nullptr, "host", "00000001");
    auto capture = std::make_shared<CaptureLoggerOutput>();
    core->ConfigureOutputs({capture});
    auto root = std::make_shared<zub::LoggerRoot>(core, "root");
    std::shared_ptr<zub::IScopedLoggerRoot> net = root->CreateScopedCopy("net");
    // Made from the "net" copy and not from the root, so the "[db] x" case shows that the
    // innermost scope replaces the outer one in the prefix; the scopes are not chained.
    std::shared_ptr<zub::IScopedLoggerRoot> db = net->CreateScopedCopy("db");
    ContextLogger plain("Plain", root);
    ContextLogger netLogger("Net", net);
    ContextLogger dbLogger("Db", db);

    const std::runtime_error boom("boom");
    // The "%s" sits in the exception text. It has to come out unchanged, which shows that this
    // text is never itself used as a format string.
    const std::runtime_error percent("50%s done");
    const zub::RuntimeError zubError("bad %d", 7);
    const boost::system::error_code refused =
        boost::system::errc::make_error_code(boost::system::errc::connection_refused);

    struct Case {
        std::function<void()> write;
        LogLevel level;
        std::string text;
    };
    // Warning and Error join the error with ": error=", Fatal with "; ". The order matters: the
    // first case is the one whose root and class names are checked at the end, and the raw one
    // must stay last because entries.back() is taken to be it.
    const std::vector<Case> cases = {
        {[&] { plain.Warning(boom, "%s", "x"); }, LogLevel::WARNING, "x: error=Std Error: boom"},
        {[&] { plain.Error(boom, "%s", "x"); }, LogLevel::ERROR, "x: error=Std Error: boom"},
        {[&] { plain.Fatal(boom, "%s", "x"); }, LogLevel::FATAL, "x; Std Error: boom"},
        {[&] { plain.Error(percent, "y"); }, LogLevel::ERROR, "y: error=Std Error: 50%s done"},
        {[&] { plain.Warning(zubError, "z"); }, LogLevel::WARNING, "z: error=Zub Error: RuntimeError: bad 7"},
        {[&] { plain.Warning(refused, "c"); }, LogLevel::WARNING,
         "c: error=Boost Error: (" + std::to_string(refused.value()) + ") " + refused.message()},
        {[&] { netLogger.Info("x"); }, LogLevel::INFO, "[net] x"},
        {[&] { dbLogger.Info("x"); }, LogLevel::INFO, "[db] x"},
        {[&] { netLogger.Raw("r\n"); }, LogLevel::DEBUG, "r\n"},
    };
    for (const Case& c : cases) {
        c.write();
    }
    // The entries are read after the output has received as many as there are cases. Both checks
    // are fatal, because the loop below uses one index for cases and entries.
    ASSERT_TRUE(capture->WaitFor(cases.size()));
    const auto entries = capture->GetEntries();
    ASSERT_EQ(cases.size(), entries.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        EXPECT_EQ(cases[i].level, entries[i]->GetLevel());
        EXPECT_EQ(cases[i].text, entries[i]->GetMessage());
    }
    EXPECT_EQ("root", entries[0]->GetRootName());
    EXPECT_EQ("Plain", entries[0]->GetClassName());
    EXPECT_TRUE(entries.back()->IsRaw());
    // A raw entry carries no root name, even though it was written through the "net" scope; its
    // text has no "[net]" prefix either.
    EXPECT_EQ("", entries.back()->GetRootName());
}

TEST(ContextLoggerTest, DisabledLevelsAreNotFormatted) {
    // The threshold is WARNING, so Trace, Debug, Info and Raw leave nothing behind. Raw counts as
    // DEBUG, as the level of the raw case in the test above shows.
    auto root = std::make_shared<RecordingLoggerRoot>(LogLevel::WARNING);
    ContextLogger logger("Comp", root);
    logger.Trace("t");
    EXPECT_FALSE(logger.ShouldLog(LogLevel::INFO));
    EXPECT_TRUE(logger.ShouldLog(LogLevel::WARNING));
    logger.Debug("d");
    logger.Info("i");
    logger.Raw("raw");
    logger.Warning("w %d", 1);
    logger.Error("e");
    logger.Fatal("f");
    const std::vector<std::string> expected = {"w 1", "e", "f"};
    EXPECT_EQ(expected, root->GetTexts());

    // Raises the threshold above FATAL: "gone" is not recorded and the count stays at the three
    // lines from before.
    logger.SetLowestLogLevel(zub::LOG_LEVEL_OFF);
    logger.Fatal("gone");
    EXPECT_EQ(3u, root->GetLines().size());
    logger.Log(LogLevel::DEBUG, "direct");  // no level check
    EXPECT_EQ("direct", root->GetLines().back().text);
}

TEST(ContextLoggerTest, RawEntries) {
    auto root = std::make_shared<RecordingLoggerRoot>(LogLevel::DEBUG);
    ContextLogger logger("Comp", root);
    // Empty raw text gives no entry at all. Text that lacks a final newline gets one as an entry
    // of its own, so the three calls here leave "a\n", "b" and "\n".
    logger.Raw("");
    logger.Raw("a\n");
    logger.Raw("b");
    const std::vector<std::string> expected = {"a\n", "b", "\n"};
    EXPECT_EQ(expected, root->GetTexts());
    for (const auto& line : root->GetLines()) {
        EXPECT_TRUE(line.raw);
    }
}

TEST(ContextLoggerTest, LongAndFailedFormatting) {
    auto root = std::make_shared<RecordingLoggerRoot>();
    ContextLogger logger("Comp", root);
    // Longer than the 4095 characters a formatted message can hold, so 5000 letters come out as
    // the first 4095.
    const std::string big(5000, 'q');
    logger.Info("%s", big.c_str());
    // A wide character that the C locale cannot encode fails the formatter.
    const wchar_t wide[] = {static_cast<wchar_t>(0x20AC), 0};
    logger.Info("%ls", wide);
    // The limit covers the message and the error text together: the "m: error=" part takes its
    // share of the 4095 characters and the exception text is cut earlier.
    logger.Error(std::runtime_error(big), "%s", "m");
    const auto lines = root->GetLines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(big.substr(0, 4095), lines[0].text);
    EXPECT_EQ("", lines[1].text);  // still an entry
    EXPECT_EQ(4095u, lines[2].text.size());
}

TEST(ContextLoggerTest, RegistrationAndLostCore) {
    auto recording = std::make_shared<RecordingLoggerRoot>();
    {
        // The inner block ends the logger's life before the root's, so that the count can be seen
        // to go from 1 back to 0.
        ContextLogger logger("Comp", recording);
        EXPECT_EQ(1u, recording->GetRegisteredCount());
        EXPECT_EQ(recording, logger.GetLoggerRoot());
        EXPECT_EQ("Comp", logger.GetContextName());
    }
    EXPECT_EQ(0u, recording->GetRegisteredCount());

    // The fake root refuses even FATAL and has no core, yet still hands out scoped copies, so code
    // under test can use it like a real one.
    auto fake = std::make_shared<zub::FakeLoggerRoot>();
    ContextLogger silent("Comp", fake);
    EXPECT_FALSE(silent.ShouldLog(LogLevel::FATAL));
    EXPECT_NE(nullptr, fake->CreateScopedCopy("s"));
    EXPECT_EQ("", fake->GetAppName());
    EXPECT_EQ("", fake->GetHostname());
    EXPECT_EQ(nullptr, fake->GetLoggingCore());

    zub::threading::DefaultThreadFactory factory;
    auto core = std::make_shared<zub::LoggingCore>(factory, "app", "1", nullptr, "h", "i");
    auto root = std::make_shared<zub::LoggerRoot>(core, "r");
    auto logger = std::make_unique<ContextLogger>("Comp", root);
    EXPECT_TRUE(logger->ShouldLog(LogLevel::FATAL));  // the core's level before any outputs
    // Drops the test's pointer to the core while the root and the logger live on. Later writes
    // have to be discarded quietly, and a logger made afterwards finds even FATAL disabled.
    core.reset();
    logger->Fatal("dropped");
    logger->Raw("dropped");
    logger.reset();  // unregistering without a core is fine
    ContextLogger late("Late", root);
    EXPECT_FALSE(late.ShouldLog(LogLevel::FATAL));
}

}  // namespace
