/*
 * Follows browser loads by their current URL and hands out the access token for URLs inside the
 * cookie domain. A load enters through handleSendRequest or addRequest, may change its key in
 * redirectRequest, and leaves in handleRequestStatus. A 401 there puts the page's first URL among
 * the refused ones, and handleNewAccessToken empties that table and retries its pages. The request
 * table and the age list must change together, which registerLocked and eraseLocked take care of.
 * Log lines and callbacks wait until the mutex is released.
 */
#include "MorviaOverlay/JS/RequestRegister.h"

#include <cstddef>
#include <utility>

#include "common/log/dlog.h"

namespace javascript {

namespace {

// Independent of the locale, unlike std::tolower: 'B' becomes 'b', and bytes outside A-Z stay as
// they are.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The caller must make sure that pos + length lies within text; the length test protects only the
// reads from other.
bool EqualsNoCase(const std::string& text, std::size_t pos, std::size_t length, const std::string& other) {
    if (length != other.size())
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (LowerAscii(text[pos + i]) != LowerAscii(other[i]))
            return false;
    }
    return true;
}

bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

struct RequestRegister::Dropped {
    bool any = false;
    // Set for the first drop in the register's life, which is logged as a warning; later drops are
    // logged at debug level.
    bool first = false;
    std::string url;
};

RequestRegister::RequestRegister(const std::string& cookieDomain) : m_domain(cookieDomain) {
    Log::Info("Creating RequestRegister for %s", m_domain.c_str());
}

RequestRegister::~RequestRegister() = default;

// Decides on the parsed host, not on a text search, so the domain's name in a path, query or user
// name does not earn the token.
bool RequestRegister::isTokenUrl(const std::string& url, const std::string& domain) {
    if (domain.empty())
        return false;
    const std::size_t separator = url.find("://");
    if (separator == std::string::npos)
        return false;
    if (!EqualsNoCase(url, 0, separator, "https") && !EqualsNoCase(url, 0, separator, "wss"))
        return false;

    // Authority: up to the path, query or fragment; a backslash ends it too,
    // as browsers read it as a slash in these schemes.
    std::size_t begin = separator + 3;
    std::size_t end = url.find_first_of("/?#\\", begin);
    if (end == std::string::npos)
        end = url.size();
    // Skips user information. The search starts before the end of the authority, so an '@' in the
    // path does not count.
    const std::size_t at = url.rfind('@', end - 1);
    if (at != std::string::npos && at >= begin)
        begin = at + 1;
    // Cuts off the port. Searching after the '@' keeps a colon between user name and password from
    // being taken for it.
    const std::size_t colon = url.find(':', begin);
    if (colon != std::string::npos && colon < end)
        end = colon;

    // A host name is letters, digits, '-' and '.'; anything else (blanks,
    // control characters, ';') may be read differently by other parsers.
    for (std::size_t i = begin; i < end; ++i)
        if (!IsHostCharacter(url[i]))
            return false;

    const std::size_t length = end - begin;
    if (length == domain.size())
        return EqualsNoCase(url, begin, length, domain);
    // A subdomain: at least one character, a dot, then the domain.
    if (length < domain.size() + 2)
        return false;
    const std::size_t suffix = end - domain.size();
    return url[suffix - 1] == '.' && EqualsNoCase(url, suffix, domain.size(), domain);
}

bool RequestRegister::handleSendRequest(const std::string& url, std::string& token) {
    if (!isTokenUrl(url, m_domain))
        return false;

    Dropped dropped;
    {
        zub::MutexLock guard(m_lock);
        registerLocked(url, url, dropped);
        // Copied under the lock, as the main thread may be storing a new token at the same time.
        token = m_token;
    }
    logDropped(dropped);
    Log::Info("Found %s url request; adding Authentication header", url.c_str());
    return true;
}

bool RequestRegister::redirectRequest(const std::string& oldUrl, const std::string& newUrl) {
    Dropped dropped;
    {
        zub::MutexLock guard(m_lock);
        const auto it = m_requests.find(oldUrl);
        if (it == m_requests.end())
            return false;
        // Taken out before the record is erased. Erasing before registering also frees a place: a
        // full table goes from 4096 to 4095 and back, so a redirect drops no other load.
        std::string firstUrl = std::move(it->second.firstUrl);
        eraseLocked(it);
        registerLocked(newUrl, firstUrl, dropped);
    }
    logDropped(dropped);
    Log::Info("Redirecting request %s to %s", oldUrl.c_str(), newUrl.c_str());
    return true;
}

bool RequestRegister::handleRequestStatus(const std::string& url, const std::string& frameName,
                                          std::string& firstUrl, int status) {
    enum class Outcome { Refresh, RefusedAgain, Ignored };

    std::string first;
    Outcome outcome = Outcome::Ignored;
    bool remembered = true;
    Dropped dropped;
    {
        zub::MutexLock guard(m_lock);
        const auto it = m_requests.find(url);
        if (it == m_requests.end())
            return false;
        first = std::move(it->second.firstUrl);
        eraseLocked(it);

        if (status != 401) {
            // Any other status ends the page's retry state, so a later 401 asks for a new token
            // again.
            m_retried.erase(first);
            if (status == 200) {
                firstUrl = std::move(first);
                return true;
            }
        } else {
            // The retry of a page outside the domain would not be registered by handleSendRequest,
            // so it is followed again here. For a token URL this does nothing, because sending it
            // again registers it.
            addRequestLocked(first, dropped);
            const auto refused = m_refused.find(first);
            // A page already waiting only gets its latest frame name, which needs no room even
            // when the table is full.
            if (refused != m_refused.end()) {
                refused->second = frameName;
            } else if (m_refused.size() < MAX_REFUSED_REQUESTS) {
                m_refused.emplace(first, frameName);
            } else {
                remembered = false;
            }
            // Prevents an endless cycle of refresh and refusal: the first 401 asks for a token,
            // the retry's 401 finds the page in m_retried and only waits.
            outcome = m_retried.count(first) != 0 ? Outcome::RefusedAgain : Outcome::Refresh;
        }
    }

    logDropped(dropped);
    switch (outcome) {
        case Outcome::Refresh:
            Log::Info("Got 401 status for request %s; refreshing access token", url.c_str());
            break;
        case Outcome::RefusedAgain:
            Log::Info(
                "Got 401 status for request %s again after its retry; waiting for the next access token",
                url.c_str());
            break;
        case Outcome::Ignored:
            Log::Warning("Got %d status for request %s; ignoring", status, url.c_str());
            break;
    }
    if (!remembered) {
        Log::Warning("Too many requests waiting for an access token: max=%zu; not retrying url=%s",
                     MAX_REFUSED_REQUESTS, first.c_str());
    }
    firstUrl = std::move(first);

    if (outcome == Outcome::Refresh) {
        // Calling a copy lets the callback replace the member while it runs.
        const std::function<void()> expired = onAccessTokenExpired;
        if (expired)
            expired();
    }
    return false;
}

void RequestRegister::handleNewAccessToken(const std::string& token) {
    const auto retry = onRetry;
    std::unordered_map<std::string, std::string> pages;
    {
        zub::MutexLock guard(m_lock);
        m_token = token;
        // Takes all waiting pages at once, so a page refused during the retries below waits for
        // the next token.
        pages.swap(m_refused);
        m_retried.clear();
        // Marked before the first retry is called, so that its 401 is recognised as a repeated
        // refusal. Without a callback the pages are discarded and nothing is marked.
        if (retry) {
            for (const auto& page : pages)
                m_retried.insert(page.first);
        }
    }
    if (!retry)
        return;
    for (const auto& page : pages)
        retry(page.first, page.second);
}

void RequestRegister::addRequest(const std::string& url) {
    Dropped dropped;
    {
        zub::MutexLock guard(m_lock);
        addRequestLocked(url, dropped);
    }
    logDropped(dropped);
}

void RequestRegister::addRequestLocked(const std::string& url, Dropped& dropped) {
    // URLs that qualify for the token are left to handleSendRequest.
    if (m_domain.empty() || url.empty() || isTokenUrl(url, m_domain))
        return;
    registerLocked(url, url, dropped);
}

void RequestRegister::registerLocked(const std::string& url, const std::string& firstUrl, Dropped& dropped) {
    const auto it = m_requests.find(url);
    if (it != m_requests.end()) {
        it->second.firstUrl = firstUrl;
        // Moves the existing node to the newest end; splice keeps the stored iterator valid.
        m_ages.splice(m_ages.end(), m_ages, it->second.age);
        return;
    }
    if (m_requests.size() >= MAX_REGISTERED_REQUESTS) {
        // The oldest are most likely sub-resources, whose loads are never
        // reported as ended.
        dropped.any = true;
        dropped.first = !m_fullLogged;
        m_fullLogged = true;
        // Copied because the list points to the key inside the map, which the erase below
        // destroys.
        dropped.url = *m_ages.front();
        m_ages.pop_front();
        m_requests.erase(dropped.url);
    }
    const auto added = m_requests.emplace(url, Record{firstUrl, {}}).first;
    // The list stores the address of the map's own key, which stays valid when an unordered_map
    // rehashes. The record keeps the list position so that it can be removed without a search.
    added->second.age = m_ages.insert(m_ages.end(), &added->first);
}

void RequestRegister::logDropped(const Dropped& dropped) {
    if (!dropped.any)
        return;
    if (dropped.first) {
        Log::Warning("Request register full: max=%zu; dropping the oldest requests, first url=%s",
                     MAX_REGISTERED_REQUESTS, dropped.url.c_str());
    } else {
        Log::Debug("Dropping oldest request: url=%s", dropped.url.c_str());
    }
}

void RequestRegister::eraseLocked(std::unordered_map<std::string, Record>::iterator it) {
    // The list node goes first, as its position is stored in the record that the next line
    // destroys.
    m_ages.erase(it->second.age);
    m_requests.erase(it);
}

}  // namespace javascript
