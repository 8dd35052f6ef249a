// fake-game: plays the game side of the game pipe from a script.
//
//   fake-game --pid PID|self [-f FILE | -e 'CMD; CMD' ...]
//
// -f and -e run in the order given; without either, commands are read from
// standard input as they come. Exit status: 0 when every command succeeded,
// 1 at the first failing command, 2 for a usage error.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fake-game/FakeGame.h"
#include "tools/fake-game/ScriptRunner.h"

namespace {

int Usage(const char* problem) {
    std::fprintf(stderr, "fake-game: %s\nusage: fake-game --pid PID|self [-f FILE | -e 'CMD; CMD' ...]\n%s",
                 problem, fakegame::ScriptRunner::Usage());
    return 2;
}

void PrintLine(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long long pid = -1;
    std::vector<std::pair<char, std::string>> sources;  // 'f' file, 'e' commands
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::printf("usage: fake-game --pid PID|self [-f FILE | -e 'CMD; CMD' ...]\n%s",
                        fakegame::ScriptRunner::Usage());
            return 0;
        }
        if (i + 1 >= argc)
            return Usage(("missing value after " + arg).c_str());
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
        } else if (arg == "-f" || arg == "-e") {
            sources.emplace_back(arg[1], value);
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (pid < 0)
        return Usage("--pid is required");

    fakegame::FakeGame game(static_cast<uint32_t>(pid));
    game.SetPrinter(PrintLine);
    fakegame::ScriptRunner runner(game, PrintLine);
    PrintLine("== fake-game pid=" + std::to_string(getpid()) +
              " pipe=" + fakegame::PipeBaseName(static_cast<uint32_t>(pid)));

    std::string error;
    bool ok = true;
    if (sources.empty())
        ok = runner.RunAll(std::cin, error);
    for (const auto& source : sources) {
        if (source.first == 'f') {
            std::ifstream file(source.second);
            if (!file) {
                error = "cannot read " + source.second;
                ok = false;
            } else {
                ok = runner.RunAll(file, error);
            }
        } else {
            std::string lines = source.second;
            for (char& c : lines)
                if (c == ';')
                    c = '\n';
            std::istringstream commands(lines);
            ok = runner.RunAll(commands, error);
        }
        if (!ok)
            break;
    }
    if (!ok) {
        std::fprintf(stderr, "fake-game: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
