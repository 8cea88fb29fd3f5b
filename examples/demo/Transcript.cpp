/*
 * Prints the demo's numbered step log to standard output, flushing after every write so each line
 * shows at once even through a pipe. `begin` opens a step, `line` writes under it, `progress` and
 * `endProgress` show an upload, and `passed` or `failed` print the verdict.
 */
#include "Transcript.hpp"

#include <unistd.h>

#include <cstdio>

namespace palora::demo {

// Whether standard output is a terminal is decided once here and picks the progress display.
Transcript::Transcript() : terminal_(::isatty(STDOUT_FILENO) == 1), started_(std::chrono::steady_clock::now()) {}

void Transcript::begin(const std::string& name) {
    // The first step is numbered 1.
    ++step_;
    name_ = name;
    firstLine_ = true;
}

void Transcript::line(const std::string& text) {
    // Only a step's first line carries its number and name, padded to 17 columns; for step 3
    // "login" that prints " 3  login" and the text after the padding.
    if (firstLine_)
        std::printf("%2d  %-17s %s\n", step_, name_.c_str(), text.c_str());
    else
        std::printf("    %-17s %s\n", "", text.c_str());
    firstLine_ = false;
    std::fflush(stdout);
}

void Transcript::progress(int percent) {
    // A repeated percentage is ignored; -1 means no progress is being shown.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (terminal_) {
        constexpr int kWidth = 40;
        // At 55%: 55 * 40 / 100 = 22 '#' and 18 '.', drawn over the same line with \r.
        const int filled = percent * kWidth / 100;
        std::printf("\r    %-17s [%s%s] %3d%%", "", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                    std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent);
        std::fflush(stdout);
    } else {
        // Elsewhere the values are collected, e.g. "10% 55% 100%", and printed as one line by
        // endProgress.
        percents_ += (percents_.empty() ? "" : " ") + std::to_string(percent) + "%";
    }
}

void Transcript::endProgress() {
    if (lastPercent_ < 0) return;
    if (terminal_)
        std::printf("\n");
    else
        line("upload progress: " + percents_);
    lastPercent_ = -1;
    percents_.clear();
    std::fflush(stdout);
}

void Transcript::passed() {
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::printf("PASSED: all %d steps observed in %.1f s\n", step_, seconds);
    std::fflush(stdout);
}

void Transcript::failed(const std::string& reason) {
    // Closes any pending progress bar first so the verdict starts on its own line.
    endProgress();
    std::printf("FAILED at step %d (%s): %s\n", step_, name_.c_str(), reason.c_str());
    std::fflush(stdout);
}

}  // namespace palora::demo
