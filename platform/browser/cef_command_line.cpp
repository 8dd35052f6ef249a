/*
 * Parses a command line into a program, an ordered list of switches and a list of plain arguments,
 * and writes it back out. InitFromString splits text into words for InitFromArgv, which sorts them
 * one by one through AddArgument; GetArgv does the reverse and GetCommandLineString joins its
 * result. Public methods that change the object first ask RefuseReadOnly, and nothing here lifts
 * that state once it is set.
 */
#include "platform/browser/cef_command_line.h"

#include <cctype>

#include "platform/browser/internal/command_line_access.h"
#include "platform/browser/internal/report.h"
#include "platform/browser/internal/state.h"

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    return new CefCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    return cefstub::internal::State::Get().GlobalCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
    // The read-only flag is not carried over, so a copy of the frozen global command line can be
    // edited.
    CefRefPtr<CefCommandLine> copy = new CefCommandLine();
    copy->program_ = program_;
    copy->switches_ = switches_;
    copy->arguments_ = arguments_;
    return copy;
}

bool CefCommandLine::RefuseReadOnly(const char* what) {
    if (readOnly_)
        cefstub::internal::Report(std::string("refused: ") + what + " on a read-only command line");
    return readOnly_;
}

// switchesEnded is the caller's and carries over from word to word. "--a=b=c" gives the switch a
// with value "b=c", while "-x" is an argument. After the first "--" the remaining words are
// arguments, a second "--" included.
void CefCommandLine::AddArgument(const std::string& arg, bool& switchesEnded) {
    if (!switchesEnded && arg == "--") {
        switchesEnded = true;
        return;
    }
    if (switchesEnded || arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
        arguments_.push_back(arg);
        return;
    }
    std::string body = arg.substr(2);
    size_t eq = body.find('=');
    // "--=x" has no switch name, so the whole word is kept as an argument.
    if (eq == 0) {
        arguments_.push_back(arg);
        return;
    }
    // The flag tells "--a" from "--a=", whose values are both empty, so that GetArgv can write
    // each back as it was.
    if (eq == std::string::npos)
        switches_.push_back({body, std::string(), false});
    else
        switches_.push_back({body.substr(0, eq), body.substr(eq + 1), true});
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    if (RefuseReadOnly("InitFromArgv"))
        return;
    // Cleared before the input is checked, so empty input gives an empty command line and not the
    // previous contents.
    program_.clear();
    switches_.clear();
    arguments_.clear();
    if (argc <= 0 || !argv)
        return;
    program_ = CefString(argv[0]).ToString();
    bool ended = false;
    for (int i = 1; i < argc; ++i)
        if (argv[i])
            AddArgument(CefString(argv[i]).ToString(), ended);
}

void CefCommandLine::InitFromString(const CefString& command_line) {
    if (RefuseReadOnly("InitFromString"))
        return;
    std::vector<std::string> words;
    std::string text = command_line.ToString(), word;
    for (char c : text) {
        // The cast matters for bytes above 127, since std::isspace is undefined for negative
        // values.
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(word);
    // These pointers borrow from words, which must stay unchanged until InitFromArgv has copied
    // the text.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    // The first word becomes the program, even when it looks like a switch.
    InitFromArgv(static_cast<int>(argv.size()), argv.data());
}

void CefCommandLine::Reset() {
    if (RefuseReadOnly("Reset"))
        return;
    program_.clear();
    switches_.clear();
    arguments_.clear();
}

// Switches come out before arguments whatever the input order: "app file --x" becomes app, --x,
// --, file, which parses back to the same parts.
void CefCommandLine::GetArgv(std::vector<CefString>& argv) {
    argv.clear();
    argv.push_back(CefString(program_));
    for (const Switch& s : switches_)
        argv.push_back(CefString("--" + s.name + (s.hasValue ? "=" + s.value : std::string())));
    // The terminator goes before the arguments when there are switches or when
    // an argument would read back as a switch (or as the terminator itself).
    bool terminate = !arguments_.empty() && !switches_.empty();
    // With no switches, the argument "--y" still needs the terminator, or it would be read back as
    // a switch.
    for (const std::string& a : arguments_)
        if (a.compare(0, 2, "--") == 0)
            terminate = true;
    if (terminate)
        argv.push_back(CefString("--"));
    for (const std::string& a : arguments_)
        argv.push_back(CefString(a));
}

CefString CefCommandLine::GetCommandLineString() {
    std::vector<CefString> argv;
    GetArgv(argv);
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i == 0 && argv[i].empty())
            continue;
        if (!out.empty())
            out += ' ';
        out += argv[i].ToString();
    }
    return CefString(out);
}

void CefCommandLine::SetProgram(const CefString& program) {
    if (RefuseReadOnly("SetProgram"))
        return;
    program_ = program.ToString();
}

bool CefCommandLine::HasSwitch(const CefString& name) {
    std::string n = name.ToString();
    for (const Switch& s : switches_)
        if (s.name == n)
            return true;
    return false;
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
    std::string n = name.ToString();
    // Searched from the back, so the last of several wins: "--a=1 --a=2" gives "2". An empty
    // result can also mean a switch without a value; HasSwitch tells the two apart.
    for (auto it = switches_.rbegin(); it != switches_.rend(); ++it)
        if (it->name == n)
            return CefString(it->value);
    return CefString();
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
    switches.clear();
    // Later entries overwrite earlier ones, which agrees with GetSwitchValue.
    for (const Switch& s : switches_)
        switches[CefString(s.name)] = CefString(s.value);
}

void CefCommandLine::AppendSwitch(const CefString& name) {
    if (RefuseReadOnly("AppendSwitch"))
        return;
    // A nameless switch would be written out as "--" and read back as the terminator.
    if (name.empty()) {
        cefstub::internal::Report("refused: AppendSwitch with an empty name");
        return;
    }
    // An earlier switch of the same name stays in the list, but lookups by value now find this
    // one.
    switches_.push_back({name.ToString(), std::string(), false});
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    if (RefuseReadOnly("AppendSwitchWithValue"))
        return;
    if (name.empty()) {
        cefstub::internal::Report("refused: AppendSwitchWithValue with an empty name");
        return;
    }
    switches_.push_back({name.ToString(), value.ToString(), true});
}

void CefCommandLine::GetArguments(ArgumentList& arguments) {
    arguments.clear();
    for (const std::string& a : arguments_)
        arguments.push_back(CefString(a));
}

void CefCommandLine::AppendArgument(const CefString& argument) {
    if (RefuseReadOnly("AppendArgument"))
        return;
    // Stored as it is, even with leading dashes; GetArgv's terminator keeps it an argument.
    arguments_.push_back(argument.ToString());
}

namespace cefstub {
namespace internal {

// The pointer must not be null. CefInitialize and CefExecuteProcess call this once the application
// has made its changes.
void CommandLineAccess::SetReadOnly(CefCommandLine* commandLine) {
    commandLine->readOnly_ = true;
}

}  // namespace internal
}  // namespace cefstub
