// fake-desktop-client: plays the desktop client's communication service on
// the overlay's desktop-client FIFO pair from a script.
//
//   fake-desktop-client --pid PID|self [--token TOKEN] [--init-data FILE] -f FILE|-
//
// Standing answers: 200 to topic subscriptions; with --token, the access
// token; with --init-data, the front end's initial data (a script's policy
// commands replace them). -f - reads commands from standard input as they
// come. Exit status: 0 when every command succeeded, 1 at the first failing
// command, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "tools/fake-desktop-client/FakeDesktopClient.h"
#include "tools/fake-desktop-client/ScriptRunner.h"

namespace {

const char* const kUsage =
    "usage: fake-desktop-client --pid PID|self [--token TOKEN] [--init-data FILE] -f FILE|-\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "fake-desktop-client: %s\n%s%s", problem.c_str(), kUsage,
                 fakeclient::ScriptRunner::Usage());
    return 2;
}

void PrintLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long long pid = -1;
    std::string script;
    bool haveToken = false;
    std::string token;
    std::string initDataFile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("%s%s", kUsage, fakeclient::ScriptRunner::Usage());
            return 0;
        }
        if (i + 1 >= argc)
            return Usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--pid") {
            if (value == "self") {
                pid = getpid();
            } else {
                char* end = nullptr;
                pid = std::strtoll(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || pid < 0 || pid > 0xFFFFFFFFLL)
                    return Usage("--pid needs a number or \"self\"");
            }
        } else if (arg == "-f") {
            script = value;
        } else if (arg == "--token") {
            haveToken = true;
            token = value;
        } else if (arg == "--init-data") {
            initDataFile = value;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (pid < 0)
        return Usage("--pid is required");
    if (script.empty())
        return Usage("-f FILE or -f - is required");

    fakeclient::FakeDesktopClient client(static_cast<uint32_t>(pid));
    client.SetPrinter(PrintLine);

    fakeclient::Reply subscribed;
    client.SetPolicy(2, 3, subscribed);
    if (haveToken) {
        fakeclient::Reply reply;
        reply.content = {{"access_token", token}};
        client.SetPolicy(3, 1, reply);
    }
    if (!initDataFile.empty()) {
        std::ifstream file(initDataFile, std::ios::binary);
        if (!file)
            return Usage("cannot read " + initDataFile);
        fakeclient::Reply reply;
        reply.content = {{"data", std::string(std::istreambuf_iterator<char>(file), {})}};
        client.SetPolicy(7, 2, reply);
    }

    fakeclient::ScriptRunner runner(client, PrintLine);
    PrintLine("== fake-desktop-client pid=" + std::to_string(getpid()) +
              " pipe=" + fakeclient::PipeBaseName(static_cast<uint32_t>(pid)));
    std::string error;
    bool ok;
    if (script == "-") {
        ok = runner.RunAll(std::cin, error);
    } else {
        std::ifstream file(script);
        if (!file)
            return Usage("cannot read " + script);
        ok = runner.RunAll(file, error);
    }
    if (!ok) {
        std::fprintf(stderr, "fake-desktop-client: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
