// JavaScript values and contexts without an engine: a small value model of
// undefined, null, bools, numbers, strings, objects, arrays and functions.
// Functions are native (a CefV8Handler) or, in tests, script functions made by
// the driver. Evaluating script only records its text.
//
// Rules, as the framework's: every operation runs on the renderer thread
// (elsewhere it is refused with a report and gives the empty result); objects,
// arrays and functions can only be created while a context is entered (inside
// a render-process or V8 handler callback, or between Enter and Exit); they
// belong to that context and become invalid when it is released. A getter of
// another type gives false, 0, 0.0 or an empty text; a missing property null.
#pragma once

#include <memory>
#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"
#include "platform/browser/cef_types.h"

namespace cefstub {
namespace internal {
struct V8Access;
}
}  // namespace cefstub

class CefBrowser;
class CefFrame;
class CefV8Value;
class CefV8Context;

typedef std::vector<CefRefPtr<CefV8Value>> CefV8ValueList;

class CefV8Exception : public virtual CefBaseRefCounted {
public:
    explicit CefV8Exception(const CefString& message, const CefString& resource = CefString(), int line = 0)
        : message_(message), resource_(resource), line_(line) {}
    CefString GetMessage() { return message_; }
    CefString GetSourceLine() { return CefString(); }
    CefString GetScriptResourceName() { return resource_; }
    int GetLineNumber() { return line_; }
    int GetStartPosition() { return 0; }
    int GetEndPosition() { return 0; }
    int GetStartColumn() { return 0; }
    int GetEndColumn() { return 0; }

private:
    CefString message_;
    CefString resource_;
    int line_;
    IMPLEMENT_REFCOUNTING(CefV8Exception);
};

// Native function body. Setting exception makes the call throw it.
class CefV8Handler : public virtual CefBaseRefCounted {
public:
    // True when the call was handled. retval left empty gives undefined.
    virtual bool Execute(const CefString& name, CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments,
                         CefRefPtr<CefV8Value>& retval, CefString& exception) = 0;
};

// Accessors and interceptors are not supported by this layer: objects created
// with one get plain properties (and a report).
class CefV8Accessor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
    virtual bool Set(const CefString& name, const CefRefPtr<CefV8Value> object,
                     const CefRefPtr<CefV8Value> value, CefString& exception) = 0;
};

class CefV8Interceptor : public virtual CefBaseRefCounted {
public:
    virtual bool Get(const CefString& name, const CefRefPtr<CefV8Value> object, CefRefPtr<CefV8Value>& retval,
                     CefString& exception) = 0;
};

class CefV8Context : public virtual CefBaseRefCounted {
public:
    // The innermost entered context on this thread, or null.
    static CefRefPtr<CefV8Context> GetCurrentContext();
    static CefRefPtr<CefV8Context> GetEnteredContext();
    static bool InContext();

    // False once the context has been released.
    bool IsValid();
    CefRefPtr<CefBrowser> GetBrowser();
    CefRefPtr<CefFrame> GetFrame();
    // The window object.
    CefRefPtr<CefV8Value> GetGlobal();
    bool Enter();
    // Must match the innermost Enter.
    bool Exit();
    bool IsSame(CefRefPtr<CefV8Context> that);
    // Records the text; retval becomes undefined. No script runs.
    bool Eval(const CefString& code, const CefString& script_url, int start_line,
              CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception);

    struct Impl;

private:
    friend struct cefstub::internal::V8Access;
    CefV8Context();
    ~CefV8Context() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefV8Context);
};

class CefV8Value : public virtual CefBaseRefCounted {
public:
    typedef cef_v8_propertyattribute_t PropertyAttribute;

    static CefRefPtr<CefV8Value> CreateUndefined();
    static CefRefPtr<CefV8Value> CreateNull();
    static CefRefPtr<CefV8Value> CreateBool(bool value);
    static CefRefPtr<CefV8Value> CreateInt(int32 value);
    static CefRefPtr<CefV8Value> CreateUInt(uint32 value);
    static CefRefPtr<CefV8Value> CreateDouble(double value);
    static CefRefPtr<CefV8Value> CreateString(const CefString& value);
    static CefRefPtr<CefV8Value> CreateObject(CefRefPtr<CefV8Accessor> accessor,
                                              CefRefPtr<CefV8Interceptor> interceptor);
    static CefRefPtr<CefV8Value> CreateArray(int length);
    // Null for an empty name or a null handler.
    static CefRefPtr<CefV8Value> CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler);

    bool IsValid();
    bool IsUndefined();
    bool IsNull();
    bool IsBool();
    bool IsInt();
    bool IsUInt();
    bool IsDouble();
    bool IsString();
    // True for objects, arrays and functions.
    bool IsObject();
    bool IsArray();
    bool IsFunction();
    // The same value object (objects), or equal primitives.
    bool IsSame(CefRefPtr<CefV8Value> that);

    bool GetBoolValue();
    int32 GetIntValue();
    uint32 GetUIntValue();
    // Ints read as doubles too.
    double GetDoubleValue();
    CefString GetStringValue();

    // Properties of objects (arrays and functions included).
    bool HasValue(const CefString& key);
    bool DeleteValue(const CefString& key);
    CefRefPtr<CefV8Value> GetValue(const CefString& key);
    bool SetValue(const CefString& key, CefRefPtr<CefV8Value> value, PropertyAttribute attribute);
    // Enumerable keys in insertion order.
    bool GetKeys(std::vector<CefString>& keys);
    // Elements of arrays.
    bool HasValue(int index);
    bool DeleteValue(int index);
    CefRefPtr<CefV8Value> GetValue(int index);
    bool SetValue(int index, CefRefPtr<CefV8Value> value);
    int GetArrayLength();

    CefString GetFunctionName();
    CefRefPtr<CefV8Handler> GetFunctionHandler();
    // Calls the function in the current context; object null: the global object.
    CefRefPtr<CefV8Value> ExecuteFunction(CefRefPtr<CefV8Value> object, const CefV8ValueList& arguments);
    // Null when the call threw (HasException) or could not be made.
    CefRefPtr<CefV8Value> ExecuteFunctionWithContext(CefRefPtr<CefV8Context> context,
                                                     CefRefPtr<CefV8Value> object,
                                                     const CefV8ValueList& arguments);
    // The exception of the last call of this function.
    bool HasException();
    CefRefPtr<CefV8Exception> GetException();
    bool ClearException();

    struct Impl;

private:
    friend struct cefstub::internal::V8Access;
    CefV8Value();
    ~CefV8Value() override;
    std::unique_ptr<Impl> impl_;
    IMPLEMENT_REFCOUNTING(CefV8Value);
};
