/*
 * Keeps a list of scheme names in the order they were added, after a linear search that turns away
 * repeats.
 */
#include "platform/browser/cef_scheme.h"

#include <algorithm>

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                                         bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                                         bool is_csp_bypassing) {
    (void)is_standard, (void)is_local, (void)is_display_isolated, (void)is_secure, (void)is_cors_enabled,
        (void)is_csp_bypassing;
    std::string name = scheme_name.ToString();
    // Names are compared byte by byte, so "App" is accepted after "app".
    if (name.empty() || std::find(schemes_.begin(), schemes_.end(), name) != schemes_.end())
        return false;
    schemes_.push_back(name);
    return true;
}
