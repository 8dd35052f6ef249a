/*
 * Carries queries from page script to handlers on the browser side and brings the answers back.
 * The renderer half installs two functions in a script context; the query function records the
 * script's callbacks and sends a message, which the browser half offers to its handlers in turn.
 * The handler that takes the query answers through a callback object, at once or later, and the
 * renderer half matches that answer to its record by context and request id. Both halves need the
 * same configured function names, because the message names are built from them.
 */
#include "platform/browser/cef_message_router.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/browser/internal/report.h"

// Wire form: the query message ("<query function>Msg") from the renderer half
// holds [context id, request id, request text, persistent]; the answer, under
// the same name, holds [context id, request id, success, response] or
// [context id, request id, false, error code, error text]. The cancel message
// ("<cancel function>Msg") holds [context id, request id].

namespace {

// Sent when no handler takes a query; the script's onFailure receives it as its first argument.
const int kUnhandledCode = -1;
const char kUnhandledText[] = "Unhandled request";

std::string QueryMessageName(const CefMessageRouterConfig& config) {
    return config.js_query_function.ToString() + "Msg";
}

std::string CancelMessageName(const CefMessageRouterConfig& config) {
    return config.js_cancel_function.ToString() + "Msg";
}

}  // namespace

// ---- browser half

struct CefMessageRouterBrowserSide::Impl {
    // A query that has been offered to a handler and has not ended. Each renderer half counts its
    // ids from 1, so two browsers may both send context 1, request 1; browserId keeps them apart.
    struct Pending {
        int browserId;
        int contextId;
        int requestId;
        CefMessageRouterBrowserSide::Handler* handler;
        bool persistent;
    };
    CefMessageRouterConfig config;
    // Raw pointers that the router does not own, so a handler has to stay alive for as long as it
    // is listed.
    std::vector<Handler*> handlers;
    std::map<int64, Pending> pending;  // by query id
    // Ids only count up, so a late callback can erase no entry but its own.
    int64 nextQuery = 1;
    // Declared last and therefore destroyed first, so weak copies expire before the pending map
    // goes.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // callbacks outlive the router
};

namespace {

// The means of answering one query. It keeps the browser, message name and ids itself, so sending
// does not depend on the router; done_ only tidies the router's pending map.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
public:
    QueryCallback(CefRefPtr<CefBrowser> browser, const std::string& name, int contextId, int requestId,
                  bool persistent, std::function<void()> done)
        : browser_(browser),
          name_(name),
          contextId_(contextId),
          requestId_(requestId),
          persistent_(persistent),
          done_(std::move(done)) {}

    // A persistent query stays open after a success. Success("a"), Success("b") and Failure(7,
    // "end") on such a query send three messages, and a fourth answer is refused; a query that is
    // not persistent is finished by its first answer.
    void Success(const CefString& response) override {
        if (!Send(true, response, 0))
            return;
        if (!persistent_)
            Finish();
    }
    // A failure ends even a persistent query, in step with the renderer half, which drops its
    // record on any failure.
    void Failure(int error_code, const CefString& error_message) override {
        if (Send(false, error_message, error_code))
            Finish();
    }

private:
    // Returns false once the query has finished, which keeps the callers from running Finish
    // twice.
    bool Send(bool success, const CefString& text, int code) {
        if (finished_) {
            cefstub::internal::Report("ignored: answer to a finished query");
            return false;
        }
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(name_);
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        args->SetInt(0, contextId_);
        args->SetInt(1, requestId_);
        args->SetBool(2, success);
        if (success) {
            args->SetString(3, text);
        } else {
            // Slot 3 is an integer here but the response text on success, so the receiver has to
            // read slot 2 first.
            args->SetInt(3, code);
            args->SetString(4, text);
        }
        browser_->SendProcessMessage(PID_RENDERER, m);
        return true;
    }
    void Finish() {
        finished_ = true;
        if (done_)
            done_();
        done_ = nullptr;
    }

    CefRefPtr<CefBrowser> browser_;
    std::string name_;
    int contextId_, requestId_;
    bool persistent_;
    bool finished_ = false;
    std::function<void()> done_;
    IMPLEMENT_REFCOUNTING(QueryCallback);
};

}  // namespace

CefMessageRouterBrowserSide::CefMessageRouterBrowserSide() : impl_(new Impl) {}
CefMessageRouterBrowserSide::~CefMessageRouterBrowserSide() = default;

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
    CefRefPtr<CefMessageRouterBrowserSide> router = new CefMessageRouterBrowserSide();
    router->impl_->config = config;
    return router;
}

