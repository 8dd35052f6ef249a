/*
 * Keeps a small model of script values and contexts and refuses work that breaks its thread and
 * context rules. Enter and Exit maintain a per-thread stack; NewObject takes the innermost context
 * from it and ties the new object to that context's shared life record. Release flips that record
 * to invalid, which turns every object holding it invalid, and then empties those objects. Reads
 * and writes on a value pass the renderer-thread and validity tests before they touch its data. A
 * function call enters the context, runs the handler or script body, exits, and yields a result or
 * a stored exception.
 */
#include "platform/browser/cef_v8.h"

#include <algorithm>

#include "platform/browser/cef_browser.h"
#include "platform/browser/internal/report.h"
#include "platform/browser/internal/state.h"
#include "platform/browser/internal/v8_access.h"

using cefstub::internal::OnRendererThread;
using cefstub::internal::Report;
using cefstub::internal::V8Access;

namespace {

// Tells which field of the value's Impl holds its data. Object, Array and Function are the kinds
// bound to a context; the rest are free-standing primitives.
enum class Kind { Undefined, Null, Bool, Int, UInt, Double, String, Object, Array, Function };

// Shared by a context and its objects, so an object can still ask whether its context was released
// after the context itself is gone.
struct ContextLife {
    bool valid = true;
    // Non-owning pointers: each object takes itself off in its destructor, and Release uses the
    // list to reach what it must empty.
    std::vector<CefV8Value::Impl*> objects;
};

// Innermost context last. The stack holds references, so an entered context stays alive until its
// Exit, and the same context may be on it more than once.
thread_local std::vector<CefRefPtr<CefV8Context>> t_entered;

// Gate for the thread rule; on refusal the caller returns its own empty result. The text in what
// names the operation in the report.
bool RendererCheck(const char* what) {
    if (OnRendererThread())
        return true;
    Report(std::string("refused: ") + what + " off the renderer thread");
    return false;
}

}  // namespace

// One struct serves all kinds: only the fields that belong to kind are meaningful, the others keep
// their defaults.
struct CefV8Value::Impl {
    struct Property {
        std::string key;
        CefRefPtr<CefV8Value> value;
        int attributes;
    };

    Kind kind = Kind::Undefined;
    bool b = false;
    int32 i = 0;
    uint32 u = 0;
    double d = 0.0;
    std::string s;
    // A vector rather than a map, so that GetKeys can give insertion order; lookups are linear.
    std::vector<Property> properties;
    // A null reference is a hole: it counts towards the length, but HasValue is false for it.
    std::vector<CefRefPtr<CefV8Value>> elements;
    std::string functionName;
    // A function has either a handler or a script, depending on whether CreateFunction or
    // NewScriptFunction made it.
    CefRefPtr<CefV8Handler> handler;
    cefstub::internal::ScriptBody script;
    std::shared_ptr<ContextLife> life;  // objects only
    CefRefPtr<CefV8Exception> exception;

    // Without this a later Release would walk a dangling pointer. After a release the list has
    // already been taken away, so there is nothing to remove. Members are destroyed after this
    // body, so children held in properties or elements edit the list only once this erase is
    // complete.
    ~Impl() {
        if (life && life->valid) {
            auto& v = life->objects;
            v.erase(std::remove(v.begin(), v.end(), this), v.end());
        }
    }
    // Primitives have no life record and therefore outlive any context.
    bool valid() const { return !life || life->valid; }
    bool isObject() const { return kind == Kind::Object || kind == Kind::Array || kind == Kind::Function; }
    // The pointer goes stale as soon as a property is added or erased.
    Property* find(const std::string& key) {
        for (Property& p : properties)
            if (p.key == key)
                return &p;
        return nullptr;
    }
};

struct CefV8Context::Impl {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    CefRefPtr<CefV8Value> global;
    // Created with the context, so it is never null and IsValid can read it unchecked.
    std::shared_ptr<ContextLife> life = std::make_shared<ContextLife>();
    int browserId = 0;
    std::string frameName;
};

