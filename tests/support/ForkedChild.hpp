#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace palora::test {

/// The exit status of a test process, or of a child it forked, after a sanitizer's report
/// (set for every test program in TestMain.cpp): a child that ends with _exit skips the exit
/// handlers, so its report shows only in this status.
constexpr int kSanitizerExitCode = 86;

/// How a forked child ended, as a test reads it.
struct ForkedChild {
    int waitStatus = -1;
    /// What the body returned, passed back through a pipe.
    std::string output;

    /// Runs `body` in a forked child, as another run of the program would, and waits for it.
    /// The child ends with _exit once the body returned: no exit handlers, no static
    /// destructors (the objects it shares with the test process are not its to end). Its
    /// status is 0, or 1 when an expectation failed in it.
    static ForkedChild run(const std::function<std::string()>& body);

    /// The child exited with status 0; otherwise says how it ended, naming a sanitizer report.
    testing::AssertionResult exitedCleanly() const;
    /// "exited with 3", "killed by signal 9", "... after a sanitizer report".
    static std::string describe(int waitStatus);
};

}  // namespace palora::test
