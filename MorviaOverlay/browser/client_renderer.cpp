/*
 * Hosts the single render delegate that ties page script to the browser process. The router is
 * made when WebKit is initialized; from then on each script context that comes or goes, and each
 * incoming process message, is passed to it. Separately, the delegate watches the focus and sends
 * one boolean message when the focus goes from a non-editable element to an editable one or back.
 */
#include "MorviaOverlay/browser/client_renderer.h"

namespace client_renderer {

const char kFocusedNodeChangedMessage[] = "ClientRenderer.FocusedNodeChanged";

namespace {

class ClientRenderDelegate : public ClientApp::RenderDelegate {
public:
    ClientRenderDelegate() = default;

    void OnWebKitInitialized(CefRefPtr<ClientApp> app) override {
        (void)app;
        // The router on the browser side has to use the same configuration as this default one, or
        // the queries pages make will not be matched up.
        m_messageRouter = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
    }

    void OnContextCreated(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override {
        (void)app;
        if (m_messageRouter)
            m_messageRouter->OnContextCreated(browser, frame, context);
    }

    void OnContextReleased(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override {
        (void)app;
        // The router ties pending queries to their context, so it has to hear of the release to
        // drop them.
        if (m_messageRouter)
            m_messageRouter->OnContextReleased(browser, frame, context);
    }

    void OnFocusedNodeChanged(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame, CefRefPtr<CefDOMNode> node) override {
        (void)app, (void)frame;
        // A null node means that nothing has the focus any more, which counts as not editable.
        const bool editable = node && node->IsEditable();
        // Moving from one text field to another sends nothing, and since the flag starts false,
        // neither does a first focus on a plain element.
        if (editable == m_lastNodeEditable)
            return;
        m_lastNodeEditable = editable;
        CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kFocusedNodeChangedMessage);
        message->GetArgumentList()->SetBool(0, editable);
        browser->SendProcessMessage(PID_BROWSER, message);
    }

    bool OnProcessMessageReceived(CefRefPtr<ClientApp> app, CefRefPtr<CefBrowser> browser,
                                  CefProcessId source_process,
                                  CefRefPtr<CefProcessMessage> message) override {
        (void)app;
        // False, which is also the answer before the router exists, reports the message as not
        // handled here.
        return m_messageRouter && m_messageRouter->OnProcessMessageReceived(browser, source_process, message);
    }

private:
    bool m_lastNodeEditable = false;
    CefRefPtr<CefMessageRouterRendererSide> m_messageRouter;
    IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

}  // namespace

void CreateRenderDelegates(ClientApp::RenderDelegateSet& delegates) {
    delegates.insert(new ClientRenderDelegate());
}

}  // namespace client_renderer