// List order is the order in which handlers are offered a query, and first puts the new one ahead
// of the rest. Null and a handler already listed are refused, so one query is not offered to the
// same handler twice.
bool CefMessageRouterBrowserSide::AddHandler(Handler* handler, bool first) {
    if (!handler)
        return false;
    auto& h = impl_->handlers;
    if (std::find(h.begin(), h.end(), handler) != h.end())
        return false;
    if (first)
        h.insert(h.begin(), handler);
    else
        h.push_back(handler);
    return true;
}

bool CefMessageRouterBrowserSide::RemoveHandler(Handler* handler) {
    auto& h = impl_->handlers;
    auto it = std::find(h.begin(), h.end(), handler);
    if (it == h.end())
        return false;
    h.erase(it);
    // Pending entries have to go with the handler, or a later cancel would call it through the
    // stored pointer after its removal.
    CancelPending(nullptr, handler);
    return true;
}

// Null for either argument matches everything. OnQueryCanceled needs a browser to name, so a sweep
// without one removes entries silently. No message goes to the renderer half.
void CefMessageRouterBrowserSide::CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) {
    for (auto it = impl_->pending.begin(); it != impl_->pending.end();) {
        bool match = (!browser || it->second.browserId == browser->GetIdentifier()) &&
                     (!handler || it->second.handler == handler);
        if (!match) {
            ++it;
            continue;
        }
        Handler* h = it->second.handler;
        int64 id = it->first;
        // The entry is erased before the handler is told, so if the handler answers its callback
        // from within OnQueryCanceled, the callback's own erase by id finds nothing and does no
        // harm to this loop.
        it = impl_->pending.erase(it);
        if (h && browser)
            h->OnQueryCanceled(browser, browser->GetMainFrame(), id);
    }
}

// Matches entries by the same rule as CancelPending.
int CefMessageRouterBrowserSide::GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) {
    int count = 0;
    for (const auto& kv : impl_->pending)
        if ((!browser || kv.second.browserId == browser->GetIdentifier()) &&
            (!handler || kv.second.handler == handler))
            ++count;
    return count;
}

void CefMessageRouterBrowserSide::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    CancelPending(browser, nullptr);
}

void CefMessageRouterBrowserSide::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) {
    CancelPending(browser, nullptr);
}

void CefMessageRouterBrowserSide::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
    // A navigation of the main frame replaces the page whose script asked, while one in a subframe
    // leaves the queries pending.
    if (frame && frame->IsMain())
        CancelPending(browser, nullptr);
}

// True means the message was the router's own, even when a cancel matches no entry; false lets the
// caller try other receivers.
bool CefMessageRouterBrowserSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                           CefProcessId source_process,
                                                           CefRefPtr<CefProcessMessage> message) {
    (void)source_process;
    if (!browser || !message)
        return false;
    std::string name = message->GetName().ToString();
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (name == CancelMessageName(impl_->config)) {
        int contextId = args->GetInt(0), requestId = args->GetInt(1);
        // The renderer half does not know query ids, so the entry is searched for by browser,
        // context and request. Finding none is normal, since the query may have been answered
        // while the cancel was on its way.
        for (auto it = impl_->pending.begin(); it != impl_->pending.end(); ++it) {
            if (it->second.browserId != browser->GetIdentifier() || it->second.contextId != contextId ||
                it->second.requestId != requestId)
                continue;
            Handler* h = it->second.handler;
            int64 id = it->first;
            impl_->pending.erase(it);
            if (h)
                h->OnQueryCanceled(browser, browser->GetMainFrame(), id);
            // The erase has invalidated the iterator, so the loop must not advance it.
            break;
        }
        return true;
    }
    if (name != QueryMessageName(impl_->config))
        return false;
    int contextId = args->GetInt(0), requestId = args->GetInt(1);
    CefString request = args->GetString(2);
    bool persistent = args->GetBool(3);
    int64 queryId = impl_->nextQuery++;
    // The callback removes the pending entry when the query ends; the router
    // may be gone by then, so it reaches it through a weak flag.
    Impl* impl = impl_.get();
    std::weak_ptr<bool> weak = impl_->alive;
    CefRefPtr<QueryCallback> callback =
        new QueryCallback(browser, name, contextId, requestId, persistent, [impl, weak, queryId]() {
            if (!weak.expired())
                impl->pending.erase(queryId);
        });
    // A copy, because a handler may add or remove handlers from within OnQuery, which would upset
    // iteration over the live list.
    std::vector<Handler*> handlers = impl_->handlers;
    for (Handler* h : handlers) {
        // Recorded before the call, so that a handler answering inside OnQuery has its entry
        // erased by the callback; recording it afterwards would leave a finished query listed as
        // pending.
        impl_->pending[queryId] = {browser->GetIdentifier(), contextId, requestId, h, persistent};
        if (h->OnQuery(browser, browser->GetMainFrame(), queryId, request, persistent, callback.get()))
            return true;
        // Declined, so the next handler is recorded under the same query id.
        impl_->pending.erase(queryId);
    }
    // Also reached when no handler is listed. The entry is already gone, so the callback's erase
    // changes nothing.
    callback->Failure(kUnhandledCode, kUnhandledText);
    return true;
}

