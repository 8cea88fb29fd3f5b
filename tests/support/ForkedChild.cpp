/*
 * Runs a function in a forked child and sends its string result back to the parent through a pipe.
 * The child writes everything, then ends with _exit, taking status 1 if a test expectation failed
 * in it. The parent reads to end of file before waitpid, so a result larger than the pipe buffer
 * cannot leave both sides stuck. If pipe or fork fails, waitStatus stays -1, which describe
 * reports as "could not be started".
 */
#include "support/ForkedChild.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace palora::test {

ForkedChild ForkedChild::run(const std::function<std::string()>& body) {
    ForkedChild child;
    int fds[2];
    if (::pipe(fds) != 0) return child;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return child;
    }
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = body();
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(fds[1], data, left);
            if (n < 0 && errno == EINTR) continue;
            // A zero or failed write other than an interruption ends the child with status 1 and a
            // partial result.
            if (n <= 0) _exit(1);
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        // A failed expectation in the child is the child's own: its status carries it over.
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    ::close(fds[1]);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file comes once the child's write end closes at its exit.
        if (n <= 0) break;
        child.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (::waitpid(pid, &child.waitStatus, 0) < 0 && errno == EINTR) {
    }
    return child;
}

testing::AssertionResult ForkedChild::exitedCleanly() const {
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the forked child " << describe(waitStatus);
}

std::string ForkedChild::describe(int waitStatus) {
    if (waitStatus == -1) return "could not be started";
    if (WIFSIGNALED(waitStatus)) return "was killed by signal " + std::to_string(WTERMSIG(waitStatus));
    if (!WIFEXITED(waitStatus)) return "ended in an unknown way (" + std::to_string(waitStatus) + ")";
    const int code = WEXITSTATUS(waitStatus);
    // 86 is the exit code the sanitizers are given in TestMain.cpp.
    return "exited with " + std::to_string(code) +
           (code == kSanitizerExitCode ? " after a sanitizer report (see its output above)" : "");
}

}  // namespace palora::test
