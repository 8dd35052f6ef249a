/*
 * Checks a byte-wise prefix test and the text dump of a request. The dump starts with URL and
 * method, and adds headers and post data only if the request has them.
 */
#include "MorviaOverlay/browser/string_util.h"

#include <gtest/gtest.h>

namespace {

// An empty prefix matches every text here, even the empty one, and a prefix longer than the text
// never matches.
TEST(StringUtil, StartsWithComparesBytesExactly) {
    struct Case {
        const char* text;
        const char* prefix;
        bool expected;
    } cases[] = {
        {"file:///index.html", "file://", true},
        {"File:///index.html", "file://", false},
        {"file", "file:", false},  // prefix one byte longer
        {"file", "file", true},
        {"", "", true},
        {"abc", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, StringStartsWith(c.text, c.prefix)) << c.text << " / " << c.prefix;
}

TEST(StringUtil, DumpWithoutHeadersOrPostDataEndsAfterTheMethod) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://example.test/a");
    // The old text must be gone afterwards: the dump replaces the string and does not append to
    // it.
    std::string out = "old content";
    DumpRequestContents(request, out);
    EXPECT_EQ("URL: https://example.test/a\nMethod: GET", out);
}

TEST(StringUtil, DumpListsHeadersAndEveryKindOfPostDataElement) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://example.test/form");
    CefRequest::HeaderMap headers;
    headers.insert(std::make_pair(CefString("Accept"), CefString("text/html")));
    request->SetHeaderMap(headers);

    CefRefPtr<CefPostData> post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> empty = CefPostDataElement::Create();
    empty->SetToBytes(0, nullptr);
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(3, "a=1");
    CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
    file->SetToFile("/tmp/upload.bin");
    // Never filled, so it has neither bytes nor a file and gets no line, whereas the zero-byte
    // element is listed as "(empty)".
    CefRefPtr<CefPostDataElement> nothing = CefPostDataElement::Create();
    post->AddElement(empty);
    post->AddElement(bytes);
    post->AddElement(file);
    post->AddElement(nothing);
    // No method is set anywhere; attaching post data is what turns the GET into the POST expected
    // below.
    request->SetPostData(post);

    std::string out;
    DumpRequestContents(request, out);
    EXPECT_EQ(
        "URL: https://example.test/form\nMethod: POST"
        "\nHeaders:\n\tAccept: text/html"
        "\nPost Data:\n\tBytes: (empty)\n\tBytes: a=1\n\tFile: /tmp/upload.bin",
        out);
}

}  // namespace
