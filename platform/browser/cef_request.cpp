/*
 * Implements the changes to requests and their post data, and the internal access that creates and
 * locks requests. Public setters first test the object's own read-only flag; a refused change is
 * reported and leaves the object as it was. RequestAccess writes the private fields directly, so
 * it can fill in a request that callers may not change. Locking has to reach the request, its post
 * data and each element, because none of them looks at the flag of another.
 */
#include "platform/browser/cef_request.h"

#include <algorithm>
#include <cstring>

#include "platform/browser/internal/report.h"
#include "platform/browser/internal/request_access.h"

// ---- post data element

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
    return new CefPostDataElement();
}

// Returns the flag itself, so a setter can report and leave with one test.
bool CefPostDataElement::RefuseReadOnly() {
    if (readOnly_)
        cefstub::internal::Report("refused: change of a read-only post data element");
    return readOnly_;
}

void CefPostDataElement::SetToEmpty() {
    if (RefuseReadOnly())
        return;
    type_ = PDE_TYPE_EMPTY;
    file_.clear();
    bytes_.clear();
}

void CefPostDataElement::SetToFile(const CefString& fileName) {
    if (RefuseReadOnly())
        return;
    type_ = PDE_TYPE_FILE;
    file_ = fileName.ToString();
    bytes_.clear();
}

void CefPostDataElement::SetToBytes(size_t size, const void* bytes) {
    if (RefuseReadOnly())
        return;
    type_ = PDE_TYPE_BYTES;
    file_.clear();
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // A null pointer gives an empty range whatever size says: null with size 16 stores no bytes,
    // yet the type is still PDE_TYPE_BYTES.
    bytes_.assign(p, p + (p ? size : 0));
}

size_t CefPostDataElement::GetBytes(size_t size, void* bytes) {
    if (type_ != PDE_TYPE_BYTES || !bytes)
        return 0;
    // With 4 bytes stored, a buffer of 10 receives 4 and a buffer of 2 receives the first 2.
    // GetBytesCount tells the full length.
    size_t n = std::min(size, bytes_.size());
    if (n)
        std::memcpy(bytes, bytes_.data(), n);
    return n;
}

// ---- post data

CefRefPtr<CefPostData> CefPostData::Create() {
    return new CefPostData();
}

bool CefPostData::RemoveElement(CefRefPtr<CefPostDataElement> element) {
    if (readOnly_) {
        cefstub::internal::Report("refused: change of read-only post data");
        return false;
    }
    // Compares object identity, not content. If the same element was added twice, one call removes
    // the first entry only.
    auto it = std::find(elements_.begin(), elements_.end(), element);
    if (it == elements_.end())
        return false;
    elements_.erase(it);
    return true;
}

bool CefPostData::AddElement(CefRefPtr<CefPostDataElement> element) {
    if (readOnly_) {
        cefstub::internal::Report("refused: change of read-only post data");
        return false;
    }
    if (!element)
        return false;
    elements_.push_back(element);
    return true;
}

void CefPostData::RemoveElements() {
    if (readOnly_) {
        cefstub::internal::Report("refused: change of read-only post data");
        return;
    }
    elements_.clear();
}

// ---- request

CefRefPtr<CefRequest> CefRequest::Create() {
    return new CefRequest();
}

bool CefRequest::RefuseReadOnly(const char* what) {
    if (readOnly_)
        cefstub::internal::Report(std::string("refused: ") + what + " on a read-only request");
    return readOnly_;
}

void CefRequest::SetURL(const CefString& url) {
    if (!RefuseReadOnly("SetURL"))
        url_ = url;
}

void CefRequest::SetMethod(const CefString& method) {
    if (!RefuseReadOnly("SetMethod"))
        method_ = method;
}

void CefRequest::SetPostData(CefRefPtr<CefPostData> postData) {
    if (RefuseReadOnly("SetPostData"))
        return;
    postData_ = postData;
    // Only the exact method "GET" is raised; a "PUT" set earlier stays. Passing null later does
    // not turn "POST" back into "GET".
    if (postData_ && method_ == CefString("GET"))
        method_ = "POST";
}

void CefRequest::SetHeaderMap(const HeaderMap& headerMap) {
    if (!RefuseReadOnly("SetHeaderMap"))
        headers_ = headerMap;
}

// One test guards all four fields, so either all change or none. The method is stored as given,
// without the step from "GET" to "POST" that SetPostData makes.
void CefRequest::Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
                     const HeaderMap& headerMap) {
    if (RefuseReadOnly("Set"))
        return;
    url_ = url;
    method_ = method;
    postData_ = postData;
    headers_ = headerMap;
}

// ---- internal

namespace cefstub {
namespace internal {

CefRefPtr<CefRequest> RequestAccess::Make(const std::string& url, const std::string& method,
                                          const CefRequest::HeaderMap& headers, cef_resource_type_t type,
                                          cef_transition_type_t transition, bool readOnly) {
    // Shared by all calls and atomic, so concurrent calls get different numbers. fetch_add returns
    // the old value: the first request gets 1, the next 2.
    static std::atomic<uint64> nextId{1};
    CefRefPtr<CefRequest> r = CefRequest::Create();
    r->url_ = url;
    r->method_ = method;
    r->headers_ = headers;
    r->resourceType_ = type;
    r->transitionType_ = transition;
    r->identifier_ = nextId.fetch_add(1);
    r->readOnly_ = readOnly;
    return r;
}

// Call this after the post data is complete: elements added later keep their own flag.
void RequestAccess::SetReadOnly(CefRefPtr<CefRequest> request, bool readOnly) {
    request->readOnly_ = readOnly;
    if (request->postData_) {
        request->postData_->readOnly_ = readOnly;
        for (auto& e : request->postData_->elements_)
            e->readOnly_ = readOnly;
    }
}

}  // namespace internal
}  // namespace cefstub
