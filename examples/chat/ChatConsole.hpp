// Where the chat client writes: one line at a time on standard output, flushed at once so that
// a program reading the client's output through a pipe sees each line as it is written.
#pragma once

#include <string>

namespace palora::examples {

class ChatConsole {
public:
    ChatConsole();

    /// A line as it is.
    void line(const std::string& text);
    /// "error: <text>".
    void error(const std::string& text);
    /// A line that the next call rewrites in place on a terminal (a progress bar); elsewhere
    /// every call is a line of its own.
    void status(const std::string& text);

    /// True when standard output is a terminal.
    bool terminal() const { return terminal_; }

private:
    void endStatus();

    bool terminal_;
    bool statusShown_ = false;
};

}  // namespace palora::examples
