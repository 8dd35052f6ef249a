/*
 * Checks how adjustZoomLevel turns a resolution into a browser zoom level, using a windowless
 * browser from the CEF stub driver. The fixture brings up one browser per test; StartAt then sets
 * a known level and clears the recorded host calls and the log, so that what is checked afterwards
 * comes from the call under test. The tests compare the return value, the level the host reports
 * and the log lines. The host call record tells a level that was set from one that already
 * matched.
 */
#include "MorviaOverlay/state/ScaleResolution.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/browser/browser_framework.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

namespace driver = cefstub::testing;

// A windowless client with an empty view (never painted).
class PlainClient : public CefClient, public CefRenderHandler {
public:
    // The client is its own render handler, so the one object made in SetUp serves both interfaces
    // under a single reference count.
    CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
    void GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override {
        (void)browser;
        rect = CefRect(0, 0, 0, 0);
    }
    void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type, const RectList& dirtyRects,
                 const void* buffer, int width, int height) override {
        (void)browser, (void)type, (void)dirtyRects, (void)buffer, (void)width, (void)height;
    }

private:
    // Both CEF bases need AddRef and Release, and this supplies them once. The object made with
    // new in SetUp is freed when the last CefRefPtr to it goes.
    IMPLEMENT_REFCOUNTING(PlainClient);
};

// "×" and a no-break space, as the resolution lines carry them.
const std::string TIMES = "\xC3\x97\xC2\xA0";

class ZoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver::Reset();
        CefSettings settings;
        // Has to be set before CefInitialize, which takes the settings; the browser below is
        // created without a window.
        settings.windowless_rendering_enabled = 1;
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        CefWindowInfo info;
        info.SetAsWindowless(kNullWindowHandle);
        ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, new PlainClient, "about:blank", CefBrowserSettings(),
                                                  nullptr));
        // The driver must work through what is pending before the new browser is looked up in
        // Browsers(). A failed assertion here makes GoogleTest skip the test body, so the tests
        // can rely on m_browser.
        ASSERT_TRUE(driver::RunUntilIdle());
        ASSERT_EQ(1u, driver::Browsers().size());
        m_browser = driver::Browsers().front();
    }

    void TearDown() override {
        m_browser = nullptr;
        driver::Reset();
    }

    // Puts the browser at a level and forgets how it got there.
    void StartAt(double level) {
        // This call is recorded too, so the record is cleared after it; otherwise it would count
        // as a set made by adjustZoomLevel.
        m_browser->GetHost()->SetZoomLevel(level);
        driver::ClearHostCalls();
        m_log.Clear();
    }

    CefRefPtr<CefBrowser> m_browser;
    testsupport::LogCapture m_log;
};

// Takes the factors as text because the log rounds them to one decimal: 0.75 and 0.8 both show as
// 0.8, and 1.25 shows as 1.2. Only the level tells such steps apart.
std::string Factors(const char* width, const char* height) {
    return std::string("Debug: Potential scale factors by width ") + width + ", by height " + height + ".";
}

std::string Matches(const char* level) {
    return std::string("Info: The old zoom level matches the new zoom level, ") + level + ".";
}

std::string NewLevel(const char* level, int width, int height) {
    return std::string("Info: The new browser zoom level is ") + level + " for resolution " +
           std::to_string(width) + " w " + TIMES + std::to_string(height) + " h.";
}

