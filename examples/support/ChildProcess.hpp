#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace palora::examples {

/// A program run as a child process, spoken to in lines: written to its standard input, read
/// from its standard output (and error, when merged). Waits take deadlines, so a broken child
/// cannot hang its parent. A child still running when this object goes is killed.
class ChildProcess {
public:
    /// Where the child's standard error goes.
    enum class ErrorOutput { merged, inherited };

    /// Starts `argv[0]` (a path) with the arguments that follow and the parent's environment;
    /// `started()` tells whether it ran.
    explicit ChildProcess(const std::vector<std::string>& argv, ErrorOutput errors = ErrorOutput::merged);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    /// Writes `text` and a newline to the child's standard input; false when it cannot.
    bool writeLine(const std::string& text);
    /// Ends the child's standard input.
    void closeInput();

    /// Reads the output until `pattern` matches somewhere in all of it, the output ends or
    /// `timeout` passes; returns the match's groups (the whole match first), or none.
    std::optional<std::vector<std::string>> waitFor(const std::regex& pattern, std::chrono::milliseconds timeout);
    /// Reads the output to its end and waits for the child to exit; its exit status, or none
    /// when it did not exit normally within `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    /// The next whole line of output not returned before (without its newline), or none once
    /// `deadline` passes or the output ended.
    std::optional<std::string> readLine(std::chrono::steady_clock::time_point deadline);
    /// True once the child closed its output (it ended, or is ending).
    bool outputEnded() const { return outputEnded_; }

    /// Everything the child wrote so far.
    const std::string& output() const { return output_; }

private:
    /// Reads what is there, waiting at most until `deadline`; false once the output ended.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    bool outputEnded_ = false;
    std::string output_;
    std::size_t linesRead_ = 0;  // where the next readLine() starts in output_
};

}  // namespace palora::examples
