/*
 * Turns URL text into decoded parts and back. Parsing settles the scheme first, then cuts the rest
 * at "/", "?" and "#" into authority, path and query. Path and query are decoded after the
 * cutting, so an encoded delimiter inside a part can't split it; the host is kept as written.
 * Parse() fills a local Url and copies it to the caller's object as its last step, so the early
 * returns have nothing to undo. Writing reverses this, with "%20" for a space in the path and "+"
 * in the query.
 */
#include "ZubUtils/url/Url.h"

#include <tuple>

#include "ZubUtils/string/String.h"
#include "ZubUtils/url/UrlEncoder.h"

namespace zub {

namespace {

const char kSchemeSeparator[] = "://";
const char kHttpScheme[] = "http";
const char kWsScheme[] = "ws";
const unsigned short kDefaultPort = 80;
const unsigned short kDefaultSecurePort = 443;

// Null covers PROTOCOL_NONE and any value outside the enum. ToString() relies on it twice: to
// leave the scheme out and to write the port even when it is 80 or 443.
const char* SchemeName(Url::Protocol protocol) {
    switch (protocol) {
        case Url::PROTOCOL_HTTP:
            return kHttpScheme;
        case Url::PROTOCOL_WS:
            return kWsScheme;
        default:
            return nullptr;
    }
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A parameter with an empty value is written without "=", so "a=" and "a" both come back as "a".
// No parameters give an empty string, without a "?".
std::string EncodeQuery(const Url::QueryParameters& query) {
    std::string out;
    for (const auto& parameter : query) {
        out += out.empty() ? "?" : "&";
        out += UrlEncoder::Encode(parameter.first, true, "");
        if (!parameter.second.empty()) {
            out += "=";
            out += UrlEncoder::Encode(parameter.second, true, "");
        }
    }
    return out;
}

// Decoded text, or the text as written when it does not decode.
std::string DecodeOrKeep(const std::string& text) {
    // Decode() appends and may stop halfway, so it works on a local string that is dropped on
    // failure.
    std::string decoded;
    return UrlEncoder::Decode(text, decoded) ? decoded : text;
}

void ParseQuery(const std::string& query, Url::QueryParameters& out) {
    size_t position = 0;
    std::string piece;
    do {
        position = String::ReadNextToken(query, piece, position, '&');
        // In a do-while loop, continue goes to the condition, so an empty piece, as in "a&&b", is
        // skipped and the loop still ends after the last one.
        if (piece.empty()) {
            continue;
        }
        // Split at the first "=" and before decoding: "a=b=c" gives name "a" and value "b=c",
        // while "a%3Db" stays one name, "a=b".
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            out.add(DecodeOrKeep(piece), std::string());
        } else {
            out.add(DecodeOrKeep(piece.substr(0, equals)), DecodeOrKeep(piece.substr(equals + 1)));
        }
    } while (position != String::NO_POSITION);
}

}  // namespace

Url::Url() : m_protocol(PROTOCOL_NONE), m_resource("/") {}

bool Url::Parse(const std::string& text, Url& out) {
    if (text.size() < 2) {
        return false;
    }

    Url url;
    bool secure = false;
    size_t authorityStart = 0;
    const size_t schemeEnd = text.find(kSchemeSeparator);
    if (schemeEnd != std::string::npos) {
        size_t position;
        if (StartsWith(text, kHttpScheme)) {
            url.m_protocol = PROTOCOL_HTTP;
            position = sizeof(kHttpScheme) - 1;
        } else if (StartsWith(text, kWsScheme)) {
            url.m_protocol = PROTOCOL_WS;
            position = sizeof(kWsScheme) - 1;
        } else {
            return false;
        }
        if (position < text.size() && text[position] == 's') {
            secure = true;
            ++position;
        }
        // The first "://" must follow the scheme name at once: "http:x://h" is
        // not a web URL for host h.
        if (position != schemeEnd) {
            return false;
        }
        authorityStart = schemeEnd + sizeof(kSchemeSeparator) - 1;
    }

    const size_t fragment = text.find('#', authorityStart);
    const size_t end = fragment == std::string::npos ? text.size() : fragment;
    size_t queryMark = text.find('?', authorityStart);
    // A "?" after the "#" belongs to the fragment: in "h/p#a?b" the marks are at 3 and 5, so there
    // is no query. This also covers npos, the largest size_t.
    if (queryMark >= end) {
        queryMark = std::string::npos;
    }
    const size_t pathEnd = queryMark == std::string::npos ? end : queryMark;

    size_t authorityEnd = text.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = text.size();
    }
    const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);

    std::string path;
    // The path is decoded when the authority ended at a "/". For "h?x=1" it stays empty and
    // SetResource() makes it "/".
    if (authorityEnd < text.size() && text[authorityEnd] == '/' &&
        !UrlEncoder::Decode(text.substr(authorityEnd, pathEnd - authorityEnd), path)) {
        return false;
    }
    url.SetResource(path);

    unsigned short port = secure ? kDefaultSecurePort : kDefaultPort;
    std::string host = authority;
    // Everything after the first colon is taken as the port, and text there that does not parse as
    // a number fails the whole URL.
    const size_t colon = authority.find(':');
    if (colon != std::string::npos) {
        if (!String::Parse(authority.substr(colon + 1), port)) {
            return false;
        }
        host = authority.substr(0, colon);
    }
    url.m_endpoint = ServiceEndpoint(secure, host, port);

    if (queryMark != std::string::npos) {
        ParseQuery(text.substr(queryMark + 1, end - queryMark - 1), url.m_query);
    }

    out = url;
    return true;
}

std::string Url::ToString() const {
    std::string out;
    const char* scheme = SchemeName(m_protocol);
    if (scheme) {
        out += scheme;
        if (m_endpoint.IsSsl()) {
            out += "s";
        }
        out += kSchemeSeparator;
    }
    out += m_endpoint.GetHost();
    const unsigned short port = m_endpoint.GetPort();
    const bool defaultPort = scheme && port == (m_endpoint.IsSsl() ? kDefaultSecurePort : kDefaultPort);
    if (!defaultPort) {
        out += ":" + std::to_string(port);
    }
    out += m_resource.empty() ? std::string("/") : UrlEncoder::Encode(m_resource, false, "/");
    out += EncodeQuery(m_query);
    return out;
}

std::string Url::GetResourceAndQuery() const {
    return UrlEncoder::Encode(m_resource, false, "/") + EncodeQuery(m_query);
}

// Together with the constructor's "/" this keeps a leading slash on the resource: "" becomes "/"
// and "a/b" becomes "/a/b".
void Url::SetResource(const std::string& resource) {
    m_resource = !resource.empty() && resource[0] == '/' ? resource : "/" + resource;
}

// The multimap comparison respects the order of values under one name, so a=1, a=2 differs from
// a=2, a=1.
bool Url::operator==(const Url& other) const {
    return m_protocol == other.m_protocol && m_endpoint == other.m_endpoint &&
           m_resource == other.m_resource && m_query == other.m_query;
}

bool Url::operator<(const Url& other) const {
    return std::tie(m_protocol, m_endpoint, m_resource, m_query) <
           std::tie(other.m_protocol, other.m_endpoint, other.m_resource, other.m_query);
}

}  // namespace zub
