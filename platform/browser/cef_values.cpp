/*
 * Stores trees of typed entries in lists and dictionaries. Reads go through at, which gives null
 * for a missing entry, and then demand a matching type; writes go through slot, which refuses
 * read-only containers and hands back a blank entry to fill. Setting a child container stores a
 * deep copy, while getting one returns the stored child itself, so edits to a fetched child show
 * in its parent. Because children enter only as copies, the trees cannot contain themselves, and
 * the recursive comparing, copying and locking come to an end.
 */
#include "platform/browser/cef_values.h"

#include <map>
#include <string>

#include "platform/browser/internal/report.h"
#include "platform/browser/internal/value_access.h"

namespace {

// type names the one field in use. dict and list are non-null exactly when type says so, which
// lets the helpers below follow them unchecked.
struct Entry {
    CefValueType type = VTYPE_NULL;
    bool b = false;
    int i = 0;
    double d = 0.0;
    std::string s;
    CefRefPtr<CefDictionaryValue> dict;
    CefRefPtr<CefListValue> list;
};

// Types must match first, so int 1 and double 1.0 are unequal. Containers are compared by content.
bool EntriesEqual(const Entry& a, const Entry& b) {
    if (a.type != b.type)
        return false;
    switch (a.type) {
        case VTYPE_BOOL:
            return a.b == b.b;
        case VTYPE_INT:
            return a.i == b.i;
        case VTYPE_DOUBLE:
            return a.d == b.d;
        case VTYPE_STRING:
            return a.s == b.s;
        case VTYPE_DICTIONARY:
            return a.dict->IsEqual(b.dict);
        case VTYPE_LIST:
            return a.list->IsEqual(b.list);
        // Null entries have no data to compare.
        default:
            return true;
    }
}

bool EntryEmpty(const Entry& e) {
    return (e.type == VTYPE_DICTIONARY && e.dict->GetSize() == 0) ||
           (e.type == VTYPE_LIST && e.list->GetSize() == 0);
}

// Returns the flag itself: true means the caller must stop, and the refusal has been reported.
bool RefuseReadOnly(bool readOnly, const char* what) {
    if (readOnly)
        cefstub::internal::Report(std::string("refused: ") + what + " on a read-only value");
    return readOnly;
}

}  // namespace

struct CefListValue::Impl {
    std::vector<Entry> entries;
    bool readOnly = false;
    // Null past the end, which the getters turn into their empty result.
    const Entry* at(size_t index) const { return index < entries.size() ? &entries[index] : nullptr; }
    // The pointer is good only until entries next changes, so setters fill it at once.
    Entry* slot(size_t index) {
        if (RefuseReadOnly(readOnly, "list set"))
            return nullptr;
        // Writing index 4 of a two-entry list makes it five long, with null entries at 2 and 3.
        if (index >= entries.size())
            entries.resize(index + 1);
        // Wipes the old value, so that no child of a former type lingers beside the new one.
        entries[index] = Entry();
        return &entries[index];
    }
};

struct CefDictionaryValue::Impl {
    // Ordered by key, which IsEqual relies on and which sets the order of GetKeys.
    std::map<std::string, Entry> entries;
    bool readOnly = false;
    const Entry* at(const CefString& key) const {
        // Uses find because operator[] would add the key on a mere read.
        auto it = entries.find(key.ToString());
        return it == entries.end() ? nullptr : &it->second;
    }
    Entry* slot(const CefString& key) {
        if (RefuseReadOnly(readOnly, "dictionary set"))
            return nullptr;
        // Adds the key when missing; an existing one is overwritten.
        Entry& e = entries[key.ToString()];
        e = Entry();
        return &e;
    }
};

// ---- list

CefListValue::CefListValue() : impl_(new Impl) {}
// Defined here because deleting Impl needs its full type.
CefListValue::~CefListValue() = default;

CefRefPtr<CefListValue> CefListValue::Create() {
    return new CefListValue();
}

bool CefListValue::IsReadOnly() {
    return impl_->readOnly;
}

// Compares size, order and content; whether either side is read-only plays no part.
bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) {
    if (!that)
        return false;
    if (that.get() == this)
        return true;
    if (impl_->entries.size() != that->impl_->entries.size())
        return false;
    for (size_t i = 0; i < impl_->entries.size(); ++i)
        if (!EntriesEqual(impl_->entries[i], that->impl_->entries[i]))
            return false;
    return true;
}

// The result is writable at all levels even when the source is read-only, since each container in
// it is newly created.
CefRefPtr<CefListValue> CefListValue::Copy() {
    CefRefPtr<CefListValue> copy = Create();
    // This assignment still shares the child containers; the loop replaces them with copies of
    // their own.
    copy->impl_->entries = impl_->entries;
    for (Entry& e : copy->impl_->entries) {
        // false keeps empty children, so the copy equals the source in structure.
        if (e.dict)
            e.dict = e.dict->Copy(false);
        if (e.list)
            e.list = e.list->Copy();
    }
    return copy;
}

