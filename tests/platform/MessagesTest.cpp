/*
 * Exercises messages between the two halves of a browser, and then the value containers they carry
 * and the string type. A message test sends from one half, runs the loop and inspects what the
 * recording app or client has kept; sending alone delivers nothing. The value and string tests
 * stand outside the fixture and run without an initialised framework.
 */
#include <gtest/gtest.h>

#include "tests/platform/BrowserTestSupport.h"

namespace platform_test {
namespace {

namespace drv = cefstub::testing;

using MessagesTest = BrowserTest;

TEST_F(MessagesTest, BrowserToRendererIsCopiedQueuedAndReadOnly) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Envelope");
    m->GetArgumentList()->SetString(0, "first");
    CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
    d->SetInt("n", 7);
    m->GetArgumentList()->SetDictionary(1, d);
    ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, m));
    // Two separate copies are checked. Sending copied the message, so its list may change now, and
    // SetDictionary had already copied d, so n stays 7 for the receiver.
    m->GetArgumentList()->SetString(0, "changed after sending");
    d->SetInt("n", 8);
    // The message is still queued, because the loop has not run since it was sent.
    EXPECT_TRUE(app->received.empty());

    drv::RunLoop();
    ASSERT_EQ(1u, app->received.size());
    CefRefPtr<CefProcessMessage> got = app->received[0];
    EXPECT_EQ(PID_BROWSER, app->receivedFrom);
    EXPECT_TRUE(app->receivedOnRenderer);
    EXPECT_FALSE(app->receivedBrowserHasHost);
    EXPECT_EQ("first", got->GetArgumentList()->GetString(0).ToString());
    EXPECT_EQ(7, got->GetArgumentList()->GetDictionary(1)->GetInt("n"));
    EXPECT_TRUE(got->IsReadOnly());
    EXPECT_FALSE(got->GetArgumentList()->SetString(0, "x"));
    // Being read-only reaches down into nested containers as well as the top list.
    EXPECT_FALSE(got->GetArgumentList()->GetDictionary(1)->SetInt("n", 1));
    EXPECT_EQ("first", got->GetArgumentList()->GetString(0).ToString());
}

TEST_F(MessagesTest, RendererToBrowserReachesTheClient) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    // The direction depends on the object used: only the renderer's half of the browser may send
    // to PID_BROWSER.
    CefRefPtr<CefBrowser> renderer = drv::RendererBrowser(browser);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("FrontendCommand");
    m->GetArgumentList()->SetInt(0, 1);
    ASSERT_TRUE(renderer->SendProcessMessage(PID_BROWSER, m));
    drv::RunLoop();
    ASSERT_EQ(1u, client->received.size());
    EXPECT_EQ(1, client->received[0]->GetArgumentList()->GetInt(0));
    EXPECT_EQ(PID_RENDERER, client->receivedFrom);
    EXPECT_TRUE(client->receivedOnUi);
    EXPECT_TRUE(client->receivedBrowserHasHost);
}

TEST_F(MessagesTest, MisdirectedMessagesAreRefused) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("x")));
    EXPECT_FALSE(
        drv::RendererBrowser(browser)->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("x")));
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("")));
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, nullptr));
    // All four sends are refused without queuing work, yet they leave three reports, so a refusal
    // is not sure to be reported.
    EXPECT_EQ(0u, drv::PendingWork());
    EXPECT_EQ(3u, drv::Reports().size());

    // Queued before the close: still delivered; after it: refused.
    ASSERT_TRUE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("early")));
    browser->GetHost()->CloseBrowser(true);
    drv::RunUntilIdle();
    EXPECT_EQ(1u, app->received.size());
    // The local reference keeps the object usable after the close, so the call can still be made
    // and answered with false.
    EXPECT_FALSE(browser->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("late")));
}

