// Internal access to values: marking a copy read-only.
#pragma once

#include "platform/browser/cef_process_message.h"
#include "platform/browser/cef_values.h"

namespace cefstub {
namespace internal {

struct ValueAccess {
    // Makes the list and everything below it read-only.
    static void SetReadOnly(CefListValue* list);
    static void SetReadOnly(CefDictionaryValue* dict);
};

struct MessageAccess {
    // The copy a receiver gets: deep, and read-only throughout.
    static CefRefPtr<CefProcessMessage> ReadOnlyCopy(CefRefPtr<CefProcessMessage> message);
};

}  // namespace internal
}  // namespace cefstub