namespace {

// Does no thread check of its own; the callers here have made it. The value gets no life record,
// so it needs no entered context.
CefRefPtr<CefV8Value> Primitive(Kind kind) {
    CefRefPtr<CefV8Value> v = V8Access::Allocate();
    V8Access::Of(v.get()).kind = kind;
    return v;
}

// An object of the given kind in the entered context; null with a report
// when no valid context is entered.
CefRefPtr<CefV8Value> NewObject(Kind kind, const char* what) {
    if (!RendererCheck(what))
        return nullptr;
    // An entered context can be released while it is still on the stack, so a non-empty stack is
    // not enough.
    if (t_entered.empty() || !t_entered.back()->IsValid()) {
        Report(std::string("refused: ") + what + " without an entered context");
        return nullptr;
    }
    std::shared_ptr<ContextLife> life = V8Access::Of(t_entered.back().get()).life;
    CefRefPtr<CefV8Value> v = V8Access::Allocate();
    CefV8Value::Impl& impl = V8Access::Of(v.get());
    impl.kind = kind;
    impl.life = life;
    // The address stays good because Impl is a separate heap block that lives as long as its
    // value.
    life->objects.push_back(&impl);
    return v;
}

}  // namespace

// ---- context

CefV8Context::CefV8Context() : impl_(new Impl) {}
// Defined here, where Impl is complete, because the header only declares it and unique_ptr must
// see the full type to delete it.
CefV8Context::~CefV8Context() = default;

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
    if (!RendererCheck("GetCurrentContext"))
        return nullptr;
    return t_entered.empty() ? nullptr : t_entered.back();
}

// This model makes no difference between the current and the entered context.
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
    return GetCurrentContext();
}

// Unlike GetCurrentContext, asks the thread quietly: off the renderer thread it gives false
// without a report.
bool CefV8Context::InContext() {
    return OnRendererThread() && !t_entered.empty();
}

bool CefV8Context::IsValid() {
    return impl_->life->valid;
}

// GetBrowser and GetFrame have no thread check; after a release they give null although the
// references are still stored.
CefRefPtr<CefBrowser> CefV8Context::GetBrowser() {
    return IsValid() ? impl_->browser : nullptr;
}

CefRefPtr<CefFrame> CefV8Context::GetFrame() {
    return IsValid() ? impl_->frame : nullptr;
}

CefRefPtr<CefV8Value> CefV8Context::GetGlobal() {
    if (!RendererCheck("GetGlobal") || !IsValid())
        return nullptr;
    return impl_->global;
}

// A released context cannot be entered. Each success needs its own Exit, also when the context was
// already on the stack.
bool CefV8Context::Enter() {
    if (!RendererCheck("Enter"))
        return false;
    if (!IsValid()) {
        Report("refused: Enter of a released context");
        return false;
    }
    t_entered.push_back(this);
    return true;
}

// Enforces strict nesting: after A.Enter and B.Enter, A.Exit is refused until B.Exit has run.
// Validity is deliberately not a condition here, since a context released during a callback must
// still come off the stack.
bool CefV8Context::Exit() {
    if (!RendererCheck("Exit"))
        return false;
    if (t_entered.empty() || t_entered.back().get() != this) {
        Report("refused: Exit of a context that is not the innermost entered one");
        return false;
    }
    t_entered.pop_back();
    return true;
}

// Compares identity, so null is never the same.
bool CefV8Context::IsSame(CefRefPtr<CefV8Context> that) {
    return that.get() == this;
}

// On refusal retval and exception are left as they were. An invalid context gives false without a
// report.
bool CefV8Context::Eval(const CefString& code, const CefString& script_url, int start_line,
                        CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
    if (!RendererCheck("Eval"))
        return false;
    if (!IsValid())
        return false;
    cefstub::internal::ScriptRecord record;
    record.browserId = impl_->browserId;
    record.frameName = impl_->frameName;
    record.code = code.ToString();
    record.scriptUrl = script_url.ToString();
    record.startLine = start_line;
    // Recording is the whole effect: the code is not parsed, so faulty script text succeeds as
    // well.
    cefstub::internal::State::Get().AddScript(record);
    retval = Primitive(Kind::Undefined);
    exception = nullptr;
    return true;
}

// ---- value: creation

CefV8Value::CefV8Value() : impl_(new Impl) {}
CefV8Value::~CefV8Value() = default;

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
    return RendererCheck("CreateUndefined") ? Primitive(Kind::Undefined) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
    return RendererCheck("CreateNull") ? Primitive(Kind::Null) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    if (!RendererCheck("CreateBool"))
        return nullptr;
    CefRefPtr<CefV8Value> v = Primitive(Kind::Bool);
    v->impl_->b = value;
    return v;
}