// ---- renderer half

struct CefMessageRouterRendererSide::Impl {
    // A script context known to the router; its id is the router's own number and stands for the
    // context in messages.
    struct Context {
        int id;
        int browserId;
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefV8Context> context;
    };
    // What the script passed in. Either callback may be null, in which case an answer of that kind
    // is dropped.
    struct Request {
        CefRefPtr<CefV8Value> onSuccess;
        CefRefPtr<CefV8Value> onFailure;
        bool persistent;
    };
    CefMessageRouterConfig config;
    std::vector<Context> contexts;
    std::map<std::pair<int, int>, Request> pending;  // by context id, request id
    int nextContext = 1;
    int nextRequest = 1;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // The result points into the vector and holds only until a context is added or removed.
    Context* find(int id) {
        for (Context& c : contexts)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    // Compared with IsSame because separate CefV8Context objects can stand for one underlying
    // context.
    Context* find(CefRefPtr<CefV8Context> context) {
        for (Context& c : contexts)
            if (c.context->IsSame(context))
                return &c;
        return nullptr;
    }
};

namespace {

// The native side of both script functions of one context. Script may keep a function after the
// router or the context's record is gone, so this holds a weak flag and an id, and Execute checks
// both before using them.
class RouterFunctions : public CefV8Handler {
public:
    RouterFunctions(CefMessageRouterRendererSide::Impl* impl, int contextId)
        : impl_(impl), alive_(impl->alive), contextId_(contextId) {}

    // True with exception set makes the call throw in script; false means the call was not
    // handled.
    bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        (void)object;
        if (alive_.expired())
            return false;
        CefMessageRouterRendererSide::Impl::Context* ctx = impl_->find(contextId_);
        if (!ctx)
            return false;
        if (name == impl_->config.js_query_function)
            return Query(*ctx, arguments, retval, exception);
        if (name == impl_->config.js_cancel_function)
            return Cancel(*ctx, arguments, retval, exception);
        return false;
    }

private:
    bool Query(CefMessageRouterRendererSide::Impl::Context& ctx, const CefV8ValueList& arguments,
               CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
            exception = "Invalid arguments; expecting a single object";
            return true;
        }
        CefRefPtr<CefV8Value> arg = arguments[0];
        CefRefPtr<CefV8Value> request = arg->GetValue("request");
        if (!request || !request->IsString()) {
            exception = "Invalid arguments; object member 'request' is required and must have type string";
            return true;
        }
        CefRefPtr<CefV8Value> onSuccess = arg->GetValue("onSuccess");
        CefRefPtr<CefV8Value> onFailure = arg->GetValue("onFailure");
        // Both callbacks are optional, but a wrong type is refused before anything is recorded or
        // sent, so a call that throws leaves no pending entry.
        if ((onSuccess && !onSuccess->IsFunction()) || (onFailure && !onFailure->IsFunction())) {
            exception =
                "Invalid arguments; object members 'onSuccess' and 'onFailure' must have type function";
            return true;
        }
        CefRefPtr<CefV8Value> persistentValue = arg->GetValue("persistent");
        bool persistent = persistentValue && persistentValue->GetBoolValue();
        // One counter serves all contexts: if context 1 asks, then context 2, they get requests 1
        // and 2. The script receives this number and passes it to the cancel function.
        int requestId = impl_->nextRequest++;
        // Recorded before the message is sent, so the answer cannot arrive ahead of its record.
        impl_->pending[{ctx.id, requestId}] = {onSuccess, onFailure, persistent};
        CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(QueryMessageName(impl_->config));
        CefRefPtr<CefListValue> args = m->GetArgumentList();
        args->SetInt(0, ctx.id);
        args->SetInt(1, requestId);
        args->SetString(2, request->GetStringValue());
        args->SetBool(3, persistent);
        ctx.browser->SendProcessMessage(PID_BROWSER, m);
        retval = CefV8Value::CreateInt(requestId);
        return true;
    }

    bool Cancel(CefMessageRouterRendererSide::Impl::Context& ctx, const CefV8ValueList& arguments,
                CefRefPtr<CefV8Value>& retval, CefString& exception) {
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
            exception = "Invalid arguments; expecting a single integer";
            return true;
        }
        int requestId = arguments[0]->GetIntValue();
        // The key includes the caller's context, so canceling request 5 of context 1 from context
        // 2 gives false and sends nothing. Once the record is erased, an answer already on its way
        // runs neither callback.
        bool found = impl_->pending.erase({ctx.id, requestId}) > 0;
        if (found) {
            CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create(CancelMessageName(impl_->config));
            m->GetArgumentList()->SetInt(0, ctx.id);
            m->GetArgumentList()->SetInt(1, requestId);
            ctx.browser->SendProcessMessage(PID_BROWSER, m);
        }
        retval = CefV8Value::CreateBool(found);
        return true;
    }

    CefMessageRouterRendererSide::Impl* impl_;
    std::weak_ptr<bool> alive_;
    int contextId_;
    IMPLEMENT_REFCOUNTING(RouterFunctions);
};

}  // namespace