// The smaller factor decides. For 800 x 1200 the width gives 0.75 and the height 1.5, so the scale
// is 0.75 and the level is ln 0.75 / ln 1.2, about -1.577883. The steps do not simply rise with
// the size: a width of 459 gives 1.0, 460 gives two thirds and 1024 is back at 1.0.
TEST_F(ZoomTest, LevelFollowsTheSmallerFactorOfBothTables) {
    // A level, not a factor: 1.2 to the power of -2.223901 is about 0.667.
    const double TWO_THIRDS = std::log(2.0 / 3.0) / std::log(1.2);
    struct Case {
        int width;
        int height;
        // Rows that expect level 0 but start elsewhere force a real change; starting from 0 they
        // would only log a match.
        double start;
        double level;  // 1.2^level is the scale
        std::vector<std::string> lines;
    } cases[] = {
        {1920, 1080, 0.0, 0.0, {Factors("1.0", "1.5"), Matches("0.000000")}},
        {1280, 720, 0.0, 0.0, {Factors("1.0", "1.0"), Matches("0.000000")}},
        {1280, 720, 2.0, 0.0, {Factors("1.0", "1.0"), NewLevel("0.000000", 1280, 720)}},
        {640, 480, 0.0, TWO_THIRDS, {Factors("0.7", "0.7"), NewLevel("-2.223901", 640, 480)}},
        {3840,
         2160,
         0.0,
         std::log(2.0) / std::log(1.2),
         {Factors("2.0", "2.5"), NewLevel("3.801784", 3840, 2160)}},
        {800,
         1200,
         0.0,
         std::log(0.75) / std::log(1.2),
         {Factors("0.8", "1.5"), NewLevel("-1.577883", 800, 1200)}},
        // Width steps at their edges (heights that leave the width to decide).
        {459, 1080, 1.0, 0.0, {Factors("1.0", "1.5"), NewLevel("0.000000", 459, 1080)}},
        {460, 1080, 0.0, TWO_THIRDS, {Factors("0.7", "1.5"), NewLevel("-2.223901", 460, 1080)}},
        {641,
         1080,
         0.0,
         std::log(0.75) / std::log(1.2),
         {Factors("0.8", "1.5"), NewLevel("-1.577883", 641, 1080)}},
        {930,
         1080,
         0.0,
         std::log(0.8) / std::log(1.2),
         {Factors("0.8", "1.5"), NewLevel("-1.223901", 930, 1080)}},
        // 931 to 940 lie between the tables' steps: they take 0.8.
        {935,
         1080,
         0.0,
         std::log(0.8) / std::log(1.2),
         {Factors("0.8", "1.5"), NewLevel("-1.223901", 935, 1080)}},
        {940,
         1080,
         0.0,
         std::log(0.8) / std::log(1.2),
         {Factors("0.8", "1.5"), NewLevel("-1.223901", 940, 1080)}},
        {941,
         1080,
         0.0,
         std::log(0.9) / std::log(1.2),
         {Factors("0.9", "1.5"), NewLevel("-0.577883", 941, 1080)}},
        {1023,
         1080,
         0.0,
         std::log(0.9) / std::log(1.2),
         {Factors("0.9", "1.5"), NewLevel("-0.577883", 1023, 1080)}},
        {1024, 1080, 0.0, 0.0, {Factors("1.0", "1.5"), Matches("0.000000")}},
        {2401,
         2160,
         0.0,
         std::log(1.25) / std::log(1.2),
         {Factors("1.2", "2.5"), NewLevel("1.223901", 2401, 2160)}},
        {2951,
         2160,
         0.0,
         std::log(1.5) / std::log(1.2),
         {Factors("1.5", "2.5"), NewLevel("2.223901", 2951, 2160)}},
        {5000,
         2160,
         0.0,
         std::log(2.0) / std::log(1.2),
         {Factors("2.0", "2.5"), NewLevel("3.801784", 5000, 2160)}},
        {5001,
         2160,
         0.0,
         std::log(2.5) / std::log(1.2),
         {Factors("2.5", "2.5"), NewLevel("5.025685", 5001, 2160)}},
        // Height steps at their edges (a width of 2.5).
        {6000, 349, 1.0, 0.0, {Factors("2.5", "1.0"), NewLevel("0.000000", 6000, 349)}},
        {6000, 350, 0.0, TWO_THIRDS, {Factors("2.5", "0.7"), NewLevel("-2.223901", 6000, 350)}},
        {6000,
         481,
         0.0,
         std::log(0.75) / std::log(1.2),
         {Factors("2.5", "0.8"), NewLevel("-1.577883", 6000, 481)}},
        {6000,
         501,
         0.0,
         std::log(0.8) / std::log(1.2),
         {Factors("2.5", "0.8"), NewLevel("-1.223901", 6000, 501)}},
        {6000, 601, 0.0, 0.0, {Factors("2.5", "1.0"), Matches("0.000000")}},
        {6000,
         1001,
         0.0,
         std::log(1.5) / std::log(1.2),
         {Factors("2.5", "1.5"), NewLevel("2.223901", 6000, 1001)}},
        {6000,
         1501,
         0.0,
         std::log(2.0) / std::log(1.2),
         {Factors("2.5", "2.0"), NewLevel("3.801784", 6000, 1501)}},
        {6000,
         2001,
         0.0,
         std::log(2.5) / std::log(1.2),
         {Factors("2.5", "2.5"), NewLevel("5.025685", 6000, 2001)}},
        // Nonsense sizes fall into the lowest steps.
        {0, 0, 0.0, 0.0, {Factors("1.0", "1.0"), Matches("0.000000")}},
        {-5, -5, 0.5, 0.0, {Factors("1.0", "1.0"), NewLevel("0.000000", -5, -5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        StartAt(c.start);
        EXPECT_TRUE(adjustZoomLevel(c.width, c.height, m_browser));
        // The level comes out of logarithms, so the last bits may differ from the expected value.
        EXPECT_NEAR(c.level, m_browser->GetHost()->GetZoomLevel(), 1e-12);
        EXPECT_EQ(c.lines, m_log.Texts());
        // Comparing doubles exactly works because the unchanged rows hold 0.0 on both sides. A
        // matching level must cause no set, a different one exactly one.
        const bool changed = c.start != c.level;
        EXPECT_EQ(changed ? 1u : 0u, driver::HostCalls(driver::HostCall::SetZoomLevel).size());
    }
}

TEST_F(ZoomTest, IneffectiveSetIsReportedAsFailure) {
    StartAt(0.0);
    // The stub now records a set but keeps the old level. SetZoomLevel returns nothing, so the
    // failure can only be noticed by reading the level back.
    driver::SetZoomChangesIgnored(true);
    EXPECT_FALSE(adjustZoomLevel(640, 480, m_browser));
    EXPECT_EQ(0.0, m_browser->GetHost()->GetZoomLevel());
    EXPECT_EQ(
        (std::vector<std::string>{Factors("0.7", "0.7"),
                                  "Error: Failed to set the browser zoom level from 0.000000 to -2.223901 "
                                  "for resolution 640 w " +
                                      TIMES + "480 h."}),
        m_log.Texts());
    const std::vector<driver::HostCall> sets = driver::HostCalls(driver::HostCall::SetZoomLevel);
    ASSERT_EQ(1u, sets.size());
    EXPECT_NEAR(std::log(2.0 / 3.0) / std::log(1.2), sets[0].zoomLevel, 1e-12);

    // A level that already matches needs no set, so it still succeeds.
    m_log.Clear();
    // Changes are still being ignored, so this success cannot come from a set that took effect.
    EXPECT_TRUE(adjustZoomLevel(1920, 1080, m_browser));
    EXPECT_EQ((std::vector<std::string>{Factors("1.0", "1.5"), Matches("0.000000")}), m_log.Texts());
}

TEST_F(ZoomTest, NoBrowserIsRefusedWithALogLine) {
    m_log.Clear();
    EXPECT_FALSE(adjustZoomLevel(1920, 1080, nullptr));
    ASSERT_EQ(1u, m_log.Texts().size());
    // Position 0 pins only the severity prefix; the wording of the message is left free.
    EXPECT_EQ(0u, m_log.Texts()[0].find("Error: ")) << m_log.Texts()[0];
    EXPECT_TRUE(driver::HostCalls().empty());
}

}  // namespace