// Int and UInt stay separate kinds, so IsInt is false for a value made by CreateUInt even when the
// number would fit both.
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
    if (!RendererCheck("CreateInt"))
        return nullptr;
    CefRefPtr<CefV8Value> v = Primitive(Kind::Int);
    v->impl_->i = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
    if (!RendererCheck("CreateUInt"))
        return nullptr;
    CefRefPtr<CefV8Value> v = Primitive(Kind::UInt);
    v->impl_->u = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    if (!RendererCheck("CreateDouble"))
        return nullptr;
    CefRefPtr<CefV8Value> v = Primitive(Kind::Double);
    v->impl_->d = value;
    return v;
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    if (!RendererCheck("CreateString"))
        return nullptr;
    CefRefPtr<CefV8Value> v = Primitive(Kind::String);
    v->impl_->s = value.ToString();
    return v;
}

// The object is made even when an accessor or interceptor is passed; they are reported and
// dropped.
CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                               CefRefPtr<CefV8Interceptor> interceptor) {
    if (accessor || interceptor)
        Report("ignored: accessors and interceptors are not supported");
    return NewObject(Kind::Object, "CreateObject");
}

// CreateArray(3) gives length 3 with three holes; a negative length is clamped to 0, as the cast
// to size_t would otherwise make it huge.
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
    CefRefPtr<CefV8Value> v = NewObject(Kind::Array, "CreateArray");
    if (v)
        v->impl_->elements.resize(static_cast<size_t>(std::max(0, length)));
    return v;
}

// The arguments are tested before the thread and context, so a missing name or handler is what
// gets reported when several conditions fail.
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    if (name.empty() || !handler) {
        Report("refused: CreateFunction without a name or a handler");
        return nullptr;
    }
    CefRefPtr<CefV8Value> v = NewObject(Kind::Function, "CreateFunction");
    if (!v)
        return nullptr;
    v->impl_->functionName = name.ToString();
    v->impl_->handler = handler;
    return v;
}

// ---- value: type and primitive reads

#define V8_READ(what, fallback)                  \
    if (!RendererCheck(what) || !impl_->valid()) \
    return fallback

// The macro returns false for a wrong thread or a released context, so reaching the last line
// already proves validity.
bool CefV8Value::IsValid() {
    V8_READ("IsValid", false);
    return true;
}
bool CefV8Value::IsUndefined() {
    V8_READ("IsUndefined", false);
    return impl_->kind == Kind::Undefined;
}
bool CefV8Value::IsNull() {
    V8_READ("IsNull", false);
    return impl_->kind == Kind::Null;
}
bool CefV8Value::IsBool() {
    V8_READ("IsBool", false);
    return impl_->kind == Kind::Bool;
}
bool CefV8Value::IsInt() {
    V8_READ("IsInt", false);
    return impl_->kind == Kind::Int;
}
bool CefV8Value::IsUInt() {
    V8_READ("IsUInt", false);
    return impl_->kind == Kind::UInt;
}
bool CefV8Value::IsDouble() {
    V8_READ("IsDouble", false);
    return impl_->kind == Kind::Double;
}
bool CefV8Value::IsString() {
    V8_READ("IsString", false);
    return impl_->kind == Kind::String;
}
bool CefV8Value::IsObject() {
    V8_READ("IsObject", false);
    return impl_->isObject();
}
bool CefV8Value::IsArray() {
    V8_READ("IsArray", false);
    return impl_->kind == Kind::Array;
}
bool CefV8Value::IsFunction() {
    V8_READ("IsFunction", false);
    return impl_->kind == Kind::Function;
}

// Objects are the same only by identity, handled first; two separate but equal-looking objects
// differ. Primitives must match in kind too: Int 1 and UInt 1 are not the same.
bool CefV8Value::IsSame(CefRefPtr<CefV8Value> that) {
    V8_READ("IsSame", false);
    if (!that)
        return false;
    if (that.get() == this)
        return true;
    const Impl& a = *impl_;
    const Impl& b = *that->impl_;
    if (a.isObject() || b.isObject() || a.kind != b.kind)
        return false;
    switch (a.kind) {
        case Kind::Bool:
            return a.b == b.b;
        case Kind::Int:
            return a.i == b.i;
        case Kind::UInt:
            return a.u == b.u;
        case Kind::Double:
            // By floating-point rules two separate NaN values compare unequal, while one NaN value
            // object matches itself by identity above.
            return a.d == b.d;
        case Kind::String:
            return a.s == b.s;
        // Undefined and Null carry no data, so equal kinds are enough.
        default:
            return true;
    }
}

