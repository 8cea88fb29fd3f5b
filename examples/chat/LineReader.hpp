// Reads standard input on a thread of its own and hands each line to the main queue: every call
// into the library stays on the main queue, and the main thread never blocks on the keyboard.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace palora::examples {

class LineReader {
public:
    using LineHandler = std::function<void(std::string line)>;
    using EndHandler = std::function<void()>;

    LineReader();
    /// Stops and joins the thread.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    /// Starts reading `fd`. `onLine` runs on the main queue for every line (without its end of
    /// line), in order; `onEnd` runs there once after the last line, when the input ends.
    void start(int fd, LineHandler onLine, EndHandler onEnd);
    /// Stops reading; returns once the thread has ended. Handlers already posted still run.
    void stop();

private:
    void run(int fd);

    LineHandler onLine_;
    EndHandler onEnd_;
    int wakeRead_ = -1;  // a pipe whose write end stop() uses to wake the thread out of poll()
    int wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace palora::examples
