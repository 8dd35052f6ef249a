/*
 * Checks that URL text is split into protocol, endpoint, resource and query parameters, and that
 * printing joins them again in one normal form. Parse decodes the resource and parameters and
 * reports failure by its result; ToString encodes them again and leaves out a port that the scheme
 * implies. Fixed texts come first, then setters, parameters and ordering, and last random texts,
 * where printing and parsing back must give an equal URL.
 */
#include "ZubUtils/url/Url.h"

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zub {
namespace {

// "name=value" pairs in map order, joined by ",".
std::string Params(const Url& url) {
    std::string out;
    for (const auto& p : url.GetQueryParameters()) {
        if (!out.empty())
            out += ",";
        out += p.first + "=" + p.second;
    }
    return out;
}

// One text, the decoded parts expected from it, and its printed form, which can differ from the
// input: a fragment is gone and an omitted path becomes "/".
struct ParseCase {
    const char* text;
    Url::Protocol protocol;
    bool secure;
    const char* host;
    unsigned short port;
    const char* resource;
    const char* params;
    const char* printed;
};

TEST(UrlTest, ParseAndPrint) {
    const Url::Protocol none = Url::PROTOCOL_NONE;
    const Url::Protocol http = Url::PROTOCOL_HTTP;
    const Url::Protocol ws = Url::PROTOCOL_WS;
    const ParseCase cases[] = {
        {"https://h/a%20b?x=1&y=2#top", http, true, "h", 443, "/a b", "x=1,y=2", "https://h/a%20b?x=1&y=2"},
        {"wss://h:8080", ws, true, "h", 8080, "/", "", "wss://h:8080/"},
        {"ws://h/chat", ws, false, "h", 80, "/chat", "", "ws://h/chat"},
        {"http://", http, false, "", 80, "/", "", "http:///"},
        {"h:80/p", none, false, "h", 80, "/p", "", "h:80/p"},
        {"ab", none, false, "ab", 80, "/", "", "ab:80/"},
        {"http://h:0/", http, false, "h", 0, "/", "", "http://h:0/"},
        {"http://h:+8/", http, false, "h", 8, "/", "", "http://h:8/"},
        {"https://h:80/", http, true, "h", 80, "/", "", "https://h:80/"},
        {"http://h:443/", http, false, "h", 443, "/", "", "http://h:443/"},
        {"https://h:443/x", http, true, "h", 443, "/x", "", "https://h/x"},
        {"http://h?a=/b", http, false, "h", 80, "/", "a=/b", "http://h/?a=%2Fb"},
        {"http://h/p#f?x", http, false, "h", 80, "/p", "", "http://h/p"},
        {"http://h#f", http, false, "h", 80, "/", "", "http://h/"},
        {"http://h/a+b", http, false, "h", 80, "/a b", "", "http://h/a%20b"},
        {"http://h/%C3%a4/%3F", http, false, "h", 80, "/\xC3\xA4/?", "", "http://h/%C3%A4/%3F"},
        {"http://h/?b=2&a=1&a=0&&c", http, false, "h", 80, "/", "a=1,a=0,b=2,c=", "http://h/?a=1&a=0&b=2&c"},
        {"http://h/?x=a+b%20c& y=%2F ", http, false, "h", 80, "/", "x=a b c,y=/", "http://h/?x=a+b+c&y=%2F"},
        {"http://h/?n=%zz&%zz=v", http, false, "h", 80, "/", "%zz=v,n=%zz", "http://h/?%25zz=v&n=%25zz"},
        {"http://h/?=v&k=", http, false, "h", 80, "/", "=v,k=", "http://h/?=v&k"},
        {"http://h/?", http, false, "h", 80, "/", "", "http://h/"},
        // The host is kept as written.
        {"http://user@Host.Example:81/", http, false, "user@Host.Example", 81, "/", "",
         "http://user@Host.Example:81/"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        Url url;
        ASSERT_TRUE(Url::Parse(c.text, url));
        EXPECT_EQ(url.GetProtocol(), c.protocol);
        EXPECT_EQ(url.GetEndpoint().IsSsl(), c.secure);
        EXPECT_EQ(url.GetEndpoint().GetHost(), c.host);
        EXPECT_EQ(url.GetEndpoint().GetPort(), c.port);
        EXPECT_EQ(url.GetResource(), c.resource);
        EXPECT_EQ(Params(url), c.params);
        EXPECT_EQ(url.ToString(), c.printed);
    }
}

TEST(UrlTest, MalformedTextsFailAndLeaveTheUrlUnchanged) {
    // Schemes must be lower case and a port must be a number up to 65535, so 65536 fails. Unlike
    // in the query, a broken escape in the path fails the whole text.
    const char* const texts[] = {
        "",
        "h",
        "ftp://h",
        "HTTP://h",
        "Https://h",
        "httpx://h",
        "httpss://h",
        "wsx://h",
        "http:x://h",  // "://" not right after the scheme
        "h/p?u=http://x",
        "http:/x?r=http://y",
        "http://h:/",
        "http://h:x/",
        "http://h: 8/",
        "http://h:65536/",
        "http://h:-1/",
        "http://h:8:9/",
        "h:/",
        "http://h/%G0",
        "http://h/%4",
        "http://h/a%",
    };
    Url url;
    // Each part differs from a default URL's, so a failed parse that reset or overwrote one of
    // them would show against the copy.
    ASSERT_TRUE(Url::Parse("wss://kept:1/r?k=v", url));
    const Url before = url;
    for (const char* text : texts) {
        EXPECT_FALSE(Url::Parse(text, url)) << text;
        EXPECT_EQ(url, before) << text;
    }
}

TEST(UrlTest, DefaultAndSetters) {
    Url url;
    EXPECT_EQ(url.GetProtocol(), Url::PROTOCOL_NONE);
    EXPECT_EQ(url.GetEndpoint(), ServiceEndpoint());
    EXPECT_EQ(url.GetResource(), "/");
    EXPECT_TRUE(url.GetQueryParameters().empty());
    // A default URL has port 0, not the 80 that Parse fills in, and without a scheme the port is
    // printed.
    EXPECT_EQ(url.ToString(), ":0/");

    // An empty resource becomes "/" and a missing leading slash is added; a space is stored as it
    // is, since encoding happens on printing.
    url.SetResource("");
    EXPECT_EQ(url.GetResource(), "/");
    url.SetResource("a b");
    EXPECT_EQ(url.GetResource(), "/a b");
    url.SetResource("/x");
    EXPECT_EQ(url.GetResource(), "/x");

    url.SetProtocol(Url::PROTOCOL_WS);
    url.SetEndpoint(ServiceEndpoint(true, "h", 443));
    EXPECT_EQ(url.ToString(), "wss://h/x");
    url.GetEndpoint().SetPort(9);
    EXPECT_EQ(url.ToString(), "wss://h:9/x");
}

TEST(UrlTest, QueryParametersKeepOrderAndAreEncoded) {
    Url url;
    ASSERT_TRUE(Url::Parse("https://site.example/app/index.html#view", url));
    // The two values of a are added after b, as 2 and then 1, to show that names are sorted while
    // values of one name keep their order.
    url.GetQueryParameters().add("product_id", "12").add("b", "x y/z").add("a", "2").add("a", "1");
    url.GetQueryParameters().add("flag", "").add("k=&", "v&=#");
    const std::string expected =
        "/app/index.html?a=2&a=1&b=x+y%2Fz&flag&k%3D%26=v%26%3D%23"
        "&product_id=12";
    EXPECT_EQ(url.GetResourceAndQuery(), expected);
    EXPECT_EQ(url.ToString(), "https://site.example" + expected);

    Url back;
    ASSERT_TRUE(Url::Parse(url.ToString(), back));
    EXPECT_EQ(back, url);
    EXPECT_EQ(Params(back), "a=2,a=1,b=x y/z,flag=,k=&=v&=#,product_id=12");

    Url::QueryParameters replaced;
    replaced.add("only", "one");
    url.SetQueryParameters(replaced);
    EXPECT_EQ(url.GetResourceAndQuery(), "/app/index.html?only=one");
}

TEST(UrlTest, EqualityAndOrder) {
    // EXPECT rather than ASSERT, as a fatal assertion returns without a value and cannot be used
    // in a lambda that returns a Url.
    auto parse = [](const char* text) {
        Url url;
        EXPECT_TRUE(Url::Parse(text, url)) << text;
        return url;
    };
    // Protocol, then endpoint (plain first, host, port), then resource, then
    // parameters as (name, value) pairs.
    const std::vector<Url> sorted = {
        parse("z:1/"),       parse("http://b/"),      parse("http://b:81/"),       parse("http://c/"),
        parse("http://c/a"), parse("http://c/a?k=1"), parse("http://c/a?k=1&k=0"), parse("http://c/a?k=2"),
        parse("https://a/"), parse("ws://a/"),
    };
    // All 100 ordered pairs are compared, also each URL with itself, so < and == must agree:
    // exactly one of a < b, b < a and a == b holds.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(sorted[i] < sorted[j], i < j) << i << " " << j;
            EXPECT_EQ(sorted[i] == sorted[j], i == j) << i << " " << j;
        }
    }
    // Values of one name are compared in the order they were added.
    EXPECT_NE(parse("http://c/?k=1&k=0"), parse("http://c/?k=0&k=1"));
    // Names are held in sorted order, so the order between different names in the text does not
    // matter.
    EXPECT_EQ(parse("http://c/?b=1&a=0"), parse("http://c/?a=0&b=1"));
}

// Whatever parses prints a text that parses back to the same URL; whatever
// does not parse leaves the output alone.
TEST(UrlTest, RandomTextsRoundTripOrFailCleanly) {
    // Rich in separators and escape characters. The last two bytes are drawn singly, so a text
    // need not be valid UTF-8.
    const std::string alphabet = "hws:/?#&=%+ 0123456789aAfFzZ@.\t~-_\xC3\xA4";
    const char* const prefixes[] = {"", "http://", "https://", "ws://", "wss://", "h:"};
    std::mt19937 random(424242u);
    const Url sentinel = [] {
        Url url;
        url.SetResource("sentinel");
        return url;
    }();
    for (int i = 0; i < 20000; ++i) {
        // The 6 is the number of prefixes and must follow the table.
        std::string text = prefixes[random() % 6];
        const size_t length = random() % 24;
        for (size_t k = 0; k < length; ++k) {
            text += alphabet[random() % alphabet.size()];
        }
        // Starts afresh from the sentinel; a URL left from the previous round would make the
        // failure check compare the wrong value.
        Url url = sentinel;
        if (!Url::Parse(text, url)) {
            ASSERT_EQ(url, sentinel) << text;
            continue;
        }
        // A parameter with neither name nor value ("?=") prints as nothing.
        Url::QueryParameters& query = url.GetQueryParameters();
        // erase returns the iterator after the removed entry, since the erased one must not be
        // advanced.
        for (auto it = query.begin(); it != query.end();) {
            it = it->first.empty() && it->second.empty() ? query.erase(it) : std::next(it);
        }
        Url back;
        ASSERT_TRUE(Url::Parse(url.ToString(), back)) << text << " -> " << url.ToString();
        ASSERT_TRUE(back == url) << text << " -> " << url.ToString() << " -> " << back.ToString();
    }
}

}  // namespace
}  // namespace zub