CefMessageRouterRendererSide::CefMessageRouterRendererSide() : impl_(new Impl) {}
CefMessageRouterRendererSide::~CefMessageRouterRendererSide() = default;

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
    CefRefPtr<CefMessageRouterRendererSide> router = new CefMessageRouterRendererSide();
    router->impl_->config = config;
    return router;
}

int CefMessageRouterRendererSide::GetContextCount(CefRefPtr<CefBrowser> browser) {
    int count = 0;
    for (const auto& c : impl_->contexts)
        if (!browser || c.browserId == browser->GetIdentifier())
            ++count;
    return count;
}

void CefMessageRouterRendererSide::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                    CefRefPtr<CefV8Context> context) {
    (void)frame;
    // A context already known is skipped, so a repeated call neither assigns a second id nor
    // installs the functions again.
    if (!browser || !context || impl_->find(context))
        return;
    int id = impl_->nextContext++;
    impl_->contexts.push_back({id, browser->GetIdentifier(), browser, context});
    // V8 values can be created only while a context is entered, and each successful Enter needs
    // its Exit.
    if (!context->Enter())
        return;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    // One object serves both functions and tells them apart by name in Execute. The attributes
    // below keep page script from overwriting, listing or deleting them.
    CefRefPtr<CefV8Handler> functions = new RouterFunctions(impl_.get(), id);
    for (const CefString& name : {impl_->config.js_query_function, impl_->config.js_cancel_function}) {
        CefRefPtr<CefV8Value> fn = CefV8Value::CreateFunction(name, functions);
        if (global && fn)
            global->SetValue(name, fn,
                             static_cast<cef_v8_propertyattribute_t>(V8_PROPERTY_ATTRIBUTE_READONLY |
                                                                     V8_PROPERTY_ATTRIBUTE_DONTENUM |
                                                                     V8_PROPERTY_ATTRIBUTE_DONTDELETE));
    }
    context->Exit();
}

void CefMessageRouterRendererSide::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefV8Context> context) {
    (void)browser, (void)frame;
    Impl::Context* ctx = impl_->find(context);
    if (!ctx)
        return;
    // Copied because ctx points into the vector that is changed below.
    int id = ctx->id;
    // These queries end without a call to onFailure, since the context it would run in is going
    // away.
    for (auto it = impl_->pending.begin(); it != impl_->pending.end();)
        it = it->first.first == id ? impl_->pending.erase(it) : std::next(it);
    impl_->contexts.erase(std::remove_if(impl_->contexts.begin(), impl_->contexts.end(),
                                         [id](const Impl::Context& c) { return c.id == id; }),
                          impl_->contexts.end());
}

bool CefMessageRouterRendererSide::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                                            CefProcessId source_process,
                                                            CefRefPtr<CefProcessMessage> message) {
    (void)browser, (void)source_process;
    if (!message || message->GetName().ToString() != QueryMessageName(impl_->config))
        return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    int contextId = args->GetInt(0), requestId = args->GetInt(1);
    bool success = args->GetBool(2);
    auto it = impl_->pending.find({contextId, requestId});
    Impl::Context* ctx = impl_->find(contextId);
    // The query was canceled or its context released. The message is still the router's own, so it
    // is consumed.
    if (it == impl_->pending.end() || !ctx)
        return true;
    // Copied out because the entry may be erased next, and the callback may itself start or cancel
    // queries and so change the map.
    Impl::Request request = it->second;
    if (!success || !request.persistent)
        impl_->pending.erase(it);
    // A reference of its own, since ctx may no longer be valid once script has run.
    CefRefPtr<CefV8Context> context = ctx->context;
    CefRefPtr<CefV8Value> fn = success ? request.onSuccess : request.onFailure;
    // Enter comes last in the test, so an early return leaves no context entered.
    if (!fn || !context->IsValid() || !context->Enter())
        return true;
    CefV8ValueList callArgs;
    if (success) {
        callArgs.push_back(CefV8Value::CreateString(args->GetString(3)));
    } else {
        callArgs.push_back(CefV8Value::CreateInt(args->GetInt(3)));
        callArgs.push_back(CefV8Value::CreateString(args->GetString(4)));
    }
    // With no receiver given, the function runs against the context's global object.
    fn->ExecuteFunctionWithContext(context, nullptr, callArgs);
    context->Exit();
    return true;
}
