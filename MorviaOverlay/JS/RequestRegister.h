#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ZubUtils/threading/Mutex.h"

namespace javascript {

// Decides which web requests of the browser carry the access token, follows
// them through redirects to the end of their load, and asks for the pages
// refused with 401 to be loaded again once a new token has arrived.
//
// Thread use: handleSendRequest and redirectRequest are called on the
// browser's IO thread, everything else on the main thread. The tables and the
// token are guarded by the register's own mutex. The two callbacks are
// assigned and called on the main thread only, never under the mutex, so a
// callback may use the register again.
class RequestRegister {
public:
    // Most requests followed at once; the oldest is dropped beyond it.
    static constexpr std::size_t MAX_REGISTERED_REQUESTS = 4096;
    // Most pages waiting for a new token; further refusals are not remembered.
    static constexpr std::size_t MAX_REFUSED_REQUESTS = 1024;

    // cookieDomain: a bare host name; an empty one matches no URL.
    explicit RequestRegister(const std::string& cookieDomain);
    ~RequestRegister();

    RequestRegister(const RequestRegister&) = delete;
    RequestRegister& operator=(const RequestRegister&) = delete;

    // True for an https or wss URL whose host is the domain or a subdomain
    // of it: the URL is followed as a new page load and token is set to the
    // current token (empty before the first one). False leaves token as is.
    bool handleSendRequest(const std::string& url, std::string& token);

    // Carries the record of oldUrl over to newUrl, keeping its first URL.
    // False, with nothing changed, when oldUrl is not followed.
    bool redirectRequest(const std::string& oldUrl, const std::string& newUrl);

    // Ends the load of url. For a followed URL, firstUrl is set to the URL
    // the load began with and the record is dropped; true only for 200.
    // A 401 asks for a new token (onAccessTokenExpired) and remembers the
    // page for one retry with the next token; a page refused again after
    // its retry waits for the token after that without asking for one.
    bool handleRequestStatus(const std::string& url, const std::string& frameName, std::string& firstUrl,
                             int status);

    // Stores the token, then calls onRetry once for every remembered page.
    void handleNewAccessToken(const std::string& token);

    // Follows a URL outside the domain for its status, without a token.
    void addRequest(const std::string& url);

    // Asks for a new token; called when a followed load ends with 401.
    std::function<void()> onAccessTokenExpired;
    // Loads url again in the named frame; called for each remembered page
    // when a new token has arrived.
    std::function<void(const std::string& url, const std::string& frameName)> onRetry;

private:
    struct Record {
        std::string firstUrl;
        std::list<const std::string*>::iterator age;
    };

    // True when the URL may carry the token for this domain.
    static bool isTokenUrl(const std::string& url, const std::string& domain);

    // An entry dropped for room, logged once the lock is released.
    struct Dropped;

    void registerLocked(const std::string& url, const std::string& firstUrl, Dropped& dropped)
        REQUIRES(m_lock);
    void addRequestLocked(const std::string& url, Dropped& dropped) REQUIRES(m_lock);
    void eraseLocked(std::unordered_map<std::string, Record>::iterator it) REQUIRES(m_lock);
    static void logDropped(const Dropped& dropped);

    const std::string m_domain;

    zub::Mutex m_lock;
    std::string m_token GUARDED_BY(m_lock);
    // URL of a load in progress -> the URL it began with.
    std::unordered_map<std::string, Record> m_requests GUARDED_BY(m_lock);
    // Keys of m_requests, oldest first.
    std::list<const std::string*> m_ages GUARDED_BY(m_lock);
    bool m_fullLogged GUARDED_BY(m_lock) = false;
    // First URL of a refused page -> its frame name; waits for a new token.
    std::unordered_map<std::string, std::string> m_refused GUARDED_BY(m_lock);
    // First URLs retried with the current token.
    std::unordered_set<std::string> m_retried GUARDED_BY(m_lock);
};

}  // namespace javascript
