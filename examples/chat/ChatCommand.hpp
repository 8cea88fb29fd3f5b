// One line typed at the chat client, split into words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace palora::examples {

class ChatCommand {
public:
    /// Words are separated by blanks; "double quotes" keep blanks inside one word. An
    /// unterminated quote runs to the end of the line.
    static ChatCommand parse(const std::string& line);

    /// The first word, or empty for a blank line.
    const std::string& name() const { return name_; }
    /// The words after the name.
    const std::vector<std::string>& arguments() const { return arguments_; }
    /// The line as typed after the first `count` arguments, without the blanks that lead it:
    /// free text keeps its own spacing and quotes.
    std::string textAfter(std::size_t count) const;

private:
    std::string line_;
    std::string name_;
    std::vector<std::string> arguments_;
    std::vector<std::size_t> ends_;  // where the name and each argument end in line_
};

}  // namespace palora::examples
