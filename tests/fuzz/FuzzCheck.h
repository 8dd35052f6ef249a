#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the fuzz targets: when it fails, the line and the text go
// to stderr before the abort that libFuzzer reports.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
