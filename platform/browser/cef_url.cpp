/*
 * Parses URL text into parts, normalises them and writes them back as text. CefParseURL runs
 * Parse, rebuilds the full text with Spec and copies the parts out. CefCreateURL joins the parts
 * into raw text and sends it through the same Parse and Spec, so both give the same normal form.
 * Standard schemes get an authority and a path with its dot segments resolved; for other schemes
 * the text between the colon and the query or fragment is one opaque path.
 */
#include "platform/browser/cef_url.h"

#include "platform/browser/internal/url_access.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Url {
    std::string scheme, username, password, host, port, path, query, fragment;
    bool standard = false;
    // These two flags record that the mark was there even if nothing follows it, so Spec can write
    // a bare "?" or "#" back.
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

// Case-insensitive comparison with a lower-case word.
bool EqualsLower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i])
            return false;
    return true;
}

// "%2E" is a dot as well.
bool IsDotSegment(std::string_view seg) {
    return seg == "." || EqualsLower(seg, "%2e");
}

bool IsDotDotSegment(std::string_view seg) {
    return seg == ".." || EqualsLower(seg, "%2e%2e") || EqualsLower(seg, ".%2e") || EqualsLower(seg, "%2e.");
}

// Percent-encodes spaces, controls, non-ASCII bytes and the characters given,
// appending to out.
void AppendEscaped(std::string& out, std::string_view in, const char* also) {
    static const char* hex = "0123456789ABCDEF";
    out.reserve(out.size() + in.size());
    for (unsigned char c : in) {
        // '%' is in none of the callers' lists, so text that is already escaped is not escaped
        // twice: "%20" stays "%20". Bytes from 0x7F up are escaped one by one, so "é" (0xC3 0xA9)
        // becomes "%C3%A9".
        const bool escape = c <= 0x20 || c >= 0x7F || (*also != '\0' && std::strchr(also, c) != nullptr);
        if (escape) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string Escape(std::string_view in, const char* also) {
    std::string out;
    AppendEscaped(out, in, also);
    return out;
}

// One pass: each segment is appended to the result, and ".." cuts the result
// back to where the last segment began.
std::string NormalisePath(std::string_view raw) {
    std::string path;
    path.reserve(raw.size() + 1);
    // The scan below starts at index 1, so the text must begin with a slash.
    if (raw.empty() || (raw[0] != '/' && raw[0] != '\\'))
        path += '/';
    for (char c : raw)
        path += c == '\\' ? '/' : c;
    std::string out;
    out.reserve(path.size() + 1);
    std::vector<size_t> starts;  // where each kept segment's "/" stands in out
    bool trailing = false;
    size_t start = 1;
    while (true) {
        const size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        const std::string_view seg =
            std::string_view(path).substr(start, last ? std::string_view::npos : end - start);
        if (IsDotSegment(seg)) {
            // A dot segment at the very end still names a directory, so "/a/." ends up as "/a/".
            trailing = last;
        } else if (IsDotDotSegment(seg)) {
            // A ".." with nothing left to remove is dropped, so the path does not climb above the
            // root: "/../a" becomes "/a". Otherwise "/a/b/../c" goes from "/a/b" back to "/a",
            // then to "/a/c".
            if (!starts.empty()) {
                out.resize(starts.back());
                starts.pop_back();
            }
            trailing = last;
        } else {
            // Empty segments are kept like others: "/a//b" is unchanged, and the slash at the end
            // of "/a/" survives as an empty last segment.
            starts.push_back(out.size());
            out += '/';
            out.append(seg.data(), seg.size());
            trailing = false;
        }
        if (last)
            break;
        start = end + 1;
    }
    if (trailing || out.empty())
        out += '/';
    return Escape(out, "\"<>`");
}

// An empty name passes here; Parse refuses it for schemes other than file. The port must be cut
// off already, as ':' is accepted only inside brackets.
bool ValidHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            char c = host[i];
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return host.size() > 2;
    }
    static const char* forbidden = "#%/:<>?@[\\]^|\"";
    for (unsigned char c : host) {
        // Names outside ASCII are refused rather than converted, so an international name must
        // arrive in its "xn--" form. Refusing 0 here also keeps it from strchr, which would match
        // it with the list's terminator.
        if (c <= 0x20 || c >= 0x7F)
            return false;
        if (std::strchr(forbidden, c) != nullptr)
            return false;
    }
    return true;
}

