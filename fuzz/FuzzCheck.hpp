#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <source_location>
#include <string>

// A property a fuzz target holds the library to: when it fails, the place is printed and the
// run stops as a crash, so the fuzzer keeps the input.
inline void check(bool condition, std::source_location where = std::source_location::current()) {
    if (condition) return;
    std::fprintf(stderr, "fuzz check failed: %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

// Where a target keeps its files: a directory of its own per process, on a memory file system
// where there is one (the library syncs what it writes). Not created here.
inline std::filesystem::path scratchDirectory(const std::string& target) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    return base / ("palora-fuzz-" + target + "-" + std::to_string(::getpid()));
}