// No truthiness conversion: Int 1 reads as false.
bool CefV8Value::GetBoolValue() {
    V8_READ("GetBoolValue", false);
    return impl_->kind == Kind::Bool && impl_->b;
}

// Converts between the two integer kinds but not from Double: 2.0 gives 0. A UInt above 2147483647
// wraps, so 4294967295 reads as -1.
int32 CefV8Value::GetIntValue() {
    V8_READ("GetIntValue", 0);
    if (impl_->kind == Kind::Int)
        return impl_->i;
    if (impl_->kind == Kind::UInt)
        return static_cast<int32>(impl_->u);
    return 0;
}

// The reverse conversion wraps modulo 2^32: Int -1 reads as 4294967295.
uint32 CefV8Value::GetUIntValue() {
    V8_READ("GetUIntValue", 0);
    if (impl_->kind == Kind::UInt)
        return impl_->u;
    if (impl_->kind == Kind::Int)
        return static_cast<uint32>(impl_->i);
    return 0;
}

double CefV8Value::GetDoubleValue() {
    V8_READ("GetDoubleValue", 0.0);
    if (impl_->kind == Kind::Double)
        return impl_->d;
    // A double holds every 32-bit integer exactly, so neither widening loses precision.
    if (impl_->kind == Kind::Int)
        return impl_->i;
    if (impl_->kind == Kind::UInt)
        return impl_->u;
    return 0.0;
}

CefString CefV8Value::GetStringValue() {
    V8_READ("GetStringValue", CefString());
    return impl_->kind == Kind::String ? CefString(impl_->s) : CefString();
}

// ---- value: properties and elements

bool CefV8Value::HasValue(const CefString& key) {
    V8_READ("HasValue", false);
    return impl_->isObject() && impl_->find(key.ToString()) != nullptr;
}

// A key that is not there counts as deleted and gives true; false means a non-object, an invalid
// value or a property marked DONTDELETE.
bool CefV8Value::DeleteValue(const CefString& key) {
    V8_READ("DeleteValue", false);
    if (!impl_->isObject())
        return false;
    auto& props = impl_->properties;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (it->key != key.ToString())
            continue;
        if (it->attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
            return false;
        CefRefPtr<CefV8Value> dropped = it->value;  // released after the erase
        // The erase invalidates the iterator, hence the immediate return; keys are unique, so no
        // second match can follow.
        props.erase(it);
        return true;
    }
    return true;
}

CefRefPtr<CefV8Value> CefV8Value::GetValue(const CefString& key) {
    V8_READ("GetValue", nullptr);
    if (!impl_->isObject())
        return nullptr;
    Impl::Property* p = impl_->find(key.ToString());
    return p ? p->value : nullptr;
}

// Null or released values are refused, so a stored property is never null; script null must be
// passed as a CreateNull value.
bool CefV8Value::SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute) {
    V8_READ("SetValue", false);
    if (!impl_->isObject() || !value || !value->impl_->valid())
        return false;
    Impl::Property* p = impl_->find(key.ToString());
    if (p) {
        // READONLY blocks replacement only; DeleteValue looks at DONTDELETE alone.
        if (p->attributes & V8_PROPERTY_ATTRIBUTE_READONLY)
            return false;
        // Replacing keeps the key's place in the enumeration order but takes over the new
        // attributes.
        p->value = value;
        p->attributes = attribute;
    } else {
        impl_->properties.push_back({key.ToString(), value, attribute});
    }
    return true;
}

// Appends to keys without clearing it first. Array elements are not listed, only named properties.
bool CefV8Value::GetKeys(std::vector<CefString>& keys) {
    V8_READ("GetKeys", false);
    if (!impl_->isObject())
        return false;
    for (const Impl::Property& p : impl_->properties)
        if (!(p.attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM))
            keys.push_back(CefString(p.key));
    return true;
}

