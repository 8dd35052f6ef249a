#include "platform/browser/cef_scheme.h"

#include <algorithm>

bool CefSchemeRegistrar::AddCustomScheme(const CefString& scheme_name, bool, bool, bool, bool, bool, bool) {
    std::string name = scheme_name.ToString();
    if (name.empty() || std::find(schemes_.begin(), schemes_.end(), name) != schemes_.end())
        return false;
    schemes_.push_back(name);
    return true;
}