// May return false with url partly filled, so callers use it only after true.
bool Parse(std::string_view input, Url& url) {
    // Trim spaces and controls at both ends; drop tabs and line breaks inside.
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20)
        ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20)
        --e;
    std::string text;
    text.reserve(e - b);
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r')
            text += input[i];

    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    for (size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    url.scheme = Lower(text.substr(0, colon));
    url.standard = IsStandard(url.scheme);
    std::string_view rest = std::string_view(text).substr(colon + 1);

    // Fragment and query.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.hasFragment = true;
        url.fragment = Escape(rest.substr(hash + 1), "");
        rest = rest.substr(0, hash);
    }
    const size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        url.hasQuery = true;
        url.query = Escape(rest.substr(q + 1), url.standard ? "\"<>'" : "");
        rest = rest.substr(0, q);
    }

    if (!url.standard) {
        // Other schemes have no authority here: the remaining text, with any slashes, becomes the
        // path, and host and port stay empty.
        url.path = Escape(rest, "");
        return true;
    }

    const bool file = url.scheme == "file";
    size_t pos = 0;
    if (file) {
        // Without a leading pair of slashes there is no host, and the text is all path. With
        // "///a" the pair is skipped, the host is empty and the path is "/a".
        if (rest.compare(0, 2, "//") != 0 && rest.compare(0, 2, "\\\\") != 0) {
            url.path = NormalisePath(rest);
            return true;
        }
        pos = 2;
    } else {
        while (pos < rest.size() && (rest[pos] == '/' || rest[pos] == '\\'))
            ++pos;
    }
    const size_t authEnd = rest.find_first_of("/\\", pos);
    std::string_view authority =
        rest.substr(pos, authEnd == std::string_view::npos ? std::string_view::npos : authEnd - pos);
    const std::string_view path =
        authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

    // The last '@' ends the user information, so "a@b@h" has the host "h" and the username
    // "a%40b".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const size_t c = info.find(':');
        url.username = Escape(info.substr(0, c), "\"<>@/");
        if (c != std::string_view::npos)
            url.password = Escape(info.substr(c + 1), "\"<>@/");
    }
    std::string host(authority), port;
    // A bracketed address holds colons itself, so the port is sought only after ']': "[::1]:8080"
    // splits into "[::1]" and "8080".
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
    host = Lower(std::move(host));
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
        // Five digits at most get here, so stoi cannot overflow. Leading zeros disappear and the
        // scheme's default port is dropped: "0080" leaves no port for http, while "08080" becomes
        // "8080".
        int value = std::stoi(port);
        if (value > 65535)
            return false;
        port = value == DefaultPort(url.scheme) ? std::string() : std::to_string(value);
    }
    url.host = std::move(host);
    url.port = std::move(port);
    url.path = NormalisePath(path);
    return true;
}

std::string Spec(const Url& url) {
    std::string spec;
    // The 8 covers the separators at their most: "://", ':' before the password, '@', ':' before
    // the port, '?' and '#'.
    spec.reserve(url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
                 url.port.size() + url.path.size() + url.query.size() + url.fragment.size() + 8);
    spec += url.scheme;
    spec += ':';
    // Only standard URLs get their "//" here; for others it is part of the path if it was given.
    if (url.standard) {
        spec += "//";
        if (!url.username.empty() || !url.password.empty()) {
            spec += url.username;
            if (!url.password.empty()) {
                spec += ':';
                spec += url.password;
            }
            spec += '@';
        }
        spec += url.host;
        if (!url.port.empty()) {
            spec += ':';
            spec += url.port;
        }
    }
    spec += url.path;
    if (url.hasQuery) {
        spec += '?';
        spec += url.query;
    }
    if (url.hasFragment) {
        spec += '#';
        spec += url.fragment;
    }
    return spec;
}

}  // namespace

namespace cefstub {
namespace internal {

std::atomic<size_t>& UrlParseCalls() {
    static std::atomic<size_t> calls{0};
    return calls;
}

}  // namespace internal
}  // namespace cefstub

bool CefParseURL(const CefString& url, CefURLParts& parts) {
    // Failed calls count too, but CefCreateURL does not, as it calls Parse directly. Relaxed order
    // is enough because the increment publishes no other data.
    cefstub::internal::UrlParseCalls().fetch_add(1, std::memory_order_relaxed);
    Url u;
    // On failure the caller's parts stay as they were.
    if (!Parse(url.ToString(), u))
        return false;
    CefString(&parts.spec) = Spec(u);
    CefString(&parts.scheme) = u.scheme;
    CefString(&parts.username) = u.username;
    CefString(&parts.password) = u.password;
    CefString(&parts.host) = u.host;
    CefString(&parts.port) = u.port;
    std::string origin;
    // The origin leaves out username and password and ends in a slash; file and non-standard URLs
    // get an empty one.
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
            // Keeps a relative path from running into the host or port: "h" and "a" give "h/a",
            // not "ha".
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
    // Parsing the assembled text escapes and checks the parts; url is written only when that
    // succeeds.
    if (!Parse(spec, u))
        return false;
    url = Spec(u);
    return true;
}
