#include "platform/browser/cef_url.h"

#include <cctype>
#include <string>
#include <vector>

namespace {

struct Url {
    std::string scheme, username, password, host, port, path, query, fragment;
    bool standard = false;
    bool hasQuery = false;
    bool hasFragment = false;
};

bool IsStandard(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

int DefaultPort(const std::string& scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Percent-encodes spaces, controls, non-ASCII bytes and the characters given.
std::string Escape(const std::string& in, const char* also) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        bool escape = c <= 0x20 || c >= 0x7F;
        for (const char* p = also; *p && !escape; ++p)
            escape = c == static_cast<unsigned char>(*p);
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string NormalisePath(const std::string& raw) {
    std::string path = raw;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.empty() || path[0] != '/')
        path.insert(path.begin(), '/');
    std::vector<std::string> segments;
    size_t start = 1;
    bool trailing = false;
    while (true) {
        size_t end = path.find('/', start);
        std::string seg = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string dots = Lower(seg);  // "%2E" is a dot as well
        bool last = end == std::string::npos;
        if (dots == "." || dots == "%2e") {
            trailing = last;
        } else if (dots == ".." || dots == "%2e%2e" || dots == ".%2e" || dots == "%2e.") {
            if (!segments.empty())
                segments.pop_back();
            trailing = last;
        } else {
            segments.push_back(seg);
            trailing = false;
        }
        if (last)
            break;
        start = end + 1;
    }
    std::string out;
    for (const std::string& s : segments)
        out += "/" + s;
    if (trailing || out.empty())
        out += "/";
    return Escape(out, "\"<>`");
}

bool ValidHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return host.size() > 2;
    }
    for (unsigned char c : host) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (std::string("#%/:<>?@[\\]^|\"").find(static_cast<char>(c)) != std::string::npos)
            return false;
    }
    return true;
}

bool Parse(const std::string& input, Url& url) {
    // Trim spaces and controls at both ends; drop tabs and line breaks inside.
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20)
        --e;
    std::string text;
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r')
            text += input[i];

    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    url.scheme = Lower(text.substr(0, colon));
    url.standard = IsStandard(url.scheme);
    std::string rest = text.substr(colon + 1);

    // Fragment and query.
    size_t hash = rest.find('#');
    if (hash != std::string::npos) {
        url.hasFragment = true;
        url.fragment = Escape(rest.substr(hash + 1), "");
        rest.erase(hash);
    }
    size_t q = rest.find('?');
    if (q != std::string::npos) {
        url.hasQuery = true;
        url.query = Escape(rest.substr(q + 1), url.standard ? "\"<>'" : "");
        rest.erase(q);
    }

    if (!url.standard) {
        url.path = Escape(rest, "");
        return true;
    }

    bool file = url.scheme == "file";
    size_t pos = 0;
    if (file) {
        if (rest.compare(0, 2, "//") != 0 && rest.compare(0, 2, "\\\\") != 0) {
            url.path = NormalisePath(rest);
            return true;
        }
        pos = 2;
    } else {
        while (pos < rest.size() && (rest[pos] == '/' || rest[pos] == '\\'))
            ++pos;
    }
    size_t authEnd = rest.find_first_of("/\\", pos);
    std::string authority =
        rest.substr(pos, authEnd == std::string::npos ? std::string::npos : authEnd - pos);
    std::string path = authEnd == std::string::npos ? std::string() : rest.substr(authEnd);

    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string info = authority.substr(0, at);
        authority.erase(0, at + 1);
        size_t c = info.find(':');
        url.username = Escape(info.substr(0, c), "\"<>@/");
        if (c != std::string::npos)
            url.password = Escape(info.substr(c + 1), "\"<>@/");
    }
    std::string host = authority, port;
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos)
            return false;
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':')
                return false;
            port = host.substr(close + 2);
        }
        host.erase(close + 1);
    } else {
        size_t c = host.rfind(':');
        if (c != std::string::npos) {
            port = host.substr(c + 1);
            host.erase(c);
        }
    }
    host = Lower(host);
    if (!ValidHost(host))
        return false;
    if (host.empty() && !file)
        return false;
    if (!port.empty()) {
        if (file || port.size() > 5)
            return false;
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        int value = std::stoi(port);
        if (value > 65535)
            return false;
        port = value == DefaultPort(url.scheme) ? std::string() : std::to_string(value);
    }
    url.host = host;
    url.port = port;
    url.path = NormalisePath(path);
    return true;
}

std::string Spec(const Url& url) {
    std::string spec = url.scheme + ":";
    if (url.standard) {
        spec += "//";
        if (!url.username.empty() || !url.password.empty()) {
            spec += url.username;
            if (!url.password.empty())
                spec += ":" + url.password;
            spec += "@";
        }
        spec += url.host;
        if (!url.port.empty())
            spec += ":" + url.port;
    }
    spec += url.path;
    if (url.hasQuery)
        spec += "?" + url.query;
    if (url.hasFragment)
        spec += "#" + url.fragment;
    return spec;
}

}  // namespace

bool CefParseURL(const CefString& url, CefURLParts& parts) {
    Url u;
    if (!Parse(url.ToString(), u))
        return false;
    CefString(&parts.spec) = Spec(u);
    CefString(&parts.scheme) = u.scheme;
    CefString(&parts.username) = u.username;
    CefString(&parts.password) = u.password;
    CefString(&parts.host) = u.host;
    CefString(&parts.port) = u.port;
    std::string origin;
    if (u.standard && u.scheme != "file")
        origin = u.scheme + "://" + u.host + (u.port.empty() ? "" : ":" + u.port) + "/";
    CefString(&parts.origin) = origin;
    CefString(&parts.path) = u.path;
    CefString(&parts.query) = u.query;
    CefString(&parts.fragment) = u.fragment;
    return true;
}

bool CefCreateURL(const CefURLParts& parts, CefString& url) {
    std::string spec = CefString(&parts.spec).ToString();
    if (spec.empty()) {
        std::string scheme = CefString(&parts.scheme).ToString();
        if (scheme.empty())
            return false;
        std::string username = CefString(&parts.username).ToString();
        std::string password = CefString(&parts.password).ToString();
        std::string host = CefString(&parts.host).ToString();
        std::string port = CefString(&parts.port).ToString();
        std::string path = CefString(&parts.path).ToString();
        std::string query = CefString(&parts.query).ToString();
        std::string fragment = CefString(&parts.fragment).ToString();
        bool standard = IsStandard(Lower(scheme));
        spec = scheme + ":";
        if (standard || !host.empty()) {
            spec += "//";
            if (!username.empty() || !password.empty())
                spec += username + (password.empty() ? "" : ":" + password) + "@";
            spec += host;
            if (!port.empty())
                spec += ":" + port;
            if (!path.empty() && path[0] != '/')
                spec += "/";
        }
        spec += path;
        if (!query.empty())
            spec += "?" + query;
        if (!fragment.empty())
            spec += "#" + fragment;
    }
    Url u;
    if (!Parse(spec, u))
        return false;
    url = Spec(u);
    return true;
}
