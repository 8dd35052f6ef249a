// A web request with its header map and post data, and a response. Requests
// handed to OnBeforeBrowse are read-only; those handed to the resource hooks
// can be changed, and what a hook leaves in them is what goes out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

namespace cefstub {
namespace internal {
// A friend of the element, post data and request classes, which lets the framework set fields that
// have no public setter, such as the read-only flags and the identifier.
struct RequestAccess;
}
}  // namespace cefstub

// One piece of a request body: empty, a file name or bytes. The setters clear the content that
// does not fit the new type, so file_ and bytes_ are not both filled.
class CefPostDataElement : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefPostDataElement> Create();

    bool IsReadOnly() { return readOnly_; }
    void SetToEmpty();
    void SetToFile(const CefString& fileName);
    void SetToBytes(size_t size, const void* bytes);
    cef_postdataelement_type_t GetType() { return type_; }
    CefString GetFile() { return type_ == PDE_TYPE_FILE ? CefString(file_) : CefString(); }
    size_t GetBytesCount() { return type_ == PDE_TYPE_BYTES ? bytes_.size() : 0; }
    // Copies at most size bytes; returns the number copied.
    size_t GetBytes(size_t size, void* bytes);

private:
    friend struct cefstub::internal::RequestAccess;
    CefPostDataElement() = default;
    bool RefuseReadOnly();
    cef_postdataelement_type_t type_ = PDE_TYPE_EMPTY;
    std::string file_;
    std::vector<unsigned char> bytes_;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefPostDataElement);
};

// An ordered list of shared elements; insertion order is kept. Null elements are not accepted,
// which lets RequestAccess walk the list without testing for them.
class CefPostData : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefRefPtr<CefPostDataElement>> ElementVector;

    static CefRefPtr<CefPostData> Create();

    bool IsReadOnly() { return readOnly_; }
    size_t GetElementCount() { return elements_.size(); }
    // Replaces the caller's vector with a copy of the list. The elements themselves are shared, so
    // changing one changes this post data too, while adding to the vector does not.
    void GetElements(ElementVector& elements) { elements = elements_; }
    bool RemoveElement(CefRefPtr<CefPostDataElement> element);
    bool AddElement(CefRefPtr<CefPostDataElement> element);
    void RemoveElements();

private:
    friend struct cefstub::internal::RequestAccess;
    CefPostData() = default;
    ElementVector elements_;
    // Covers adding and removing only. Whether the content of an element may change is decided by
    // that element's own flag.
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefPostData);
};

// The setters return nothing, so a caller that must know whether a change will be accepted asks
// IsReadOnly first.
class CefRequest : public virtual CefBaseRefCounted {
public:
    // Names compared exactly (case included); a name may occur more than once.
    typedef std::multimap<CefString, CefString> HeaderMap;

    static CefRefPtr<CefRequest> Create();

    bool IsReadOnly() { return readOnly_; }
    CefString GetURL() { return url_; }
    void SetURL(const CefString& url);
    // "GET" by default, "POST" once post data is set.
    CefString GetMethod() { return method_; }
    void SetMethod(const CefString& method);
    // Hands out the stored object, not a copy: what a caller changes in it changes the request.
    // This is why a read-only request needs read-only post data as well. Null when none was set.
    CefRefPtr<CefPostData> GetPostData() { return postData_; }
    void SetPostData(CefRefPtr<CefPostData> postData);
    // Overwrites headerMap with a copy. To change one header, get the map, edit it and give it
    // back with SetHeaderMap.
    void GetHeaderMap(HeaderMap& headerMap) { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap);
    void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
             const HeaderMap& headerMap);
    // The resource type, transition type and identifier have no public setters; they keep their
    // defaults unless RequestAccess fills them in.
    cef_resource_type_t GetResourceType() { return resourceType_; }
    cef_transition_type_t GetTransitionType() { return transitionType_; }
    uint64 GetIdentifier() { return identifier_; }

private:
    friend struct cefstub::internal::RequestAccess;
    CefRequest() = default;
    bool RefuseReadOnly(const char* what);
    CefString url_;
    CefString method_ = "GET";
    CefRefPtr<CefPostData> postData_;
    HeaderMap headers_;
    cef_resource_type_t resourceType_ = RT_SUB_RESOURCE;
    cef_transition_type_t transitionType_ = TT_EXPLICIT;
    // Stays 0 for requests made through Create; RequestAccess::Make numbers its requests from 1.
    uint64 identifier_ = 0;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefRequest);
};

// Unlike a request, a response has no read-only state, so its setters always take effect.
class CefResponse : public virtual CefBaseRefCounted {
public:
    typedef std::multimap<CefString, CefString> HeaderMap;

    static CefRefPtr<CefResponse> Create() { return new CefResponse(); }

    bool IsReadOnly() { return false; }
    int GetStatus() { return status_; }
    void SetStatus(int status) { status_ = status; }
    CefString GetStatusText() { return statusText_; }
    void SetStatusText(const CefString& text) { statusText_ = text; }
    CefString GetMimeType() { return mimeType_; }
    void SetMimeType(const CefString& mimeType) { mimeType_ = mimeType; }
    void GetHeaderMap(HeaderMap& headerMap) { headerMap = headers_; }
    void SetHeaderMap(const HeaderMap& headerMap) { headers_ = headerMap; }

private:
    CefResponse() = default;
    // 0 until SetStatus is called, which is not a valid HTTP status.
    int status_ = 0;
    CefString statusText_;
    CefString mimeType_;
    HeaderMap headers_;
    IMPLEMENT_REFCOUNTING(CefResponse);
};
