// The browser client's request and load hooks with the request register:
// token, language header and cookie, load status, 401 and retries.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "MorviaOverlay/JS/RequestRegister.h"
#include "MorviaOverlay/browser/client_handler.h"
#include "MorviaOverlay/browser/zubclient_osr_pipe.h"
#include "platform/browser/testing/driver.h"
#include "tests/MorviaOverlay/browser/BrowserTestSupport.h"

namespace {

namespace driver = cefstub::testing;
using browsertest::BrowserTest;
// A list of pairs, unlike a plain map, can hold the same header name twice and makes the order
// part of a comparison.
typedef std::vector<std::pair<std::string, std::string>> Headers;

// Keeps the map's own order: sorted by name, and values of the same name in the order they were
// inserted.
Headers AsList(const CefRequest::HeaderMap& map) {
    Headers list;
    for (const auto& header : map)
        list.emplace_back(header.first.ToString(), header.second.ToString());
    return list;
}

// HeaderMap is a multimap, so a name given twice, such as two Cookie headers, reaches the hooks
// twice.
CefRequest::HeaderMap AsMap(const Headers& list) {
    CefRequest::HeaderMap map;
    for (const auto& header : list)
        map.insert(std::make_pair(CefString(header.first), CefString(header.second)));
    return map;
}

// Opens a browser whose requests go through a register set up for morvia.test, and lets the tests
// play the token source. A test feeds tokens in with handleNewAccessToken, drives requests or
// frame loads, and then looks at the headers sent, the messages the app received or the log.
class RequestHooks : public BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        UseRequestRegister("morvia.test");
        // The callback only counts. No token arrives in answer to it, so a test decides when the
        // next one comes.
        requestRegister->onAccessTokenExpired = [this] { ++tokenRequests; };
        browser = OpenBrowser();
        ASSERT_TRUE(browser);
    }

    // Runs one request through the browser's hooks and returns the headers as they would go out.
    // With onSecondThread the hooks run on a thread other than the test's.
    driver::ResourceResult Request(const std::string& url, const Headers& headers = Headers(),
                                   bool onSecondThread = false) {
        driver::ResourceRequest request;
        request.url = url;
        request.headers = AsMap(headers);
        request.onSecondThread = onSecondThread;
        return driver::RunResourceRequest(browser, request);
    }

    // Loads a URL into the named frame and ends it with the given HTTP status, which is how tests
    // produce a 401.
    driver::NavigationResult LoadFrame(const std::string& frame, const std::string& url, int status) {
        driver::NavigateOptions options;
        options.frameName = frame;
        options.httpStatus = status;
        return driver::Navigate(browser, url, options);
    }

    CefRefPtr<CefBrowser> browser;
    int tokenRequests = 0;
};