bool CefV8Value::HasValue(int index) {
    V8_READ("HasValue", false);
    return impl_->kind == Kind::Array && index >= 0 && static_cast<size_t>(index) < impl_->elements.size() &&
           impl_->elements[static_cast<size_t>(index)];
}

// Leaves a hole and never shortens the array: deleting index 1 of 3 keeps length 3. An index past
// the end gives true, as nothing is there to delete.
bool CefV8Value::DeleteValue(int index) {
    V8_READ("DeleteValue", false);
    if (impl_->kind != Kind::Array || index < 0)
        return false;
    if (static_cast<size_t>(index) < impl_->elements.size()) {
        // Holds the old element until the slot is empty, so that its destruction cannot find it
        // still in the array.
        CefRefPtr<CefV8Value> dropped = impl_->elements[static_cast<size_t>(index)];
        impl_->elements[static_cast<size_t>(index)] = nullptr;
    }
    return true;
}

// Null means a hole as well as a bad index; GetArrayLength tells them apart.
CefRefPtr<CefV8Value> CefV8Value::GetValue(int index) {
    V8_READ("GetValue", nullptr);
    if (impl_->kind != Kind::Array || index < 0 || static_cast<size_t>(index) >= impl_->elements.size())
        return nullptr;
    return impl_->elements[static_cast<size_t>(index)];
}

bool CefV8Value::SetValue(int index, CefRefPtr<CefV8Value> value) {
    V8_READ("SetValue", false);
    if (impl_->kind != Kind::Array || index < 0 || !value || !value->impl_->valid())
        return false;
    size_t i = static_cast<size_t>(index);
    // Grows to fit: setting index 5 in an array of length 2 gives length 6, with holes at 2 to 4.
    if (i >= impl_->elements.size())
        impl_->elements.resize(i + 1);
    impl_->elements[i] = value;
    return true;
}

int CefV8Value::GetArrayLength() {
    V8_READ("GetArrayLength", 0);
    return impl_->kind == Kind::Array ? static_cast<int>(impl_->elements.size()) : 0;
}

// ---- value: functions

CefString CefV8Value::GetFunctionName() {
    V8_READ("GetFunctionName", CefString());
    return impl_->kind == Kind::Function ? CefString(impl_->functionName) : CefString();
}

// Null for script functions too, since they have no handler.
CefRefPtr<CefV8Handler> CefV8Value::GetFunctionHandler() {
    V8_READ("GetFunctionHandler", nullptr);
    return impl_->kind == Kind::Function ? impl_->handler : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::ExecuteFunction(CefRefPtr<CefV8Value> object,
                                                  const CefV8ValueList& arguments) {
    if (!RendererCheck("ExecuteFunction"))
        return nullptr;
    if (t_entered.empty()) {
        Report("refused: ExecuteFunction without an entered context");
        return nullptr;
    }
    // The stack entry is passed by value, so this call keeps its own reference to the context
    // while the callee pushes and pops.
    return ExecuteFunctionWithContext(t_entered.back(), object, arguments);
}

CefRefPtr<CefV8Value> CefV8Value::ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                             CefRefPtr<CefV8Value> object,
                                                             const CefV8ValueList& arguments) {
    V8_READ("ExecuteFunctionWithContext", nullptr);
    if (impl_->kind != Kind::Function)
        return nullptr;
    if (!context || !context->IsValid()) {
        Report("refused: ExecuteFunctionWithContext without a valid context");
        return nullptr;
    }
    // All arguments are checked before the call starts, so a refused call neither runs code nor
    // clears the earlier exception.
    for (const auto& a : arguments) {
        if (!a || !a->impl_->valid()) {
            Report("refused: ExecuteFunctionWithContext with an empty or released argument");
            return nullptr;
        }
    }
    impl_->exception = nullptr;
    CefRefPtr<CefV8Value> self(this);  // the call may drop the last other reference
    // Local copies, because the called code may release this function's context, and Release
    // empties handler and script.
    CefRefPtr<CefV8Handler> handler = impl_->handler;
    cefstub::internal::ScriptBody script = impl_->script;
    // Taken before the call for the same reason: Release also drops the context's global.
    CefRefPtr<CefV8Value> receiver = object ? object : V8Access::Of(context.get()).global;
    // Makes the context current, so that the called code can create objects. The matching Exit
    // works even if the context was released meanwhile.
    context->Enter();
    CefRefPtr<CefV8Value> result;
    CefString exception;
    if (handler)
        handler->Execute(CefString(impl_->functionName), receiver, arguments, result, exception);
    else if (script)
        result = script(receiver, arguments, exception);
    context->Exit();
    // An exception text wins over any result the callee set. Success is judged by this text, not
    // by what Execute returns.
    if (!exception.empty()) {
        impl_->exception = new CefV8Exception(exception);
        return nullptr;
    }
    return result ? result : Primitive(Kind::Undefined);
}

