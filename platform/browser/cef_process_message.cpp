/*
 * Builds named messages, each with its own argument list, and the locked deep copies that a
 * receiver gets.
 */
#include "platform/browser/cef_process_message.h"

#include "platform/browser/internal/value_access.h"

CefProcessMessage::CefProcessMessage(const CefString& name) : name_(name), args_(CefListValue::Create()) {}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
    return new CefProcessMessage(name);
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() {
    CefRefPtr<CefProcessMessage> copy = new CefProcessMessage(name_);
    // Replaces the list made by the constructor, so the copy shares no arguments with its source.
    copy->args_ = args_->Copy();
    return copy;
}

namespace cefstub {
namespace internal {

CefRefPtr<CefProcessMessage> MessageAccess::ReadOnlyCopy(CefRefPtr<CefProcessMessage> message) {
    CefRefPtr<CefProcessMessage> copy = message->Copy();
    copy->readOnly_ = true;
    // The list is locked separately from the message.
    ValueAccess::SetReadOnly(copy->args_.get());
    return copy;
}

}  // namespace internal
}  // namespace cefstub
