/*
 * Splits a typed line into a name and its arguments, and keeps where each word ends in the line so
 * that textAfter can hand back the rest of the line as typed, with its own spacing and quotes.
 */
#include "chat/ChatCommand.hpp"

namespace palora::examples {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

ChatCommand ChatCommand::parse(const std::string& line) {
    ChatCommand command;
    command.line_ = line;
    std::size_t at = 0;
    bool first = true;
    while (true) {
        while (at < line.size() && isBlank(line[at])) ++at;
        if (at >= line.size()) break;
        std::string word;
        bool quoted = false;
        // A quote only flips whether blanks end the word, and the quote itself is dropped, so `"a
        // b"c` is the one word `a bc`.
        while (at < line.size() && (quoted || !isBlank(line[at]))) {
            if (line[at] == '"')
                quoted = !quoted;
            else
                word += line[at];
            ++at;
        }
        if (first) {
            command.name_ = std::move(word);
            first = false;
        } else {
            command.arguments_.push_back(std::move(word));
        }
        // ends_[0] is where the name ends and ends_[k] where the k-th argument ends, so
        // textAfter(count) can index it directly.
        command.ends_.push_back(at);
    }
    return command;
}

std::string ChatCommand::textAfter(std::size_t count) const {
    // For a blank line ends_ is empty and any count gives "". For "send  bob  hi there " ends_[1]
    // is 9, just past "bob"; the leading blanks are skipped to 11 and the trailing blank is
    // trimmed, giving "hi there".
    if (count >= ends_.size()) return "";
    std::size_t at = ends_[count];
    while (at < line_.size() && isBlank(line_[at])) ++at;
    std::size_t end = line_.size();
    while (end > at && isBlank(line_[end - 1])) --end;
    return line_.substr(at, end - at);
}

}  // namespace palora::examples
