// Registration of custom schemes (OnRegisterCustomSchemes).
#pragma once

#include <string>
#include <vector>

#include "platform/browser/cef_string.h"

// Collects scheme names during registration; copying is disabled, so callers share one list by
// reference.
class CefSchemeRegistrar {
public:
    CefSchemeRegistrar() = default;
    CefSchemeRegistrar(const CefSchemeRegistrar&) = delete;
    CefSchemeRegistrar& operator=(const CefSchemeRegistrar&) = delete;

    // False for an empty or already registered name.
    bool AddCustomScheme(const CefString& scheme_name, bool is_standard, bool is_local,
                         bool is_display_isolated, bool is_secure, bool is_cors_enabled,
                         bool is_csp_bypassing);
    // A later successful AddCustomScheme may reallocate the vector, which invalidates iterators
    // and references to elements taken from here.
    const std::vector<std::string>& schemes() const { return schemes_; }

private:
    std::vector<std::string> schemes_;
};
