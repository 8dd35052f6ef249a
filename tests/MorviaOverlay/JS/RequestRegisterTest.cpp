/*
 * Checks the register that decides which page requests carry the access token and follows them to
 * the end of their load. An approved request is recorded under its URL, a redirect moves the
 * record to the new URL while keeping the first one, and the final status removes it. A 401 puts
 * the first URL and its frame in a waiting list and may ask for a new token; handing in that token
 * triggers the retries. The tests drive these hooks directly and record what the two callbacks
 * receive.
 */
#include "MorviaOverlay/JS/RequestRegister.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

#include "common/platform/platform_osx_seams.h"

namespace {

using testsupport::LogCapture;

using javascript::RequestRegister;

const char* const DOMAIN_NAME = "morvia.example";
const char* const TOKEN = "secret-token-1";

// One call of the retry callback. The comparison lets whole lists be checked at once, and the
// stream operator below makes failures readable.
struct Retry {
    std::string url;
    std::string frame;
    bool operator==(const Retry& other) const { return url == other.url && frame == other.frame; }
};

std::ostream& operator<<(std::ostream& out, const Retry& retry) {
    return out << retry.url << " in " << retry.frame;
}

class RequestRegisterTest : public ::testing::Test {
protected:
    // Both callbacks only record, so by default a refresh request does not bring a new token; a
    // test hands one in when it wants the retries to run.
    RequestRegisterTest() : reg(DOMAIN_NAME) {
        reg.onAccessTokenExpired = [this] { ++expired; };
        reg.onRetry = [this](const std::string& url, const std::string& frame) {
            retries.push_back({url, frame});
        };
    }

    // A load that starts, then ends with the status; returns the first URL.
    std::string Load(const std::string& url, const std::string& frame, int status) {
        // Approval is part of the helper: a URL off the domain would fail here and not later at
        // the status.
        std::string token;
        EXPECT_TRUE(reg.handleSendRequest(url, token)) << url;
        std::string first = url;
        reg.handleRequestStatus(url, frame, first, status);
        return first;
    }

    // Empties the list as it returns it, so each check sees just the retries since the previous
    // one.
    std::vector<Retry> TakeRetries() { return std::exchange(retries, {}); }

