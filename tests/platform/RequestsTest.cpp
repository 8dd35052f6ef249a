/*
 * Drives resource requests and navigations through the client's hooks and checks both what the
 * hooks saw and what came out at the end. The driver plays the network, and the recorded events of
 * client and app give the order of steps. The navigation test runs several stages on one browser
 * and clears the events between them, so its stages depend on each other. The post data test needs
 * no browser.
 */
#include <gtest/gtest.h>

#include "tests/platform/BrowserTestSupport.h"

namespace platform_test {
namespace {

namespace drv = cefstub::testing;

using RequestsTest = BrowserTest;

TEST_F(RequestsTest, HeaderMapSetInTheHookIsWhatGoesOut) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    // The request starts once on the UI thread and once on a second one. In both cases the hook
    // has to find itself on the IO thread.
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "second thread" : "UI thread");
        drv::ResourceRequest request;
        request.url = "https://site.example/api";
        request.headers = {{"Cookie", "a=1"}, {"Drop-Me", "x"}, {"Authorization", "old"}};
        request.onSecondThread = second;
        drv::ResourceResult result = drv::RunResourceRequest(browser, request);
        ASSERT_TRUE(result.ran);
        EXPECT_EQ(RV_CONTINUE, result.result);
        // Drop-Me is gone and both Authorization values go out. Equal names keep their order of
        // insertion and the comparison respects it, so "old" must stand before "Bearer t".
        CefRequest::HeaderMap expected{
            {"Authorization", "old"}, {"Authorization", "Bearer t"}, {"Cookie", "a=1"}};
        EXPECT_EQ(expected, result.sentHeaders);
        EXPECT_TRUE(client->onIoThread);
        EXPECT_FALSE(client->onUiThread);
    }
}

TEST_F(RequestsTest, RedirectHookSeesOldAndNewUrl) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    drv::ResourceRequest request;
    request.url = "https://a.example/";
    request.redirectTo = "https://b.example/";
    drv::ResourceResult result = drv::RunResourceRequest(browser, request);
    EXPECT_EQ("https://b.example/", result.finalUrl);
    // The whole list is compared. The redirect is its only entry because OnBeforeResourceLoad
    // records nothing.
    EXPECT_EQ(std::vector<std::string>{"OnResourceRedirect https://a.example/ https://b.example/ 302"},
              client->events);
}

TEST_F(RequestsTest, NavigationSequenceAndCancel) {
    CefRefPtr<CefBrowser> browser = CreateOpen();
    drv::NavigationResult r = drv::Navigate(browser, "file:///index.html");
    EXPECT_FALSE(r.cancelled);
    // The header was added in OnBeforeResourceLoad, so its presence shows that a navigation passes
    // through that hook too.
    EXPECT_EQ(1u, r.sentHeaders.count("Authorization"));
    EXPECT_EQ((std::vector<std::string>{"OnBeforeBrowse", "OnLoadStart file:///index.html", "OnLoadEnd 200"}),
              client->events);
    EXPECT_EQ(std::vector<std::string>{"OnContextCreated main entered"}, app->events);
    EXPECT_EQ("file:///index.html", browser->GetMainFrame()->GetURL().ToString());
    // OnBeforeBrowse's request is read-only: its SetHeaderMap was refused.
    ASSERT_EQ(1u, drv::Reports().size());
    EXPECT_NE(std::string::npos, drv::Reports()[0].find("read-only request"));

    client->events.clear();
    app->events.clear();
    drv::NavigateOptions sub;
    sub.frameName = "ads";
    // An HTTP error status is still a finished load: it ends in OnLoadEnd with 401 and not in
    // OnLoadError.
    sub.httpStatus = 401;
    drv::Navigate(browser, "https://ads.example/", sub);
    EXPECT_EQ(
        (std::vector<std::string>{"OnBeforeBrowse", "OnLoadStart https://ads.example/", "OnLoadEnd 401"}),
        client->events);
    EXPECT_EQ(std::vector<std::string>{"OnContextCreated sub entered"}, app->events);
    CefRefPtr<CefFrame> frame = browser->GetFrame("ads");
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->IsMain());
    // The identifiers follow each other, and this is the first frame made after the main one.
    EXPECT_EQ(browser->GetMainFrame()->GetIdentifier() + 1, frame->GetIdentifier());
    EXPECT_TRUE(drv::RemoveFrame(browser, "ads"));
    EXPECT_EQ("OnContextReleased sub", app->events.back());
    // The reference outlives the removed frame, and what it points to then says that it is no
    // longer valid.
    EXPECT_FALSE(frame->IsValid());

    client->events.clear();
    app->events.clear();
    drv::NavigateOptions failing;
    failing.errorCode = ERR_ABORTED;
    drv::Navigate(browser, "file:///other.html", failing);
    // The load start still shows index.html, as the new address did not take hold. The old main
    // context is released and no new one is created.
    EXPECT_EQ(
        (std::vector<std::string>{"OnBeforeBrowse", "OnLoadStart file:///index.html", "OnLoadError -3"}),
        client->events);
    EXPECT_EQ(std::vector<std::string>{"OnContextReleased main"}, app->events);

    client->events.clear();
    client->cancelBrowse = true;
    EXPECT_TRUE(drv::Navigate(browser, "https://x.example/").cancelled);
    // A cancelled navigation stops at the first hook, with no load callback after it.
    EXPECT_EQ(std::vector<std::string>{"OnBeforeBrowse"}, client->events);
}

TEST(PostDataTest, ElementsKeepTheirKindAndBytes) {
    CefRefPtr<CefPostData> data = CefPostData::Create();
    CefRefPtr<CefPostDataElement> bytes = CefPostDataElement::Create();
    bytes->SetToBytes(3, "abc");
    CefRefPtr<CefPostDataElement> file = CefPostDataElement::Create();
    file->SetToFile("/tmp/upload");
    data->AddElement(bytes);
    data->AddElement(file);
    data->AddElement(CefPostDataElement::Create());
    CefRefPtr<CefRequest> request = CefRequest::Create();
    EXPECT_EQ("GET", request->GetMethod().ToString());
    request->SetPostData(data);
    // Attaching post data turns the default GET into POST without a call to set the method.
    EXPECT_EQ("POST", request->GetMethod().ToString());
    CefPostData::ElementVector elements;
    request->GetPostData()->GetElements(elements);
    ASSERT_EQ(3u, elements.size());
    char buf[8] = {};
    // Two of the three bytes are asked for, and two are copied. The zero-filled buffer ends the
    // text, which makes it fit to be read as a C string.
    EXPECT_EQ(2u, elements[0]->GetBytes(2, buf));
    EXPECT_EQ("ab", std::string(buf));
    EXPECT_EQ(PDE_TYPE_FILE, elements[1]->GetType());
    EXPECT_EQ("/tmp/upload", elements[1]->GetFile().ToString());
    // A file element holds a path and counts no bytes of its own.
    EXPECT_EQ(0u, elements[1]->GetBytesCount());
    EXPECT_EQ(PDE_TYPE_EMPTY, elements[2]->GetType());
}

}  // namespace
}  // namespace platform_test
