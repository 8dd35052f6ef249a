/*
 * Checks that ProtobufLog takes over libprotobuf's lines while it exists and gives them back once
 * destroyed. A recording root and a capture of standard error watch the two possible destinations,
 * before and after the route's end.
 */
#include "MorviaOverlay/application/ProtobufLog.h"

#include <memory>
#include <string>

#include <google/protobuf/stubs/logging.h>
#include <gtest/gtest.h>

#include "MorviaProtocols/proto/morvia_overlay_for_client.pb.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using Line = testsupport::RecordingLoggerRoot::Line;

// libprotobuf's lines at their levels, none on standard error while the
// route lives; the default handler's again once it goes.
TEST(ProtobufLogTest, LinesGoToTheLoggerAtTheirLevelWhileItLives) {
    // TRACE, so that the root does not filter out the INFO line.
    const auto root = std::make_shared<testsupport::RecordingLoggerRoot>(zub::LogLevel::TRACE);
    ::testing::internal::CaptureStderr();
    {
        const morvia::overlay::ProtobufLog route(root);
        GOOGLE_LOG(INFO) << "an info";
        GOOGLE_LOG(WARNING) << "a warning";
        GOOGLE_LOG(ERROR) << "an error";
        morvia::protocols::overlay_for_client::ClientToOverlayRequest request;
        EXPECT_FALSE(request.ParseFromString(std::string()));
    }
    const std::string during = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("", during);
    const std::vector<Line> lines = root->GetLines();
    // ASSERT, because the loop indexes the four expected rows by the same i.
    ASSERT_EQ(4u, lines.size());
    const struct {
        zub::LogLevel level;
        const char* starts;
    } expected[] = {
        {zub::LogLevel::INFO, "an info ("},
        {zub::LogLevel::WARNING, "a warning ("},
        {zub::LogLevel::ERROR, "an error ("},
        {zub::LogLevel::ERROR, "Can't parse message of type"},
    };
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].text);
        EXPECT_EQ(expected[i].level, lines[i].level);
        EXPECT_EQ("libprotobuf", lines[i].className);
        // Only the start is compared, up to the bracket that follows the logged text; what stands
        // inside the bracket is left open.
        EXPECT_EQ(0u, lines[i].text.find(expected[i].starts));
    }

    ::testing::internal::CaptureStderr();
    GOOGLE_LOG(ERROR) << "after";
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStderr().find("after"));
    // Still four: the line logged after the route's end did not reach the root.
    EXPECT_EQ(4u, root->GetLines().size());
}

}  // namespace
