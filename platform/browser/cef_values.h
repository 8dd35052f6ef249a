// List and dictionary values, as carried by process messages. A getter of a
// missing entry or of another type returns the empty value (false, 0, 0.0,
// empty text, null). Setting a list or dictionary stores a deep copy; getting
// one returns the stored child, so changes through it change the parent.
// Values of a received process message are read-only: setters refuse them.
#pragma once

#include <memory>
#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

namespace cefstub {
namespace internal {
struct ValueAccess;
}
}  // namespace cefstub

class CefDictionaryValue;

class CefListValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() { return true; }
    bool IsOwned() { return false; }
    bool IsReadOnly();
    bool IsSame(CefRefPtr<CefListValue> that) { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefListValue> that);
    CefRefPtr<CefListValue> Copy();

    bool SetSize(size_t size);
    size_t GetSize();
    bool Clear();
    bool Remove(size_t index);
    CefValueType GetType(size_t index);

    bool GetBool(size_t index);
    int GetInt(size_t index);
    // An int entry is read as a double as well.
    double GetDouble(size_t index);
    CefString GetString(size_t index);
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index);
    CefRefPtr<CefListValue> GetList(size_t index);

    // Setting past the end grows the list with null entries.
    bool SetNull(size_t index);
    bool SetBool(size_t index, bool value);
    bool SetInt(size_t index, int value);
    bool SetDouble(size_t index, double value);
    bool SetString(size_t index, const CefString& value);
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
    bool SetList(size_t index, CefRefPtr<CefListValue> value);

    struct Impl;

private:
    friend struct cefstub::internal::ValueAccess;
    CefListValue();
    ~CefListValue() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefListValue);
};

class CefDictionaryValue : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefString> KeyList;

    static CefRefPtr<CefDictionaryValue> Create();

    bool IsValid() { return true; }
    bool IsOwned() { return false; }
    bool IsReadOnly();
    bool IsSame(CefRefPtr<CefDictionaryValue> that) { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that);
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children);

    size_t GetSize();
    bool Clear();
    bool HasKey(const CefString& key);
    // Keys in sorted order.
    bool GetKeys(KeyList& keys);
    bool Remove(const CefString& key);
    CefValueType GetType(const CefString& key);

    bool GetBool(const CefString& key);
    int GetInt(const CefString& key);
    double GetDouble(const CefString& key);
    CefString GetString(const CefString& key);
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key);
    CefRefPtr<CefListValue> GetList(const CefString& key);

    bool SetNull(const CefString& key);
    bool SetBool(const CefString& key, bool value);
    bool SetInt(const CefString& key, int value);
    bool SetDouble(const CefString& key, double value);
    bool SetString(const CefString& key, const CefString& value);
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
    bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

    struct Impl;

private:
    friend struct cefstub::internal::ValueAccess;
    CefDictionaryValue();
    ~CefDictionaryValue() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};
