// Navigation and resource-request hooks. OnBeforeResourceLoad and
// OnResourceRedirect may come on a framework thread other than the UI thread;
// the others come on the UI thread.
#pragma once

#include <vector>

#include "platform/browser/cef_browser.h"
#include "platform/browser/cef_callback.h"
#include "platform/browser/cef_opaque_objects.h"
#include "platform/browser/cef_request.h"
#include "platform/browser/cef_types.h"

// The defaults let navigations, resource loads and cookies through, and decline credentials,
// quota, certificate errors and client certificates. An override of OnBeforeResourceLoad or
// OnResourceRedirect that shares state with the other hooks needs a lock or another form of
// synchronization, because those two may run on a different thread.
class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // CefX509Certificate has no members in this layer, so a list of them tells little more than
    // how many there are.
    typedef std::vector<CefRefPtr<CefX509Certificate>> X509CertificateList;

    // True cancels the navigation. The request is read-only.
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefRequest> request, bool user_gesture, bool is_redirect) {
        (void)browser, (void)frame, (void)request, (void)user_gesture, (void)is_redirect;
        // The navigation goes on. A handler that owns a CefMessageRouterBrowserSide calls the
        // router's OnBeforeBrowse from its override, as the router has no other way to hear of the
        // navigation.
        return false;
    }
    // True cancels the navigation of a link meant for another tab or window.
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& target_url, WindowOpenDisposition target_disposition,
                                  bool user_gesture) {
        (void)browser, (void)frame, (void)target_url, (void)target_disposition, (void)user_gesture;
        // False lets the link open as the page asked.
        return false;
    }
    // The request may be changed; what it holds on return goes out.
    virtual cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                    CefRefPtr<CefRequest> request,
                                                    CefRefPtr<CefRequestCallback> callback) {
        (void)browser, (void)frame, (void)request, (void)callback;
        // The request goes on at once, so the default has no need of the callback.
        return RV_CONTINUE;
    }
    // Null leaves the request to normal loading. CefResourceHandler has no members in this layer,
    // so an object returned here could not describe a response.
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser,
                                                             CefRefPtr<CefFrame> frame,
                                                             CefRefPtr<CefRequest> request) {
        (void)browser, (void)frame, (void)request;
        return nullptr;
    }
    // new_url may be changed.
    virtual void OnResourceRedirect(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                    CefString& new_url) {
        (void)browser, (void)frame, (void)request, (void)response, (void)new_url;
    }
    // Returns a verdict, unlike OnResourceRedirect, which works through its changeable new_url.
    // The default accepts the response as it came.
    virtual bool OnResourceResponse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response) {
        (void)browser, (void)frame, (void)request, (void)response;
        return false;
    }
    // Null means the body passes unfiltered. As with the resource handler, the filter type has no
    // members in this layer.
    virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> browser,
                                                                   CefRefPtr<CefFrame> frame,
                                                                   CefRefPtr<CefRequest> request,
                                                                   CefRefPtr<CefResponse> response) {
        (void)browser, (void)frame, (void)request, (void)response;
        return nullptr;
    }
    // A pure notification: there is no result through which to alter the outcome. The length is 64
    // bits wide, so bodies of 2 GB and more are counted without overflow.
    virtual void OnResourceLoadComplete(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, CefRefPtr<CefResponse> response,
                                        URLRequestStatus status, int64 received_content_length) {
        (void)browser, (void)frame, (void)request, (void)response, (void)status,
            (void)received_content_length;
    }
    // isProxy tells whether host and port name a proxy or the server itself, so an override should
    // not offer the credentials of one to the other. False supplies none, and the callback stays
    // unused.
    virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, bool isProxy,
                                    const CefString& host, int port, const CefString& realm,
                                    const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
        (void)browser, (void)frame, (void)isProxy, (void)host, (void)port, (void)realm, (void)scheme;
        (void)callback;
        return false;
    }
    // Decides for the whole request, since no single cookie is passed. Returning false holds back
    // cookies that would be sent; storing them is a separate question, put to CanSetCookie.
    virtual bool CanGetCookies(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefRequest> request) {
        (void)browser, (void)frame, (void)request;
        return true;
    }
    // Asked with the cookie at hand, so an override can accept one and refuse another of the same
    // response. The cookie is passed by reference; copy what is needed later.
    virtual bool CanSetCookie(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefRequest> request, const CefCookie& cookie) {
        (void)browser, (void)frame, (void)request, (void)cookie;
        return true;
    }
    // True: the callback answers (now or later); false refuses the quota.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& origin_url, int64 new_size,
                                CefRefPtr<CefRequestCallback> callback) {
        (void)browser, (void)origin_url, (void)new_size, (void)callback;
        // Refuses, so a page gets no extra quota unless an override takes the request.
        return false;
    }
    // allow_os_execution is both input and output. The default leaves it as the caller set it, so
    // an override that wants to forbid or permit the launch must assign it explicitly.
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> browser, const CefString& url,
                                     bool& allow_os_execution) {
        (void)browser, (void)url, (void)allow_os_execution;
    }
    // False fails the request.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t cert_error,
                                    const CefString& request_url, CefRefPtr<CefSSLInfo> ssl_info,
                                    CefRefPtr<CefRequestCallback> callback) {
        (void)browser, (void)cert_error, (void)request_url, (void)ssl_info, (void)callback;
        // A failed certificate check ends the request unless an override decides otherwise.
        // CefSSLInfo has no members here, so such a decision can rest only on cert_error and
        // request_url.
        return false;
    }
    // The default makes no choice and leaves the callback alone. The list is passed by reference,
    // so an override that answers later has to copy the entries it wants; the copies hold counted
    // references.
    virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host,
                                           int port, const X509CertificateList& certificates,
                                           CefRefPtr<CefSelectClientCertificateCallback> callback) {
        (void)browser, (void)isProxy, (void)host, (void)port, (void)certificates, (void)callback;
        return false;
    }
    virtual void OnPluginCrashed(CefRefPtr<CefBrowser> browser, const CefString& plugin_path) {
        (void)browser, (void)plugin_path;
    }
    virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) { (void)browser; }
    // CefMessageRouterBrowserSide has a method of the same name. A handler that owns a router
    // passes this event on to it, because queries may still be pending for a page that is gone.
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, TerminationStatus status) {
        (void)browser, (void)status;
    }
};
