/*
 * Checks how URLs are split into parts and put together again. The table test compares each part
 * of the normalised form with a row, and the second test builds URLs from separate parts as well
 * as from parsed ones. Part fields are read and written through a CefString attached to the field.
 * No framework initialisation is needed.
 */
#include <gtest/gtest.h>

#include "platform/browser/browser_framework.h"

namespace {

// One row: the input, whether it parses, and the parts expected after normalising. When ok is
// false only spec is checked, for being empty, so the other texts are not compared.
struct ParseCase {
    const char* input;
    bool ok;
    const char* spec;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* origin;
};

TEST(UrlTest, ParseTable) {
    // The rows show the normal form: scheme and host in lower case, a default port dropped, dot
    // segments resolved even when escaped ("/a/%2E%2e/b/%2E" gives "/b/"), spaces trimmed outside
    // and escaped inside. User and password stay in spec but not in origin. A port above 65535
    // fails.
    const ParseCase cases[] = {
        {"https://Example.COM/a/b?x=1#top", true, "https://example.com/a/b?x=1#top", "https", "example.com",
         "", "/a/b", "x=1", "https://example.com/"},
        {"http://example.com", true, "http://example.com/", "http", "example.com", "", "/", "",
         "http://example.com/"},
        {"http://example.com:80/p", true, "http://example.com/p", "http", "example.com", "", "/p", "",
         "http://example.com/"},
        {"https://user:pw@host:8443/x", true, "https://user:pw@host:8443/x", "https", "host", "8443", "/x",
         "", "https://host:8443/"},
        {"https://h/a/%2E%2e/b/%2E", true, "https://h/b/", "https", "h", "", "/b/", "", "https://h/"},
        {"  https://h/a/../b/./c  ", true, "https://h/b/c", "https", "h", "", "/b/c", "", "https://h/"},
        {"https://h/a b", true, "https://h/a%20b", "https", "h", "", "/a%20b", "", "https://h/"},
        {"file:///Users/me/index.html", true, "file:///Users/me/index.html", "file", "", "",
         "/Users/me/index.html", "", ""},
        {"spotify:track:123", true, "spotify:track:123", "spotify", "", "", "track:123", "", ""},
        {"HTTPS://[::1]:9/", true, "https://[::1]:9/", "https", "[::1]", "9", "/", "", "https://[::1]:9/"},
        {"example.com/path", false, "", "", "", "", "", "", ""},
        {"", false, "", "", "", "", "", "", ""},
        {"://x", false, "", "", "", "", "", "", ""},
        {"http://", false, "", "", "", "", "", "", ""},
        {"http://h:99999/", false, "", "", "", "", "", "", ""},
        {"http://h:8x/", false, "", "", "", "", "", "", ""},
        {"http://bad host/", false, "", "", "", "", "", "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        CefURLParts parts;
        // A wrong verdict ends the whole test here, since the comparisons below would mean
        // nothing; the later rows are then not run.
        ASSERT_EQ(c.ok, CefParseURL(c.input, parts));
        if (!c.ok) {
            EXPECT_TRUE(CefString(&parts.spec).empty());
            continue;
        }
        EXPECT_EQ(c.spec, CefString(&parts.spec).ToString());
        EXPECT_EQ(c.scheme, CefString(&parts.scheme).ToString());
        EXPECT_EQ(c.host, CefString(&parts.host).ToString());
        EXPECT_EQ(c.port, CefString(&parts.port).ToString());
        EXPECT_EQ(c.path, CefString(&parts.path).ToString());
        EXPECT_EQ(c.query, CefString(&parts.query).ToString());
        EXPECT_EQ(c.origin, CefString(&parts.origin).ToString());
    }
}

TEST(UrlTest, CreateFromPartsAndRoundTrip) {
    CefURLParts parts;
    CefString url;
    EXPECT_FALSE(CefCreateURL(parts, url));  // no scheme
    CefString(&parts.host) = "example.com";
    CefString(&parts.path) = "/x";
    // Host and path do not make up for the missing scheme.
    EXPECT_FALSE(CefCreateURL(parts, url));
    CefString(&parts.scheme) = "https";
    CefString(&parts.query) = "a=1";
    ASSERT_TRUE(CefCreateURL(parts, url));
    // The query is stored without its question mark, which is added when the URL is built.
    EXPECT_EQ("https://example.com/x?a=1", url.ToString());

    CefURLParts parsed;
    ASSERT_TRUE(CefParseURL("HTTPS://Shop.Example:443/item?id=9#r", parsed));
    CefString rebuilt;
    ASSERT_TRUE(CefCreateURL(parsed, rebuilt));
    // Port 443 is the default of https and disappears, while the fragment survives the round trip.
    EXPECT_EQ("https://shop.example/item?id=9#r", rebuilt.ToString());

    CefURLParts noHost;
    CefString(&noHost.scheme) = "http";
    // A scheme alone is not enough for http, which needs a host too.
    EXPECT_FALSE(CefCreateURL(noHost, rebuilt));
}

}  // namespace