bool CefV8Value::HasException() {
    V8_READ("HasException", false);
    return impl_->exception != nullptr;
}

// Stays until ClearException or the next call that passes the checks.
CefRefPtr<CefV8Exception> CefV8Value::GetException() {
    V8_READ("GetException", nullptr);
    return impl_->exception;
}

bool CefV8Value::ClearException() {
    V8_READ("ClearException", false);
    impl_->exception = nullptr;
    return true;
}

#undef V8_READ

// ---- internal

namespace cefstub {
namespace internal {

CefV8Value* V8Access::Allocate() {
    return new CefV8Value();
}

// Builds the global object by hand, because NewObject needs an entered context and this one does
// not exist for callers yet. The steps mirror NewObject: kind, shared life, entry in the object
// list.
CefRefPtr<CefV8Context> V8Access::NewContext(CefRefPtr<CefBrowser> rendererBrowser,
                                             CefRefPtr<CefFrame> rendererFrame, int browserId,
                                             const std::string& frameName) {
    CefRefPtr<CefV8Context> context = new CefV8Context();
    CefV8Context::Impl& impl = *context->impl_;
    impl.browser = rendererBrowser;
    impl.frame = rendererFrame;
    impl.browserId = browserId;
    impl.frameName = frameName;
    CefRefPtr<CefV8Value> global = Allocate();
    global->impl_->kind = Kind::Object;
    global->impl_->life = impl.life;
    impl.life->objects.push_back(global->impl_.get());
    impl.global = global;
    return context;
}

// Needs a non-null context; a second release does nothing. Emptying the objects also breaks
// reference cycles, such as a global property whose object refers back to the global, which
// counting alone would never free.
void V8Access::Release(CefRefPtr<CefV8Context> context) {
    CefV8Context::Impl& impl = *context->impl_;
    if (!impl.life->valid)
        return;
    // Must come first: destructors that run below then leave the object list alone, and code they
    // trigger sees the objects as invalid.
    impl.life->valid = false;
    // Values are moved out before anything is released, so that no object of
    // the list is destroyed while it is walked.
    std::vector<CefV8Value::Impl*> objects;
    // Takes the list over whole, leaving the shared record with no pointers to objects.
    objects.swap(impl.life->objects);
    std::vector<CefRefPtr<CefV8Value>> values;
    std::vector<CefRefPtr<CefV8Handler>> handlers;
    std::vector<cefstub::internal::ScriptBody> scripts;
    for (CefV8Value::Impl* o : objects) {
        for (auto& p : o->properties)
            values.push_back(std::move(p.value));
        o->properties.clear();
        for (auto& e : o->elements)
            values.push_back(std::move(e));
        o->elements.clear();
        // Handlers and scripts are parked as well, since destroying one may run code or free
        // values it captured.
        handlers.push_back(std::move(o->handler));
        o->handler = nullptr;
        scripts.push_back(std::move(o->script));
        o->script = nullptr;
    }
    // The parked references are dropped when the function ends, after the walk and with the
    // context already in its final state.
    values.push_back(std::move(impl.global));
    impl.global = nullptr;
}

// Same thread and context demands as CreateFunction, but name and body are not checked. The
// handler stays null, which makes ExecuteFunctionWithContext take the script branch.
CefRefPtr<CefV8Value> V8Access::NewScriptFunction(const std::string& name,
                                                  cefstub::internal::ScriptBody body) {
    CefRefPtr<CefV8Value> v = NewObject(Kind::Function, "CreateScriptFunction");
    if (!v)
        return nullptr;
    v->impl_->functionName = name;
    v->impl_->script = std::move(body);
    return v;
}

}  // namespace internal
}  // namespace cefstub
