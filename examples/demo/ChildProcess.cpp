/*
 * Starts a copy of the running program over two pipes and exchanges newline-framed JSON with it.
 * After any failure the constructor leaves pid_, toChild_ and fromChild_ at -1, and running(),
 * send and receive check these fields. receive keeps partial lines in buffered_ across calls.
 * finish first closes the child's input so that a child reading to end of input can exit, then
 * reaps it; the destructor calls finish with no grace.
 */
#include "ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace palora::demo {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    // Close-on-exec: a sibling started later must not hold this child's input open.
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    // On this failure the first pair is closed too, so no descriptor is left open.
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    // A child that died must not end the coordinator when it writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<char*> argv;
    // Static so that its pointer stays valid for execv; it becomes argv[0], and the `arguments`
    // follow it, pointing into the caller's strings.
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    // In the child the pipe ends become stdin and stdout. Descriptors made by dup2 do not carry
    // close-on-exec, so they survive execv while the originals are closed. Exit status 127 means
    // execv returned.
    if (pid == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::close(input[0]);
        ::close(input[1]);
        ::close(output[0]);
        ::close(output[1]);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    // The parent's copies of the child's ends were closed above in either case; when fork failed,
    // the remaining two ends are closed as well.
    if (pid < 0) {
        ::close(input[1]);
        ::close(output[0]);
        return;
    }
    pid_ = pid;
    toChild_ = input[1];
    fromChild_ = output[0];
}

ChildProcess::~ChildProcess() { finish(std::chrono::milliseconds(0)); }

bool ChildProcess::send(const Json& message) {
    if (toChild_ < 0) return false;
    const std::string line = message.dump() + "\n";
    std::size_t written = 0;
    while (written < line.size()) {
        // Loops over partial writes and retries EINTR. Since SIGPIPE is ignored, a child that
        // closed its input makes write fail with EPIPE, and send returns false instead of the
        // coordinator being killed.
        const ssize_t n = ::write(toChild_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Json> ChildProcess::receive(std::chrono::steady_clock::time_point deadline) {
    while (fromChild_ >= 0) {
        // Complete lines already buffered are served before any poll, so several lines from one
        // read come back without waiting. A line that does not parse is dropped and the next one
        // is tried.
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            const std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            Json message = Json::parse(line, nullptr, false);
            if (!message.is_discarded()) return message;
            continue;
        }
        // The time left is rounded down to milliseconds, so less than 1 ms left counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd descriptor{fromChild_, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is end of file. The descriptor is closed and closed() becomes true; any
        // unterminated text still buffered is never returned, because the loop condition then
        // fails.
        if (n <= 0) {
            ::close(fromChild_);
            fromChild_ = -1;
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

int ChildProcess::finish(std::chrono::milliseconds grace) {
    if (toChild_ >= 0) {
        ::close(toChild_);
        toChild_ = -1;
    }
    if (pid_ <= 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + grace;
    // Checks every 20 ms until the deadline and then sends SIGKILL. With a grace of 0 there is one
    // check and then the kill, which is what the destructor relies on.
    while (true) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        // A waitpid error other than EINTR, for example when there is no such child, gives -1
        // without a kill.
        if (done < 0 && errno != EINTR) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
    if (fromChild_ >= 0) {
        ::close(fromChild_);
        fromChild_ = -1;
    }
    // A child ended by a signal also gives -1; only a normal exit yields its exit code.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace palora::demo
