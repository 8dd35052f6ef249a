/*
 * Sends text and ANSI colour sequences to one standard stream, chosen at construction; the
 * sequences go through the same Write as the text, so they keep their place in the output.
 */
#include "ZubUtils/logging/outputs/ConsoleWriter.h"

#include <iostream>

namespace zub {

MonoConsoleWriter::MonoConsoleWriter(bool useStandardError)
    : m_stream(useStandardError ? std::cerr : std::cout) {}

void MonoConsoleWriter::Write(const std::string& text) {
    m_stream << text;
}

void MonoConsoleWriter::Write(const char* text) {
    m_stream << text;
}

ConsoleWriter::ConsoleWriter(bool useStandardError) : MonoConsoleWriter(useStandardError) {}

// In the two-number sequences 0 resets the attributes and 1 selects bold, and the second number is
// the colour: errors are 0;31, plain red, fatal ones 1;31, bold red.
void ConsoleWriter::SetTrace() {
    Write("\033[0;34m");
}
void ConsoleWriter::SetDebug() {
    Write("\033[0;32m");
}
void ConsoleWriter::SetInfo() {
    Write("\033[1;37m");
}
void ConsoleWriter::SetWarning() {
    Write("\033[0;33m");
}
void ConsoleWriter::SetError() {
    Write("\033[0;31m");
}
void ConsoleWriter::SetFatal() {
    Write("\033[1;31m");
}
void ConsoleWriter::SetStrong() {
    Write("\033[1;35m");
}
void ConsoleWriter::SetSuperStrong() {
    Write("\033[1;36m");
}
void ConsoleWriter::SetDimmed() {
    Write("\033[0;35m");
}
void ConsoleWriter::ResetFont() {
    Write("\033[0m");
}

}  // namespace zub
