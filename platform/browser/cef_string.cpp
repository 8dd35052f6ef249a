/*
 * Turns incoming text into valid UTF-8 and back into code points. Constructors that take text
 * repair it into the object's own buffer; assignments repair it too but write through mut(), which
 * goes to the attached field when there is one. Reading out an attached field repairs the copy,
 * not the field.
 */
#include "platform/browser/cef_string.h"

#include <iterator>

#include <utf8.h>

namespace {

bool IsAscii(const std::string& in) {
    unsigned char any = 0;
    // OR collects the high bits of all bytes, so one test after the loop is enough.
    for (unsigned char c : in)
        any |= c;
    return (any & 0x80) == 0;
}

std::string RepairUtf8(const std::string& in) {
    if (IsAscii(in) || utf8::is_valid(in.begin(), in.end()))
        return in;
    std::string out;
    out.reserve(in.size());
    utf8::replace_invalid(in.begin(), in.end(), std::back_inserter(out));
    return out;
}

bool IsCharacter(uint32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

std::string WideToUtf8(const std::wstring& in) {
    std::string out;
    out.reserve(in.size());
    auto it = std::back_inserter(out);
    for (wchar_t wc : in) {
        // A negative wchar_t turns into a number above 0x10FFFF here and so ends up as U+FFFD.
        uint32_t cp = static_cast<uint32_t>(wc);
        it = utf8::append(IsCharacter(cp) ? cp : 0xFFFD, it);
    }
    return out;
}

}  // namespace

// A copy owns its text even if other is attached, so writing to the copy does not reach the field.
CefString::CefString(const CefString& other) : own_(other.ToString()), attached_(nullptr) {}
CefString::CefString(const std::string& utf8) : own_(RepairUtf8(utf8)), attached_(nullptr) {}
CefString::CefString(const char* utf8) : own_(utf8 ? RepairUtf8(utf8) : std::string()), attached_(nullptr) {}
CefString::CefString(const std::wstring& wide) : own_(WideToUtf8(wide)), attached_(nullptr) {}
CefString::CefString(const wchar_t* wide)
    : own_(wide ? WideToUtf8(wide) : std::string()), attached_(nullptr) {}
// Reading through an attached field never writes to it (it may be const);
// its text is repaired when it is read out.
CefString::CefString(const cef_string_t* field) : attached_(const_cast<cef_string_t*>(field)) {}

CefString& CefString::operator=(const CefString& other) {
    if (this != &other)
        mut() = other.ToString();
    return *this;
}

CefString& CefString::operator=(const char* utf8) {
    FromString(utf8 ? std::string(utf8) : std::string());
    return *this;
}

CefString& CefString::operator=(const wchar_t* wide) {
    FromWString(wide ? std::wstring(wide) : std::wstring());
    return *this;
}

std::string CefString::ToString() const {
    // own_ needs no repair: whatever is stored there has been repaired already.
    return attached_ ? RepairUtf8(attached_->utf8) : own_;
}

std::wstring CefString::ToWString() const {
    // An attached field may have been written directly: repair before reading.
    const std::string s = RepairUtf8(str());
    std::wstring out;
    out.reserve(s.size());
    auto it = s.begin();
    // utf8::next throws on malformed bytes, which the repair above rules out.
    while (it != s.end())
        out.push_back(static_cast<wchar_t>(utf8::next(it, s.end())));
    return out;
}

bool CefString::FromString(const std::string& utf8) {
    mut() = RepairUtf8(utf8);
    return true;
}

bool CefString::FromWString(const std::wstring& wide) {
    mut() = WideToUtf8(wide);
    return true;
}
