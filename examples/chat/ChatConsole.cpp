#include "chat/ChatConsole.hpp"

#include <unistd.h>

#include <cstdio>

namespace palora::examples {

ChatConsole::ChatConsole() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

namespace {

// What arrives from the service is printed too: control characters would let a message move
// the cursor or retitle the terminal, so each becomes a blank.
std::string printable(std::string text) {
    for (char& c : text) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
    }
    return text;
}

}  // namespace

void ChatConsole::line(const std::string& text) {
    endStatus();
    std::fputs(printable(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void ChatConsole::error(const std::string& text) { line("error: " + text); }

void ChatConsole::status(const std::string& text) {
    if (!terminal_) {
        line(text);
        return;
    }
    std::fputs(("\r\033[K" + printable(text)).c_str(), stdout);
    std::fflush(stdout);
    statusShown_ = true;
}

void ChatConsole::endStatus() {
    if (!statusShown_) return;
    std::fputc('\n', stdout);
    statusShown_ = false;
}

}  // namespace palora::examples