// An existing zub_language value is replaced where it stands: "a=1; zub_language=de; b=2" keeps a
// and b around the new en-US. Otherwise the pair is appended after "; ", or stands alone if the
// cookie is empty or absent. Of two Cookie headers only the first survives, extended. The match on
// the name is case-sensitive, so a lower-case "cookie" passes through next to a new "Cookie".
TEST_F(RequestHooks, LanguageCookieIsMergedIntoTheCookieHeader) {
    requestRegister->handleNewAccessToken("tok");
    struct Case {
        const char* name;
        Headers given;
        Headers cookies;  // the Cookie-like headers that go out, in order
    } cases[] = {
        {"no cookie", {}, {{"Cookie", "zub_language=en-US"}}},
        {"empty cookie", {{"Cookie", ""}}, {{"Cookie", "zub_language=en-US"}}},
        {"in the middle",
         {{"Cookie", "a=1; zub_language=de; b=2"}},
         {{"Cookie", "a=1; zub_language=en-US; b=2"}}},
        {"at the end", {{"Cookie", "a=1; zub_language=de"}}, {{"Cookie", "a=1; zub_language=en-US"}}},
        {"other cookies only", {{"Cookie", "a=1"}}, {{"Cookie", "a=1; zub_language=en-US"}}},
        {"two Cookie headers",
         {{"Cookie", "a=1"}, {"Cookie", "b=2"}},
         {{"Cookie", "a=1; zub_language=en-US"}}},
        {"lower-case name", {{"cookie", "a=1"}}, {{"Cookie", "zub_language=en-US"}, {"cookie", "a=1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const driver::ResourceResult result = Request("https://www.morvia.test/api", c.given);
        ASSERT_TRUE(result.ran);
        EXPECT_EQ(RV_CONTINUE, result.result);
        Headers cookies;
        // Both spellings are collected, so a leftover or doubled header fails the comparison.
        // "Cookie" comes first because upper case sorts before lower case.
        for (const auto& header : AsList(result.sentHeaders)) {
            if (header.first == "Cookie" || header.first == "cookie")
                cookies.push_back(header);
        }
        EXPECT_EQ(c.cookies, cookies);
        EXPECT_EQ(1u, result.sentHeaders.count("Authorization"));
        EXPECT_EQ(1u, result.sentHeaders.count("X-Zub-Lc"));
    }
}

// Approval needs https or wss and a host that is morvia.test or ends in ".morvia.test". The
// refused URLs carry the name elsewhere: after a hyphen without the dot, in the path, in the
// query, or as the user name in front of the real host evil.test.
TEST_F(RequestHooks, TokenAndLanguageGoOnlyToTheSitesSecureUrls) {
    requestRegister->handleNewAccessToken("secret-token");
    const Headers given = {{"Accept", "*/*"}, {"Authorization", "Basic old"}};
    struct Case {
        const char* url;
        bool approved;
    } cases[] = {
        {"https://morvia.test/", true},
        {"https://api.morvia.test/v1/me", true},
        {"wss://push.morvia.test/socket", true},
        {"http://morvia.test/", false},
        {"https://evil-morvia.test/", false},
        {"https://evil.test/morvia.test/", false},
        {"https://evil.test/?next=https://morvia.test/", false},
        {"https://morvia.test:x@evil.test/", false},
        {"file:///opt/index.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const driver::ResourceResult result = Request(c.url, given);
        ASSERT_TRUE(result.ran);
        if (!c.approved) {
            // Whole lists are compared, so a refused request must leave exactly as it came,
            // without token, cookie or language header.
            EXPECT_EQ(given, AsList(result.sentHeaders));
            continue;
        }
        // The request's own Authorization value stays, and the Bearer value follows it because
        // equal names keep their insertion order.
        EXPECT_EQ((Headers{{"Accept", "*/*"},
                           {"Authorization", "Basic old"},
                           {"Authorization", "Bearer secret-token"},
                           {"Cookie", "zub_language=en-US"},
                           {"X-Zub-Lc", "en-US"}}),
                  AsList(result.sentHeaders));
    }
}

// No token is handed over here. The request is neither held back nor sent without the header: it
// carries "Bearer " with nothing after the space, and the log names the URL.
TEST_F(RequestHooks, ApprovedRequestBeforeAnyTokenGoesWithAnEmptyBearer) {
    const driver::ResourceResult result = Request("https://morvia.test/early");
    ASSERT_TRUE(result.ran);
    const auto auth = result.sentHeaders.find("Authorization");
    ASSERT_NE(result.sentHeaders.end(), auth);
    EXPECT_EQ("Bearer ", auth->second.ToString());
    EXPECT_TRUE(
        log.Has("Error", "Empty access token while sending authorized request: https://morvia.test/early"));
}

TEST_F(RequestHooks, LoadStartAndEndAreReportedForEveryFrameAndSetTheZoom) {
    gameBufferWidth = 3840;
    gameBufferHeight = 2160;
    // Drops the host calls made so far, so that the single SetZoomLevel expected below can only
    // come from this load.
    driver::ClearHostCalls();
    ASSERT_FALSE(LoadFrame("news", "https://www.morvia.test/news", 200).cancelled);
    // The messages are looked at only after the queued work has run.
    ASSERT_TRUE(RunUntilIdle());

    const auto status = app->Messages("CefUrlLoadStatus");
    ASSERT_EQ(2u, status.size());
    EXPECT_NE(std::string::npos, status[0].argument.find("LoadStart"));
    EXPECT_NE(std::string::npos, status[1].argument.find("LoadEnd"));
    for (const auto& message : status) {
        EXPECT_NE(std::string::npos, message.argument.find("https://www.morvia.test/news"));
        EXPECT_NE(std::string::npos, message.argument.find("news"));
    }
    EXPECT_NE(std::string::npos, status[1].argument.find("200"));

    const auto zoom = driver::HostCalls(driver::HostCall::SetZoomLevel);
    ASSERT_EQ(1u, zoom.size());  // a sub-frame's load end sets it too
    // Each zoom level scales the page by 1.2, and 1.2 to the power 3.8018 is 2, so a 3840 x 2160
    // game shows pages at double size.
    EXPECT_NEAR(3.8018, zoom[0].zoomLevel, 1e-4);
}

// Each 401 asks for a token and remembers the page; the page with status 200 does neither. The
// next token releases every remembered page once as an UrlLoadRetryRequest and empties the list.
TEST_F(RequestHooks, Refused401PagesAreReloadedOncePerNewToken) {
    requestRegister->handleNewAccessToken("t1");
    ASSERT_FALSE(LoadFrame("a", "https://www.morvia.test/a", 401).cancelled);
    ASSERT_FALSE(LoadFrame("b", "https://www.morvia.test/b", 401).cancelled);
    ASSERT_FALSE(LoadFrame("c", "https://www.morvia.test/c", 200).cancelled);
    EXPECT_EQ(2, tokenRequests);
    ASSERT_TRUE(RunUntilIdle());
    // The token that was refused must not trigger a retry; only a new one does.
    EXPECT_TRUE(app->Messages("UrlLoadRetryRequest").empty());

    requestRegister->handleNewAccessToken("t2");
    ASSERT_TRUE(RunUntilIdle());
    const auto retries = app->Messages("UrlLoadRetryRequest");
    ASSERT_EQ(2u, retries.size());
    std::vector<std::string> named;
    for (const auto& retry : retries) {
        const bool a = retry.argument.find("https://www.morvia.test/a") != std::string::npos;
        const bool b = retry.argument.find("https://www.morvia.test/b") != std::string::npos;
        // Exactly one of the two URLs must be in each message, which rules out a retry that names
        // both or neither.
        EXPECT_NE(a, b) << retry.argument;
        named.push_back(a ? "a" : "b");
    }
    // Sorting keeps the test independent of the order in which the pages are retried.
    std::sort(named.begin(), named.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), named);

    // The reloads carry the new token; another token asks for nothing more.
    const driver::ResourceResult reload = Request("https://www.morvia.test/a");
    EXPECT_EQ("Bearer t2", reload.sentHeaders.find("Authorization")->second.ToString());
    requestRegister->handleNewAccessToken("t3");
    ASSERT_TRUE(RunUntilIdle());
    // The messages were not cleared, so the count stays at the two from t2 if t3 causes no further
    // retry.
    EXPECT_EQ(2u, app->Messages("UrlLoadRetryRequest").size());
}

// The hooks see the redirect and tie the frame to the URL first asked for. Status and retry must
// then name /start, although the frame itself stands at /landing.
TEST_F(RequestHooks, RedirectedLoadIsReportedAndRetriedUnderItsFirstUrl) {
    requestRegister->handleNewAccessToken("t1");
    // The frame ends up at the redirect's target.
    ASSERT_FALSE(LoadFrame("f", "https://www.morvia.test/landing", 200).cancelled);
    driver::ResourceRequest request;
    request.url = "https://www.morvia.test/start";
    request.redirectTo = "https://www.morvia.test/landing";
    request.frameName = "f";
    ASSERT_TRUE(driver::RunResourceRequest(browser, request).ran);
    ASSERT_TRUE(RunUntilIdle());
    // Removes the status messages of the first load, so that exactly one is left to check below.
    app->Clear();

    // Calls the load hook directly because a navigation would start a new load. The frame's own
    // URL is /landing, so /start can only come from the recorded redirect.
    client->OnLoadEnd(browser, browser->GetFrame("f"), 401);
    ASSERT_TRUE(RunUntilIdle());
    const auto status = app->Messages("CefUrlLoadStatus");
    ASSERT_EQ(1u, status.size());
    EXPECT_NE(std::string::npos, status[0].argument.find("https://www.morvia.test/start"));
    EXPECT_EQ(std::string::npos, status[0].argument.find("landing"));

    requestRegister->handleNewAccessToken("t2");
    ASSERT_TRUE(RunUntilIdle());
    const auto retries = app->Messages("UrlLoadRetryRequest");
    ASSERT_EQ(1u, retries.size());
    EXPECT_NE(std::string::npos, retries[0].argument.find("https://www.morvia.test/start"));
}

// Four frame loads run, and one of them may leave an OnLoadError line. An aborted load and an
// unknown scheme on a spotify: link count as expected, and the first spotify: load has no error at
// all.
TEST_F(RequestHooks, OnlyUnexpectedLoadErrorsAreLogged) {
    driver::NavigateOptions aborted;
    aborted.frameName = "x";
    aborted.errorCode = ERR_ABORTED;
    aborted.errorText = "aborted";
    driver::Navigate(browser, "https://www.morvia.test/x", aborted);

    driver::NavigateOptions music;
    music.frameName = "music";
    driver::Navigate(browser, "spotify:album:1", music);
    driver::NavigateOptions unknownScheme;
    unknownScheme.frameName = "music";
    unknownScheme.errorCode = ERR_UNKNOWN_URL_SCHEME;
    unknownScheme.errorText = "unknown scheme";
    driver::Navigate(browser, "spotify:track:9", unknownScheme);

    driver::NavigateOptions refused;
    refused.frameName = "y";
    refused.errorCode = ERR_CONNECTION_REFUSED;
    // The percent signs must reach the log unchanged, which shows that the text is not used as a
    // format string.
    refused.errorText = "net::ERR_CONNECTION_REFUSED %s%n";
    driver::Navigate(browser, "https://down.example.test/", refused);

    std::vector<std::string> errors;
    for (const std::string& line : log.Texts()) {
        if (line.find("OnLoadError") != std::string::npos)
            errors.push_back(line);
    }
    EXPECT_EQ(
        (std::vector<std::string>{"Error: OnLoadError (http status: -102, error: net::ERR_CONNECTION_REFUSED "
                                  "%s%n) for url: https://down.example.test/"}),
        errors);
}

// One thread keeps replacing the token with t0 to t6 while the hooks of 200 requests run on
// another. Odd requests go to the site and even ones elsewhere, so 100 must be approved and each
// must carry one whole token.
TEST_F(RequestHooks, HooksOnASecondThreadWhileTokensArrive) {
    constexpr int kRequests = 200;
    std::atomic<bool> done{false};
    requestRegister->handleNewAccessToken("t0");  // every approved request has one
    std::thread tokens([&] {
        for (int i = 0; !done; ++i)
            requestRegister->handleNewAccessToken("t" + std::to_string(i % 7));
    });
    int approved = 0;
    for (int i = 0; i < kRequests; ++i) {
        const std::string url =
            (i % 2 ? "https://api.morvia.test/r" : "https://other.test/r") + std::to_string(i);
        const driver::ResourceResult result = Request(url, {{"Cookie", "a=1"}}, true);
        ASSERT_TRUE(result.ran) << url;
        const auto auth = result.sentHeaders.find("Authorization");
        if (i % 2) {
            ++approved;
            ASSERT_NE(result.sentHeaders.end(), auth) << url;
            // A result of 0 from rfind at position 0 means "starts with". The rest of the token
            // stays open, as it may change at any moment.
            EXPECT_EQ(0u, auth->second.ToString().rfind("Bearer t", 0)) << auth->second.ToString();
            EXPECT_EQ("a=1; zub_language=en-US", result.sentHeaders.find("Cookie")->second.ToString());
        } else {
            EXPECT_EQ(result.sentHeaders.end(), auth) << url;
        }
    }
    // The token loop ends only on this flag, so it must be set before the join, which would
    // otherwise wait forever.
    done = true;
    tokens.join();
    EXPECT_EQ(kRequests / 2, approved);
}

}  // namespace