// Shrinking drops entries from the end; growing adds null entries.
bool CefListValue::SetSize(size_t size) {
    if (RefuseReadOnly(impl_->readOnly, "list resize"))
        return false;
    impl_->entries.resize(size);
    return true;
}

size_t CefListValue::GetSize() {
    return impl_->entries.size();
}

bool CefListValue::Clear() {
    if (RefuseReadOnly(impl_->readOnly, "list clear"))
        return false;
    impl_->entries.clear();
    return true;
}

// Later entries move down by one. An index past the end gives false without a report.
bool CefListValue::Remove(size_t index) {
    if (RefuseReadOnly(impl_->readOnly, "list remove") || index >= impl_->entries.size())
        return false;
    impl_->entries.erase(impl_->entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

// VTYPE_INVALID means no such entry, while a stored null gives VTYPE_NULL.
CefValueType CefListValue::GetType(size_t index) {
    const Entry* e = impl_->at(index);
    return e ? e->type : VTYPE_INVALID;
}

bool CefListValue::GetBool(size_t index) {
    const Entry* e = impl_->at(index);
    return e && e->type == VTYPE_BOOL && e->b;
}

int CefListValue::GetInt(size_t index) {
    const Entry* e = impl_->at(index);
    return e && e->type == VTYPE_INT ? e->i : 0;
}

// Ints widen to double, but GetInt does not go the other way: a stored 2.0 reads there as 0.
double CefListValue::GetDouble(size_t index) {
    const Entry* e = impl_->at(index);
    if (!e)
        return 0.0;
    if (e->type == VTYPE_DOUBLE)
        return e->d;
    if (e->type == VTYPE_INT)
        return e->i;
    return 0.0;
}

CefString CefListValue::GetString(size_t index) {
    const Entry* e = impl_->at(index);
    return e && e->type == VTYPE_STRING ? CefString(e->s) : CefString();
}

// The caller shares the stored child; use Copy for an independent one.
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) {
    const Entry* e = impl_->at(index);
    return e && e->type == VTYPE_DICTIONARY ? e->dict : nullptr;
}

CefRefPtr<CefListValue> CefListValue::GetList(size_t index) {
    const Entry* e = impl_->at(index);
    return e && e->type == VTYPE_LIST ? e->list : nullptr;
}

// slot already leaves a null entry, so nothing remains to be filled in.
bool CefListValue::SetNull(size_t index) {
    return impl_->slot(index) != nullptr;
}

bool CefListValue::SetBool(size_t index, bool value) {
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_BOOL;
    e->b = value;
    return true;
}

bool CefListValue::SetInt(size_t index, int value) {
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_INT;
    e->i = value;
    return true;
}

bool CefListValue::SetDouble(size_t index, double value) {
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_DOUBLE;
    e->d = value;
    return true;
}

bool CefListValue::SetString(size_t index, const CefString& value) {
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_STRING;
    e->s = value.ToString();
    return true;
}

bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
    if (!value)
        return false;
    // Copied before slot touches the list, which matters when value belongs to this list's own
    // tree.
    CefRefPtr<CefDictionaryValue> copy = value->Copy(false);
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_DICTIONARY;
    e->dict = copy;
    return true;
}

bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
    if (!value)
        return false;
    // The order makes setting a list into itself work: [1, 2] with itself set at index 0 becomes
    // [[1, 2], 2]. With slot first, the copy would already have lost the 1.
    CefRefPtr<CefListValue> copy = value->Copy();
    Entry* e = impl_->slot(index);
    if (!e)
        return false;
    e->type = VTYPE_LIST;
    e->list = copy;
    return true;
}

// ---- dictionary

CefDictionaryValue::CefDictionaryValue() : impl_(new Impl) {}
CefDictionaryValue::~CefDictionaryValue() = default;

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() {
    return new CefDictionaryValue();
}

bool CefDictionaryValue::IsReadOnly() {
    return impl_->readOnly;
}

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) {
    if (!that)
        return false;
    if (that.get() == this)
        return true;
    const auto& a = impl_->entries;
    const auto& b = that->impl_->entries;
    if (a.size() != b.size())
        return false;
    // Both maps are sorted and equally long, so equal dictionaries have the same key at each step,
    // and one end test serves both iterators.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
        if (ia->first != ib->first || !EntriesEqual(ia->second, ib->second))
            return false;
    return true;
}

