// Internal construction of framework requests.
#pragma once

#include <string>

#include "platform/browser/cef_request.h"

namespace cefstub {
namespace internal {

struct RequestAccess {
    static CefRefPtr<CefRequest> Make(const std::string& url, const std::string& method,
                                      const CefRequest::HeaderMap& headers, cef_resource_type_t type,
                                      cef_transition_type_t transition, bool readOnly);
    // Applies to the request and its post data.
    static void SetReadOnly(CefRefPtr<CefRequest> request, bool readOnly);
};

}  // namespace internal
}  // namespace cefstub
