#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

// A property a fuzz target holds the library to: when it fails, the place is printed and the
// run stops as a crash, so the fuzzer keeps the input.
inline void check(bool condition, std::source_location where = std::source_location::current()) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}
