// The command language of fake-game: one command per line, run in order
// against a FakeGame. See Usage() for the commands.
#pragma once

#include <istream>
#include <string>
#include <utility>

#include "tools/fake-game/FakeGame.h"

namespace fakegame {

class ScriptRunner {
public:
    // The game must outlive the runner; out receives "echo" texts.
    explicit ScriptRunner(FakeGame& game, FakeGame::Printer out = nullptr)
        : game_(game), out_(std::move(out)) {}

    // Runs one command; blank lines and lines starting with '#' do nothing.
    // False with error set when the command is malformed or fails.
    bool Run(const std::string& command, std::string& error);
    // Runs every line; stops at the first failure ("line N: ..." in error).
    bool RunAll(std::istream& in, std::string& error);

    static const char* Usage();

private:
    FakeGame& game_;
    FakeGame::Printer out_;
    int line_ = 0;
};

}  // namespace fakegame
