/*
 * Starts a program with posix_spawn, giving it one end of a Unix socket pair as standard input and
 * a pipe as standard output (and error, when merged). Every read goes through readSome, which
 * appends to `output_`: waitFor searches all of it, readLine hands out lines from the offset
 * `linesRead_`, and wait drains it to its end before reaping the child. A child not yet reaped is
 * killed and reaped by the destructor.
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace palora::examples {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ErrorOutput errors) {
    // An empty `argv` leaves every descriptor at -1, so started() is false and writeLine fails.
    if (argv.empty()) return;
    // Standard input is a socket so that writing to a child that has ended fails with an
    // error (MSG_NOSIGNAL) instead of a SIGPIPE for the whole parent.
    int input[2];
    int output[2];
    // CLOEXEC keeps the parent's ends out of the child; the dup2 copies made below do not carry
    // the flag and survive the exec.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // With merged output both streams share one pipe, so their lines interleave in the order they
    // were written.
    if (errors == ErrorOutput::merged) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path, with no PATH search; when the spawn fails `pid_` stays -1 but the
    // descriptors below are still kept.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[1]);
    ::close(output[1]);
    input_ = input[0];
    outputFd_ = output[0];
    ::fcntl(outputFd_, F_SETFL, ::fcntl(outputFd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
    // SIGKILL followed by waitpid, so the child does not linger as a zombie.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (input_ >= 0) ::close(input_);
    if (outputFd_ >= 0) ::close(outputFd_);
}

bool ChildProcess::writeLine(const std::string& text) {
    if (input_ < 0) return false;
    const std::string line = text + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a write to a child that has ended into an error here; partial sends
        // loop until the whole line is out.
        const ssize_t count = ::send(input_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

void ChildProcess::closeInput() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
}

bool ChildProcess::readSome(std::chrono::steady_clock::time_point deadline) {
    if (outputEnded_ || outputFd_ < 0) return false;
    // A deadline already passed clamps to 0, so poll only looks without waiting.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{outputFd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
    // A timeout or poll error reports the output as still open.
    if (polled <= 0) return true;
    char buffer[4096];
    // Reads until EAGAIN; a read of 0 (end of output) or any other error marks the output ended.
    while (true) {
        const ssize_t count = ::read(outputFd_, buffer, sizeof buffer);
        if (count > 0) {
            output_.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno == EAGAIN) return true;
        outputEnded_ = true;
        return false;
    }
}

std::optional<std::vector<std::string>> ChildProcess::waitFor(const std::regex& pattern,
                                                              std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::smatch match;
        // Searches all of `output_`, including text readLine already returned.
        if (std::regex_search(output_, match, pattern)) return std::vector<std::string>(match.begin(), match.end());
        if (std::chrono::steady_clock::now() >= deadline || !readSome(deadline)) break;
    }
    std::smatch match;
    // Checked once more, since the last read may have brought the match.
    if (std::regex_search(output_, match, pattern)) return std::vector<std::string>(match.begin(), match.end());
    return std::nullopt;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // A partial last line waits here for its newline; one that never gets a newline is not
        // returned.
        const auto end = output_.find('\n', linesRead_);
        if (end != std::string::npos) {
            std::string line = output_.substr(linesRead_, end - linesRead_);
            linesRead_ = end + 1;
            return line;
        }
        if (std::chrono::steady_clock::now() >= deadline || !readSome(deadline)) return std::nullopt;
    }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Drains the output until it ends or the deadline passes.
    while (std::chrono::steady_clock::now() < deadline && readSome(deadline)) {
    }
    // Output still open at the deadline: none, and the child keeps running until the destructor
    // kills it.
    if (!outputEnded_) return std::nullopt;
    // The output ended: the child closed it, and its end follows.
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // poll on no descriptors serves as a 10 ms sleep between WNOHANG checks.
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 10);
    }
    // Cleared so the destructor does not kill or reap this child again.
    pid_ = -1;
    // A child ended by a signal gives none.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

}  // namespace palora::examples
