// Internal access to the V8 model: contexts made and released by the layer,
// and script functions for the driver.
#pragma once

#include <string>

#include "platform/browser/cef_v8.h"
#include "platform/browser/internal/records.h"

namespace cefstub {
namespace internal {

struct V8Access {
    static CefRefPtr<CefV8Context> NewContext(CefRefPtr<CefBrowser> rendererBrowser,
                                              CefRefPtr<CefFrame> rendererFrame, int browserId,
                                              const std::string& frameName);
    // Invalidates the context and every object made in it.
    static void Release(CefRefPtr<CefV8Context> context);
    static CefRefPtr<CefV8Value> NewScriptFunction(const std::string& name,
                                                   cefstub::internal::ScriptBody body);

    // For the model's own code.
    static CefV8Value* Allocate();
    static CefV8Value::Impl& Of(CefV8Value* value) { return *value->impl_; }
    static CefV8Context::Impl& Of(CefV8Context* context) { return *context->impl_; }
};

}  // namespace internal
}  // namespace cefstub
