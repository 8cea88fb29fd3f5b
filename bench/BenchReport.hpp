#pragma once

#include <PaloraCore/Json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace palora::bench {

/// One line of the table: the library's samples beside the baseline's (none for an absolute
/// goal), lower is better for both.
struct BenchRow {
    BenchRow(std::string name, std::string unitName, double goalValue, bool goalIsAbsolute = false)
        : benchmark(std::move(name)), unit(std::move(unitName)), goal(goalValue), absolute(goalIsAbsolute) {}

    std::string benchmark;
    std::string unit;
    std::vector<double> library;
    std::vector<double> baseline;
    /// The goal: the highest ratio of medians, or with `absolute` the highest library median.
    double goal = 1.0;
    bool absolute = false;
    /// Counts and failures seen, printed under the table.
    std::string note;
    /// Set when a run did not complete or counted wrong: the row has no figure.
    std::optional<std::string> failure;

    std::optional<double> ratio() const;
    bool met() const;
};

double minimum(const std::vector<double>& samples);
double median(std::vector<double> samples);
/// The sample below which `fraction` of them lie (nearest rank).
double percentile(std::vector<double> samples, double fraction);

/// Prints the table on stdout and returns it as JSON.
class BenchReport {
public:
    void add(BenchRow row) { rows_.push_back(std::move(row)); }
    void print() const;
    Json toJSON(const Json& context) const;
    bool allCompleted() const;

private:
    std::vector<BenchRow> rows_;
};

}  // namespace palora::bench
