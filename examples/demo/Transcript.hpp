// What the demo prints: one numbered line per step, indented lines for what else was seen,
// an upload progress bar, and the verdict.
#pragma once

#include <chrono>
#include <string>

namespace palora::demo {

class Transcript {
public:
    Transcript();

    /// Starts step `name`; its number is the next one.
    void begin(const std::string& name);
    /// A line of what the current step observed.
    void line(const std::string& text);
    /// The upload's progress: a bar redrawn in place on a terminal, a list of steps elsewhere.
    void progress(int percent);
    /// Ends the progress display.
    void endProgress();

    void passed();
    void failed(const std::string& reason);

    int stepNumber() const { return step_; }
    const std::string& stepName() const { return name_; }

private:
    int step_ = 0;
    std::string name_;
    bool firstLine_ = true;
    bool terminal_ = false;
    int lastPercent_ = -1;
    std::string percents_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace palora::demo
