// A process of the demo's own program, started with other arguments, spoken to one JSON line
// at a time: lines written to its standard input, lines read from its standard output.
#pragma once

#include <PaloraCore/Json.hpp>

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace palora::demo {

class ChildProcess {
public:
    /// Starts /proc/self/exe with `arguments`; the environment is inherited. `running()` says
    /// whether that worked.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running() const { return pid_ > 0; }
    /// True once the child closed its output (it ended, or is ending).
    bool closed() const { return fromChild_ < 0; }

    /// Writes `message` as one line; false when the child is gone.
    bool send(const Json& message);
    /// The next line that parses as JSON, or none once `deadline` passes or the child closed
    /// its output.
    std::optional<Json> receive(std::chrono::steady_clock::time_point deadline);

    /// Closes the child's input and waits up to `grace` for it to exit, then ends it. Returns its
    /// exit status (-1 when it had to be ended or did not start).
    int finish(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffered_;
};

}  // namespace palora::demo