    // Must stay above the register, whose constructor writes a log line that one of the tests
    // counts.
    LogCapture log;
    RequestRegister reg;
    int expired = 0;
    std::vector<Retry> retries;
};

TEST_F(RequestRegisterTest, TokenGoesOnlyToSecureUrlsOnTheDomain) {
    struct Case {
        const char* url;
        bool token;
    };
    // The host decides, not the text of the URL. It is compared without regard to case, after user
    // info and port are set aside, and must be the domain itself or end in a dot and the domain:
    // evilmorvia.example lacks the dot. The domain in a path, query, fragment or user name does
    // not count. Schemes other than https and wss are refused even on the right host.
    const Case cases[] = {
        {"https://morvia.example/", true},
        {"https://morvia.example", true},
        {"https://morvia.example?q=1", true},
        {"https://morvia.example#top", true},
        {"https://www.morvia.example/path?q=1", true},
        {"https://a.b.morvia.example/", true},
        {"HTTPS://WWW.Morvia.EXAMPLE/x", true},
        {"wss://live.morvia.example/socket", true},
        {"https://morvia.example:8443/x", true},
        {"https://user:pw@www.morvia.example/x", true},
        {"http://morvia.example/", false},
        {"ws://morvia.example/", false},
        {"ftp://morvia.example/", false},
        {"file:///morvia.example/", false},
        {"javascript:https://morvia.example/", false},
        {"https://evil-morvia.example/", false},
        {"https://evilmorvia.example/", false},
        {"https://morvia.example.evil.example/", false},
        {"https://morvia.examplex/", false},
        {"https://evil.example/morvia.example", false},
        {"https://evil.example/?next=https://morvia.example/", false},
        {"https://evil.example#morvia.example", false},
        {"https://morvia.example:x@evil.example/", false},
        {"https://morvia.example@evil.example/", false},
        {"https://evil.example\\@morvia.example/", false},
        {"https://.morvia.example/", false},
        {"https:///morvia.example", false},
        {"https://", false},
        {"morvia.example/path", false},
        {"", false},
    };
    reg.handleNewAccessToken(TOKEN);
    for (const Case& c : cases) {
        // A preset value shows that a refusal leaves the output alone and does not merely empty
        // it.
        std::string token = "untouched";
        EXPECT_EQ(reg.handleSendRequest(c.url, token), c.token) << c.url;
        EXPECT_EQ(token, c.token ? TOKEN : "untouched") << c.url;
        // Only approved URLs are followed to the end of their load.
        std::string first;
        // A refused URL was not recorded, so even a 200 for it returns false.
        EXPECT_EQ(reg.handleRequestStatus(c.url, "f", first, 200), c.token) << c.url;
    }
    EXPECT_EQ(log.CountContaining(
                  "Found https://www.morvia.example/path?q=1 url request; adding Authentication header"),
              1);
    EXPECT_EQ(log.CountContaining("Creating RequestRegister for morvia.example"), 1);
    // The token itself must not reach the log, although approvals are logged with their URL.
    EXPECT_EQ(log.CountContaining(TOKEN), 0);
}

TEST_F(RequestRegisterTest, HostWithOtherCharactersGetsNoToken) {
    using namespace std::string_literals;
    // The s suffix keeps the full length of each literal; as a plain C string the host with the
    // null would end after its first letter.
    const std::string hosts[] = {
        "a b.morvia.example"s,  "a\tb.morvia.example"s, "a\nb.morvia.example"s,
        "a\0b.morvia.example"s, "a;b.morvia.example"s,  "a_b.morvia.example"s,
        "morvia.example\r"s,    " morvia.example"s,     "a%2e.morvia.example"s,
    };
    reg.handleNewAccessToken(TOKEN);
    for (const std::string& host : hosts) {
        std::string token = "untouched";
        EXPECT_FALSE(reg.handleSendRequest("https://" + host + "/x", token)) << host;
        EXPECT_EQ(token, "untouched") << host;
    }
    std::string token;
    // Letters of both cases, digits and hyphens remain allowed in the labels.
    EXPECT_TRUE(reg.handleSendRequest("https://a-1.B2.morvia.example/x", token));
}

TEST_F(RequestRegisterTest, EmptyDomainMatchesNothing) {
    RequestRegister empty("");
    std::string token = "untouched";
    EXPECT_FALSE(empty.handleSendRequest("https://morvia.example/", token));
    // The host is empty here and would equal the empty domain in a bare comparison, so the empty
    // domain needs its own refusal.
    EXPECT_FALSE(empty.handleSendRequest("https:///", token));
    EXPECT_EQ(token, "untouched");
    // Adding the request directly does not help either: its load is still not followed.
    empty.addRequest("https://other.example/");
    std::string first;
    EXPECT_FALSE(empty.handleRequestStatus("https://other.example/", "f", first, 200));
}

TEST_F(RequestRegisterTest, BeforeAnyTokenAnApprovedRequestGetsAnEmptyOne) {
    std::string token = "untouched";
    // Approval depends on the URL alone. The caller gets true with an empty token and has to be
    // ready for that.
    EXPECT_TRUE(reg.handleSendRequest("https://morvia.example/a", token));
    EXPECT_EQ(token, "");
    reg.handleNewAccessToken("t2");
    EXPECT_TRUE(reg.handleSendRequest("https://morvia.example/a", token));
    EXPECT_EQ(token, "t2");
}

TEST_F(RequestRegisterTest, EndOfLoadDropsTheRecord) {
    struct Case {
        int status;
        bool result;
        const char* line;
    };
    const Case cases[] = {
        {200, true, nullptr},
        {404, false, "Got 404 status for request https://morvia.example/p; ignoring"},
        {500, false, "Got 500 status for request https://morvia.example/p; ignoring"},
        {0, false, "Got 0 status for request https://morvia.example/p; ignoring"},
    };
    for (const Case& c : cases) {
        std::string token;
        ASSERT_TRUE(reg.handleSendRequest("https://morvia.example/p", token));
        std::string first = "unset";
        EXPECT_EQ(reg.handleRequestStatus("https://morvia.example/p", "f", first, c.status), c.result);
        // The first URL is filled in for failed loads too, since it depends on the record and not
        // on the status.
        EXPECT_EQ(first, "https://morvia.example/p");
        if (c.line) {
            EXPECT_EQ(log.CountContaining(c.line), 1);
        }

        first = "unset";
        // The record went with the first call, so a repeated end of load is unknown: it returns
        // false and leaves the output as it was.
        EXPECT_FALSE(reg.handleRequestStatus("https://morvia.example/p", "f", first, c.status));
        EXPECT_EQ(first, "unset");
    }
    // None of these statuses asks for a token or leaves a page waiting; that is reserved for 401.
    EXPECT_EQ(expired, 0);
    reg.handleNewAccessToken(TOKEN);
    EXPECT_TRUE(retries.empty());
}

TEST_F(RequestRegisterTest, RefusedPageIsRetriedOnceWithTheNextToken) {
    const std::string page = "https://www.morvia.example/profile";
    Load(page, "frameA", 401);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(log.CountContaining("Got 401 status for request " + page + "; refreshing access token"), 1);

    // Refused again before a new token: still one retry, in the later frame.
    Load(page, "frameB", 401);
    // Each refusal before a retry asks for a token again, although the page waits only once.
    EXPECT_EQ(expired, 2);

    reg.handleNewAccessToken("t2");
    EXPECT_EQ(TakeRetries(), (std::vector<Retry>{{page, "frameB"}}));
    // The t2 retry used up the waiting entry. With no further refusal, t3 has nothing to retry.
    reg.handleNewAccessToken("t3");
    EXPECT_TRUE(TakeRetries().empty());
}

TEST_F(RequestRegisterTest, PageThatKeepsRefusingIsRetriedOncePerToken) {
    const std::string page = "https://www.morvia.example/locked";
    Load(page, "main", 401);
    ASSERT_EQ(expired, 1);
    // Without the limit tested here, a page that refuses every token would loop through refusal,
    // refresh and retry without end. The new tokens come from the test, not from a refresh
    // request, so expired stays at 1.
    for (int token = 2; token < 6; ++token) {
        reg.handleNewAccessToken("t" + std::to_string(token));
        EXPECT_EQ(TakeRetries(), (std::vector<Retry>{{page, "main"}})) << token;
        // The retried load is refused again: no new refresh, no retry until
        // the next token.
        Load(page, "main", 401);
        Load(page, "main", 401);
        EXPECT_EQ(expired, 1) << token;
    }
    // Tokens t2 to t5 are each followed by two refused loads: 4 * 2 = 8 lines.
    EXPECT_EQ(log.CountContaining("Got 401 status for request " + page +
                                  " again after its retry; waiting for the next access token"),
              8);

    // Once the page loads, a later refusal asks for a token again.
    reg.handleNewAccessToken("t6");
    EXPECT_EQ(TakeRetries().size(), 1u);
    // The successful load clears the memory of the earlier retry, so the next 401 is treated as a
    // first refusal and expired goes from 1 to 2.
    Load(page, "main", 200);
    Load(page, "main", 401);
    EXPECT_EQ(expired, 2);
}

TEST_F(RequestRegisterTest, EachRefusedPageIsRetriedInItsFrame) {
    Load("https://morvia.example/a", "one", 401);
    Load("https://shop.morvia.example/b", "two", 401);
    reg.handleNewAccessToken(TOKEN);
    std::vector<Retry> got = TakeRetries();
    ASSERT_EQ(got.size(), 2u);
    // The order of the retries is not promised, so the pair is sorted before it is compared.
    if (got[0].url != "https://morvia.example/a")
        std::swap(got[0], got[1]);
    EXPECT_EQ(got, (std::vector<Retry>{{"https://morvia.example/a", "one"},
                                       {"https://shop.morvia.example/b", "two"}}));
}

TEST_F(RequestRegisterTest, RefusedPagesWithoutRetryCallbackAreForgotten) {
    reg.onRetry = nullptr;
    reg.onAccessTokenExpired = nullptr;
    Load("https://morvia.example/a", "one", 401);
    // With no retry callback set, this token still clears the waiting list. Otherwise the callback
    // installed below would receive the old page when t3 arrives.
    reg.handleNewAccessToken("t2");
    reg.onRetry = [this](const std::string& url, const std::string& frame) {
        retries.push_back({url, frame});
    };
    reg.handleNewAccessToken("t3");
    EXPECT_TRUE(retries.empty());
}

TEST_F(RequestRegisterTest, RedirectKeepsTheFirstUrl) {
    const std::string first = "https://login.morvia.example/start";
    std::string token;
    ASSERT_TRUE(reg.handleSendRequest(first, token));
    EXPECT_TRUE(reg.redirectRequest(first, "https://sso.other.example/step"));
    EXPECT_EQ(log.CountContaining("Redirecting request " + first + " to https://sso.other.example/step"), 1);
    // The target on another host is followed but gets no token.
    token = "untouched";
    // A refused request must not remove the record that the redirect placed under this URL, or the
    // next redirect would not find it.
    EXPECT_FALSE(reg.handleSendRequest("https://sso.other.example/step", token));
    EXPECT_EQ(token, "untouched");
    EXPECT_TRUE(reg.redirectRequest("https://sso.other.example/step", "https://third.example/end"));
    // The record has already moved on to third.example, so a second redirect from the same URL
    // finds nothing.
    EXPECT_FALSE(reg.redirectRequest("https://sso.other.example/step", "https://x.example/"));

    // Preset to the final URL, so the later check proves that it was replaced by the start of the
    // chain.
    std::string firstUrl = "https://third.example/end";
    EXPECT_FALSE(reg.handleRequestStatus(first, "f", firstUrl, 200));
    EXPECT_FALSE(reg.handleRequestStatus("https://third.example/end", "frame", firstUrl, 401));
    EXPECT_EQ(firstUrl, first);
    EXPECT_EQ(expired, 1);
    reg.handleNewAccessToken(TOKEN);
    // The retry goes to the first URL, although the 401 came from the last one, so the whole
    // redirect chain is run again.
    EXPECT_EQ(TakeRetries(), (std::vector<Retry>{{first, "frame"}}));
}

TEST_F(RequestRegisterTest, RedirectOfAnUnknownUrlChangesNothing) {
    // Returning false is not enough; the target must not be recorded either, which the 401 below
    // confirms by asking for no token.
    EXPECT_FALSE(reg.redirectRequest("https://morvia.example/never", "https://morvia.example/x"));
    std::string first;
    EXPECT_FALSE(reg.handleRequestStatus("https://morvia.example/x", "f", first, 401));
    EXPECT_EQ(expired, 0);
}

TEST_F(RequestRegisterTest, CallbacksMayUseTheRegister) {
    // Everything happens inside the one Load call: the 401 asks for a token, the new token starts
    // the retry, and the retry sends a request. The page must therefore be waiting before this
    // callback runs, and the token stored before the retries. A plain mutex held across either
    // callback would hang here.
    reg.onAccessTokenExpired = [this] {
        ++expired;
        reg.handleNewAccessToken("fresh");
    };
    std::string tokenSeen;
    reg.onRetry = [&](const std::string& url, const std::string& frame) {
        retries.push_back({url, frame});
        EXPECT_TRUE(reg.handleSendRequest(url, tokenSeen));
    };
    Load("https://morvia.example/a", "f", 401);
    EXPECT_EQ(expired, 1);
    EXPECT_EQ(TakeRetries(), (std::vector<Retry>{{"https://morvia.example/a", "f"}}));
    EXPECT_EQ(tokenSeen, "fresh");
}

TEST_F(RequestRegisterTest, RegisteredRequestsAreBounded) {
    auto url = [](std::size_t i) { return "https://cdn.morvia.example/r" + std::to_string(i); };
    std::string token;
    // Runs from 0 to 4097, which makes 4098 requests for 4096 places, so url(0) and url(1) are
    // dropped. The log line naming url(0) appears once.
    for (std::size_t i = 0; i <= RequestRegister::MAX_REGISTERED_REQUESTS + 1; ++i)
        ASSERT_TRUE(reg.handleSendRequest(url(i), token));
    EXPECT_EQ(log.CountContaining(
                  "Request register full: max=4096; dropping the oldest requests, first url=" + url(0)),
              1);

    std::string first;
    EXPECT_FALSE(reg.handleRequestStatus(url(0), "f", first, 200));
    EXPECT_FALSE(reg.handleRequestStatus(url(1), "f", first, 200));
    EXPECT_TRUE(reg.handleRequestStatus(url(2), "f", first, 200));
    EXPECT_TRUE(reg.handleRequestStatus(url(RequestRegister::MAX_REGISTERED_REQUESTS + 1), "f", first, 200));

    // A request sent again counts as new: it is not the next to go.
    ASSERT_TRUE(reg.handleSendRequest(url(3), token));
    ASSERT_TRUE(reg.handleSendRequest("https://cdn.morvia.example/n1", token));
    ASSERT_TRUE(reg.handleSendRequest("https://cdn.morvia.example/n2", token));
    ASSERT_TRUE(reg.handleSendRequest("https://cdn.morvia.example/n3", token));
    EXPECT_TRUE(reg.handleRequestStatus(url(3), "f", first, 200));
    EXPECT_FALSE(reg.handleRequestStatus(url(4), "f", first, 200));
}

TEST_F(RequestRegisterTest, RefusedPagesAreBounded) {
    const std::size_t max = RequestRegister::MAX_REFUSED_REQUESTS;
    // One page more than fits: p0 to p1023 wait, and p1024 is logged and not retried. It still
    // asks for a token, hence 1025 expirations but 1024 retries.
    for (std::size_t i = 0; i <= max; ++i)
        Load("https://morvia.example/p" + std::to_string(i), "f", 401);
    EXPECT_EQ(expired, static_cast<int>(max + 1));
    EXPECT_EQ(log.CountContaining("Too many requests waiting for an access token: max=1024; not retrying url="
                                  "https://morvia.example/p1024"),
              1);
    reg.handleNewAccessToken(TOKEN);
    EXPECT_EQ(TakeRetries().size(), max);
}

// Request hooks on a second thread while the main thread hands out tokens
// and ends loads; run under the sanitizer build as well.
TEST_F(RequestRegisterTest, HooksOnAnotherThreadWhileTokensArrive) {
    const int tokens = 200;
    // Forty pages shared by both threads keep them working on the same records.
    auto page = [](int i) { return "https://www.morvia.example/page" + std::to_string(i % 40); };

    std::mutex retryLock;
    std::vector<Retry> seen;
    reg.onRetry = [&](const std::string& url, const std::string& frame) {
        std::lock_guard<std::mutex> guard(retryLock);
        seen.push_back({url, frame});
    };

    std::atomic<bool> stop{false};
    std::promise<void> started;
    // The future is declared after everything the thread refers to, so it is destroyed first, and
    // its destructor waits for the thread. An early return from a failed assertion therefore
    // cannot leave the thread using dead locals.
    auto hooks = std::async(std::launch::async, [&] {
        int last = 0;
        // The upper bound ends the loop even if stop is not set.
        for (int i = 0; !stop && i < 10000000; ++i) {
            std::string token;
            if (!reg.handleSendRequest(page(i), token))
                return std::string("not approved: ") + page(i);
            // Drops the leading t, so "t12" becomes 12; before the first token the text is empty
            // and counts as 0. Tokens are handed out in rising order, so a smaller number would
            // mean a stale one was returned.
            const int number = token.empty() ? 0 : std::stoi(token.substr(1));
            if (number < last)
                return "token went back: " + token;
            last = number;
            reg.redirectRequest(page(i), page(i) + "/next");
            if (i == 0)
                started.set_value();
        }
        return std::string();
    });
    // Waits for one full pass of the hooks, so the two threads really overlap.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    for (int t = 1; t <= tokens; ++t) {
        reg.handleNewAccessToken("t" + std::to_string(t));
        for (int i = 0; i < 40; ++i) {
            std::string first;
            // Results are ignored, as the record may or may not exist at this moment. Odd tokens
            // end the loads with a 401, which fills the waiting list for the next token, and even
            // ones with a 200.
            reg.handleRequestStatus(page(i) + "/next", "frame", first, t % 2 ? 401 : 200);
        }
    }
    stop = true;

    ASSERT_EQ(hooks.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(hooks.get(), "");
    // Every retry names a first URL, never a redirect target.
    for (const Retry& retry : seen) {
        EXPECT_EQ(retry.url.find("/next"), std::string::npos) << retry;
        EXPECT_EQ(retry.frame, "frame");
    }
}

}  // namespace