// The flag reaches nested dictionaries but not lists, whose contents are copied whole.
CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) {
    CefRefPtr<CefDictionaryValue> copy = Create();
    for (const auto& kv : impl_->entries) {
        Entry e = kv.second;
        if (e.dict)
            e.dict = e.dict->Copy(exclude_empty_children);
        if (e.list)
            e.list = e.list->Copy();
        // Tested after the child was copied, so a child that became empty by exclusion goes too:
        // {a: {b: {}}} copies to {} when the flag is set.
        if (exclude_empty_children && EntryEmpty(e))
            continue;
        copy->impl_->entries.emplace(kv.first, e);
    }
    return copy;
}

size_t CefDictionaryValue::GetSize() {
    return impl_->entries.size();
}

bool CefDictionaryValue::Clear() {
    if (RefuseReadOnly(impl_->readOnly, "dictionary clear"))
        return false;
    impl_->entries.clear();
    return true;
}

bool CefDictionaryValue::HasKey(const CefString& key) {
    return impl_->at(key) != nullptr;
}

// Appends in key order, not insertion order, and does not clear keys first.
bool CefDictionaryValue::GetKeys(KeyList& keys) {
    for (const auto& kv : impl_->entries)
        keys.push_back(CefString(kv.first));
    return true;
}

// False for a missing key as well as for a read-only dictionary; only the latter is reported.
bool CefDictionaryValue::Remove(const CefString& key) {
    if (RefuseReadOnly(impl_->readOnly, "dictionary remove"))
        return false;
    return impl_->entries.erase(key.ToString()) > 0;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e ? e->type : VTYPE_INVALID;
}

bool CefDictionaryValue::GetBool(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e && e->type == VTYPE_BOOL && e->b;
}

int CefDictionaryValue::GetInt(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e && e->type == VTYPE_INT ? e->i : 0;
}

// Same widening from int as in the list.
double CefDictionaryValue::GetDouble(const CefString& key) {
    const Entry* e = impl_->at(key);
    if (!e)
        return 0.0;
    if (e->type == VTYPE_DOUBLE)
        return e->d;
    if (e->type == VTYPE_INT)
        return e->i;
    return 0.0;
}

CefString CefDictionaryValue::GetString(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e && e->type == VTYPE_STRING ? CefString(e->s) : CefString();
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e && e->type == VTYPE_DICTIONARY ? e->dict : nullptr;
}

CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) {
    const Entry* e = impl_->at(key);
    return e && e->type == VTYPE_LIST ? e->list : nullptr;
}

bool CefDictionaryValue::SetNull(const CefString& key) {
    return impl_->slot(key) != nullptr;
}

bool CefDictionaryValue::SetBool(const CefString& key, bool value) {
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_BOOL;
    e->b = value;
    return true;
}

bool CefDictionaryValue::SetInt(const CefString& key, int value) {
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_INT;
    e->i = value;
    return true;
}

bool CefDictionaryValue::SetDouble(const CefString& key, double value) {
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_DOUBLE;
    e->d = value;
    return true;
}

bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) {
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_STRING;
    e->s = value.ToString();
    return true;
}

bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
    if (!value)
        return false;
    // Copied before slot: {a: 1} set into itself under b gives {a: 1, b: {a: 1}}, whereas a later
    // copy would already contain a null b.
    CefRefPtr<CefDictionaryValue> copy = value->Copy(false);
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_DICTIONARY;
    e->dict = copy;
    return true;
}

bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
    if (!value)
        return false;
    // As in SetDictionary, the copy is taken before the dictionary changes, and a refused write
    // leaves the old entry intact.
    CefRefPtr<CefListValue> copy = value->Copy();
    Entry* e = impl_->slot(key);
    if (!e)
        return false;
    e->type = VTYPE_LIST;
    e->list = copy;
    return true;
}

// ---- internal

namespace cefstub {
namespace internal {

// Locks the whole tree below the list. Children fetched earlier are the same objects and so become
// read-only too; copies taken before stay writable.
void ValueAccess::SetReadOnly(CefListValue* list) {
    list->impl_->readOnly = true;
    for (Entry& e : list->impl_->entries) {
        // The two overloads call each other through mixed nesting of lists and dictionaries.
        if (e.dict)
            SetReadOnly(e.dict.get());
        if (e.list)
            SetReadOnly(e.list.get());
    }
}

// Counterpart for dictionaries. Locking children matters because getters hand them out, and a
// writable child would let the locked parent's content change.
void ValueAccess::SetReadOnly(CefDictionaryValue* dict) {
    dict->impl_->readOnly = true;
    for (auto& kv : dict->impl_->entries) {
        if (kv.second.dict)
            SetReadOnly(kv.second.dict.get());
        if (kv.second.list)
            SetReadOnly(kv.second.list.get());
    }
}

}  // namespace internal
}  // namespace cefstub
