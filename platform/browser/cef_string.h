// Text of the browser layer. A CefString holds UTF-8; it converts from and to
// UTF-8 (std::string) and UTF-32 (std::wstring, 4-byte wchar_t). Invalid input
// (bad UTF-8 bytes, code points that are no characters) is repaired with
// U+FFFD, so a CefString always holds valid UTF-8.
#pragma once

#include <string>

// String field of the framework's settings records. Use it through
// CefString(&record.field), which refers to the field without copying.
struct cef_string_t {
    std::string utf8;
};

class CefString {
public:
    CefString() : attached_(nullptr) {}
    CefString(const CefString& other);
    CefString(const std::string& utf8);
    CefString(const char* utf8);
    CefString(const std::wstring& wide);
    CefString(const wchar_t* wide);
    // Refers to an existing string field: reads and writes go to the field,
    // which must outlive this object.
    CefString(const cef_string_t* field);
    ~CefString() = default;

    CefString& operator=(const CefString& other);
    CefString& operator=(const std::string& utf8) { return FromString(utf8), *this; }
    CefString& operator=(const char* utf8);
    CefString& operator=(const std::wstring& wide) { return FromWString(wide), *this; }
    CefString& operator=(const wchar_t* wide);

    bool empty() const { return str().empty(); }
    // Length in UTF-8 bytes.
    size_t length() const { return str().size(); }
    size_t size() const { return str().size(); }
    void clear() { mut().clear(); }
    int compare(const CefString& other) const { return str().compare(other.str()); }

    std::string ToString() const;
    std::wstring ToWString() const;
    bool FromString(const std::string& utf8);
    bool FromWString(const std::wstring& wide);
    bool FromASCII(const char* ascii) { return FromString(ascii ? ascii : ""); }

    operator std::string() const { return ToString(); }
    operator std::wstring() const { return ToWString(); }

private:
    const std::string& str() const { return attached_ ? attached_->utf8 : own_; }
    std::string& mut() { return attached_ ? attached_->utf8 : own_; }

    std::string own_;
    cef_string_t* attached_;
};

inline bool operator==(const CefString& a, const CefString& b) {
    return a.compare(b) == 0;
}
inline bool operator!=(const CefString& a, const CefString& b) {
    return a.compare(b) != 0;
}
inline bool operator<(const CefString& a, const CefString& b) {
    return a.compare(b) < 0;
}
inline bool operator>(const CefString& a, const CefString& b) {
    return a.compare(b) > 0;
}
inline bool operator<=(const CefString& a, const CefString& b) {
    return a.compare(b) <= 0;
}
inline bool operator>=(const CefString& a, const CefString& b) {
    return a.compare(b) >= 0;
}