TEST(ValuesTest, GettersOfMissingOrOtherTypesAreEmpty) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    // Setting index 2 of an empty list grows it to three entries, with null values at 0 and 1. An
    // index past the end has the type invalid instead of null.
    EXPECT_TRUE(list->SetString(2, "s"));
    EXPECT_EQ(3u, list->GetSize());
    EXPECT_EQ(VTYPE_NULL, list->GetType(0));
    EXPECT_EQ(VTYPE_INVALID, list->GetType(9));
    list->SetInt(0, 4);
    list->SetBool(1, true);
    // A getter of another type gives its empty value and does not convert: the string reads as 0
    // and the integer 4 does not read as true. An integer read as a double is the exception,
    // giving 4.0.
    EXPECT_EQ(0, list->GetInt(2));
    EXPECT_EQ("", list->GetString(0).ToString());
    EXPECT_FALSE(list->GetBool(0));
    EXPECT_DOUBLE_EQ(4.0, list->GetDouble(0));
    EXPECT_FALSE(list->GetDictionary(2));
    EXPECT_FALSE(list->GetList(99));
    EXPECT_EQ(0, list->GetInt(99));

    CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
    dict->SetString("json", "{}");
    dict->SetString("b", "2");
    EXPECT_EQ("", dict->GetString("missing").ToString());
    EXPECT_EQ(0, dict->GetInt("json"));
    EXPECT_FALSE(dict->HasKey("missing"));
    CefDictionaryValue::KeyList keys;
    dict->GetKeys(keys);
    ASSERT_EQ(2u, keys.size());
    // Keys come back sorted and not in the order they were set, so "b" precedes "json".
    EXPECT_EQ("b", keys[0].ToString());

    // Children are stored as copies and returned by reference.
    list->SetDictionary(3, dict);
    dict->SetString("json", "changed");
    EXPECT_EQ("{}", list->GetDictionary(3)->GetString("json").ToString());
    list->GetDictionary(3)->SetInt("added", 1);
    EXPECT_EQ(1, list->GetDictionary(3)->GetInt("added"));
    CefRefPtr<CefListValue> copy = list->Copy();
    EXPECT_TRUE(copy->IsEqual(list));
    // Copy goes deep: changing the child of the copy leaves the original's child at 1, and so the
    // lists differ.
    copy->GetDictionary(3)->SetInt("added", 2);
    EXPECT_FALSE(copy->IsEqual(list));
}

TEST(StringTest, Utf8AndUtf32ConvertAndInvalidInputIsRepaired) {
    EXPECT_EQ(L"a\u00e9\U0001F600", CefString("a\xc3\xa9\xf0\x9f\x98\x80").ToWString());
    EXPECT_EQ("a\xc3\xa9\xf0\x9f\x98\x80", CefString(L"a\u00e9\U0001F600").ToString());
    // The invalid byte becomes the replacement character, ef bf bd, and its neighbours survive.
    // The literals are split because a following b would be read as part of the hex escape.
    EXPECT_EQ(
        "a\xef\xbf\xbd"
        "b",
        CefString("a\xff"
                  "b")
            .ToString());
    // A lone surrogate and a value one past the last code point, 0x10FFFF, are each replaced. The
    // second case needs a wchar_t of 32 bits to hold its value.
    EXPECT_EQ("\xef\xbf\xbd", CefString(std::wstring(1, static_cast<wchar_t>(0xD800))).ToString());
    EXPECT_EQ("\xef\xbf\xbd", CefString(std::wstring(1, static_cast<wchar_t>(0x110000))).ToString());
    CefSettings settings;
    // A CefString built on a field's address writes through to that field, so a temporary is
    // enough.
    CefString(&settings.cache_path) = "attached";
    EXPECT_EQ("attached", settings.cache_path.utf8);
    EXPECT_EQ("attached", CefString(&settings.cache_path).ToString());
    // Reading an attached field repairs what is read, not the field itself.
    const cef_string_t raw{"a\xed\xa0\x80"};  // an encoded surrogate
    const CefString attached(&raw);
    // The copy is taken before anything is read, and it must give the repaired text as well. The
    // three bad bytes become one replacement character.
    const CefString copy(attached);
    EXPECT_EQ("a\xef\xbf\xbd", attached.ToString());
    EXPECT_EQ("a\xef\xbf\xbd", copy.ToString());
    EXPECT_EQ("a\xed\xa0\x80", raw.utf8);
    std::string narrow = CefString("x");
    std::wstring wide = CefString("y");
    EXPECT_EQ("x", narrow);
    EXPECT_EQ(L"y", wide);
    EXPECT_TRUE(CefString("a") < CefString("b"));
    EXPECT_TRUE(CefString("a") == "a");
}

}  // namespace
}  // namespace platform_test
