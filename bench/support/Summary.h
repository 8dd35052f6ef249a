// One line per headline figure for the table that "run.sh bench" prints at
// the end: appended to the file named by MORVIA_BENCH_SUMMARY, when set.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace benchsupport {

// "<what>\t<value> <unit>\t<target>"
inline void Summary(const std::string& what, double value, const char* unit, const char* target) {
    const char* path = std::getenv("MORVIA_BENCH_SUMMARY");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%.3f %s\t%s\n", what.c_str(), value, unit, target);
        std::fclose(file);
    }
}

// "<what>\tFAILED\t<reason>": an entry that gave no figure.
inline void SummaryFailed(const std::string& what, const std::string& reason) {
    const char* path = std::getenv("MORVIA_BENCH_SUMMARY");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\tFAILED\t%s\n", what.c_str(), reason.c_str());
        std::fclose(file);
    }
}

}  // namespace benchsupport
