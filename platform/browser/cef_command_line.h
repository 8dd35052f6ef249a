// Command line in the framework's form: a program, switches "--name" or
// "--name=value" in the order given, and plain arguments. A lone "--" ends
// the switches. The global command line is the one the process started with
// (set by CefExecuteProcess or CefInitialize) and is read-only.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "platform/browser/cef_base.h"
#include "platform/browser/cef_string.h"

namespace cefstub {
namespace internal {
struct CommandLineAccess;
}
}  // namespace cefstub

class CefCommandLine : public virtual CefBaseRefCounted {
public:
    typedef std::vector<CefString> ArgumentList;
    typedef std::map<CefString, CefString> SwitchMap;

    static CefRefPtr<CefCommandLine> CreateCommandLine();
    // Null until the framework has seen the process's arguments.
    static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

    bool IsValid() { return true; }
    bool IsReadOnly() { return readOnly_; }
    CefRefPtr<CefCommandLine> Copy();

    // Replaces the content: argv[0] is the program.
    void InitFromArgv(int argc, const char* const* argv);
    // Splits at white space (no quoting).
    void InitFromString(const CefString& command_line);
    void Reset();

    // Program, then every switch in order, then the arguments.
    void GetArgv(std::vector<CefString>& argv);
    CefString GetCommandLineString();
    CefString GetProgram() { return program_; }
    void SetProgram(const CefString& program);

    bool HasSwitches() { return !switches_.empty(); }
    bool HasSwitch(const CefString& name);
    // The value of the last switch of that name; empty when absent or valueless.
    CefString GetSwitchValue(const CefString& name);
    // Last value per name.
    void GetSwitches(SwitchMap& switches);
    void AppendSwitch(const CefString& name);
    void AppendSwitchWithValue(const CefString& name, const CefString& value);

    bool HasArguments() { return !arguments_.empty(); }
    void GetArguments(ArgumentList& arguments);
    void AppendArgument(const CefString& argument);

private:
    friend struct cefstub::internal::CommandLineAccess;
    CefCommandLine() = default;
    ~CefCommandLine() override = default;
    bool RefuseReadOnly(const char* what);
    void AddArgument(const std::string& arg, bool& switchesEnded);

    struct Switch {
        std::string name;
        std::string value;
        bool hasValue;
    };
    std::string program_;
    std::vector<Switch> switches_;
    std::vector<std::string> arguments_;
    bool readOnly_ = false;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};
