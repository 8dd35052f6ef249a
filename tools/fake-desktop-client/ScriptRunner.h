// The command language of fake-desktop-client: one command per line, run in
// order against a FakeDesktopClient. Parsing is apart from running, so a
// script's lines can be checked without a pipe. See Usage() for the commands.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <utility>

#include "tools/fake-desktop-client/FakeDesktopClient.h"

namespace fakeclient {

struct Command {
    enum Kind {
        None,  // blank line or comment
        Open,
        Expect,
        Reply,
        Policy,
        Send,
        Burst,
        Raw,
        Split,
        Coalesce,
        Sleep,
        Close,
        WaitClosed,
        Echo,
        Lock,
        PipeSize,
    };

    Kind kind = None;
    uint32_t sort = 0;
    uint32_t type = 0;
    int timeoutMs = 0;        // open, expect, wait-closed
    Fields checks;            // expect: field=value, "-" for absent
    fakeclient::Reply reply;  // reply, policy
    bool policyOff = false;
    Outgoing outgoing;   // send
    std::string bytes;   // raw
    size_t splitAt = 0;  // split
    int ms = 0;          // split pause, sleep
    int count = 0;       // coalesce; burst: copies (0: for ms); pipe-size: bytes
    bool ids = false;    // burst: a fresh request id for each copy
    std::string text;    // echo; close: "push" or "pull"; lock: "held", "free" or "none"
};

// Parses one line; false with error for a malformed one.
bool ParseCommand(const std::string& line, Command& command, std::string& error);

class ScriptRunner {
public:
    // The client must outlive the runner; out receives "echo" texts.
    explicit ScriptRunner(FakeDesktopClient& client, FakeDesktopClient::Printer out = nullptr)
        : client_(client), out_(std::move(out)) {}

    // Runs one line. False with error when it is malformed, fails, or the
    // overlay has sent something that failed a check.
    bool Run(const std::string& line, std::string& error);
    // Runs every line; stops at the first failure ("line N: ..." in error).
    bool RunAll(std::istream& in, std::string& error);

    static const char* Usage();

private:
    bool Execute(const Command& command, std::string& error);

    FakeDesktopClient& client_;
    FakeDesktopClient::Printer out_;
    Frame lastExpected_;
    bool haveExpected_ = false;
    int line_ = 0;
};

}  // namespace fakeclient
