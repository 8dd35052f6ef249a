// A message between the browser half and the renderer half: a name and an
// argument list. Sending copies the message; the receiver gets a read-only copy.
#pragma once

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_values.h"

namespace cefstub {
namespace internal {
struct MessageAccess;
}
}  // namespace cefstub

class CefProcessMessage : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefProcessMessage> Create(const CefString& name);

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    // A writable deep copy.
    CefRefPtr<CefProcessMessage> Copy();
    CefString GetName() { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() { return args_; }

private:
    friend struct cefstub::internal::MessageAccess;
    explicit CefProcessMessage(const CefString& name);
    ~CefProcessMessage() override = default;

    CefString name_;
    CefRefPtr<CefListValue> args_;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefProcessMessage);
};
