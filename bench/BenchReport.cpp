/*
 * Turns sample vectors into the benchmark table's figures: minimum, median, nearest-rank
 * percentile, the ratio of library to baseline medians, and whether each row meets its goal.
 * BenchReport keeps rows in the order benchmarks add them. print writes a fixed-width table
 * followed by the notes, toJSON merges the rows into a caller-supplied context object, and
 * allCompleted decides the exit code. The statistics helpers return NaN for empty sample sets, and
 * the table shows such sets as "-".
 */
#include "BenchReport.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace palora::bench {

double minimum(const std::vector<double>& samples) {
    return samples.empty() ? NAN : *std::min_element(samples.begin(), samples.end());
}

// Sorts its own copy. An even count averages the two middle values: {4,1,3,2} sorts to {1,2,3,4}
// and gives 2.5.
double median(std::vector<double> samples) {
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

// Nearest rank: rank = ceil(fraction × n), clamped to 1..n, and the result is the sorted sample at
// rank − 1. For n=10 and 0.95, rank 10 gives the largest sample; a fraction of 0 clamps to rank 1,
// the smallest.
double percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return NAN;
    std::sort(samples.begin(), samples.end());
    auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Gives none when the row failed or either side has no samples. Absolute rows have no baseline, so
// they never get a ratio.
std::optional<double> BenchRow::ratio() const {
    if (failure || library.empty() || baseline.empty()) return std::nullopt;
    return median(library) / median(baseline);
}

// An absolute goal compares the library median directly. Otherwise the ratio must exist and must
// not exceed the goal: medians of 12 and 10 give 1.2, which meets a goal of 1.5.
bool BenchRow::met() const {
    if (failure || library.empty()) return false;
    if (absolute) return median(library) <= goal;
    auto value = ratio();
    return value && *value <= goal;
}

namespace {

std::string figure(const std::vector<double>& samples) {
    if (samples.empty()) return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.3g / %.3g", minimum(samples), median(samples));
    return text;
}

std::string goalText(const BenchRow& row) {
    char text[64];
    // Absolute goals print with their unit, as "<= 50 ms". Relative goals print as "ratio <= 1.5",
    // and the unit argument is then passed but never used by the format.
    std::snprintf(text, sizeof text, row.absolute ? "<= %g %s" : "ratio <= %g", row.goal, row.unit.c_str());
    return text;
}

}  // namespace

void BenchReport::print() const {
    std::printf("%-22s %-6s %-22s %-22s %-7s %-18s %s\n", "benchmark", "unit", "library min / median",
                "baseline min / median", "ratio", "goal", "met");
    for (const auto& row : rows_) {
        // A failed row prints only its failure text, with no figures.
        if (row.failure) {
            std::printf("%-22s FAILED: %s\n", row.benchmark.c_str(), row.failure->c_str());
            continue;
        }
        char ratio[16] = "-";
        if (auto value = row.ratio()) std::snprintf(ratio, sizeof ratio, "%.2f", *value);
        std::printf("%-22s %-6s %-22s %-22s %-7s %-18s %s\n", row.benchmark.c_str(), row.unit.c_str(),
                    figure(row.library).c_str(), figure(row.baseline).c_str(), ratio, goalText(row).c_str(),
                    row.met() ? "yes" : "NO");
    }
    // Notes are printed in a second pass, after the whole table, so the columns are not
    // interrupted.
    for (const auto& row : rows_)
        if (!row.note.empty()) std::printf("  %s: %s\n", row.benchmark.c_str(), row.note.c_str());
}

Json BenchReport::toJSON(const Json& context) const {
    Json rows = Json::array();
    for (const auto& row : rows_) {
        Json entry = {{"benchmark", row.benchmark}, {"unit", row.unit}, {"library", row.library},
                      {"baseline", row.baseline},   {"goal", row.goal}, {"goalIsAbsolute", row.absolute},
                      {"met", row.met()},           {"note", row.note}};
        // Minimum and median are written only when there are samples, so NaN never reaches the
        // JSON.
        if (!row.library.empty())
            entry["libraryMin"] = minimum(row.library), entry["libraryMedian"] = median(row.library);
        if (!row.baseline.empty())
            entry["baselineMin"] = minimum(row.baseline), entry["baselineMedian"] = median(row.baseline);
        if (auto value = row.ratio()) entry["ratio"] = *value;
        if (row.failure) entry["failure"] = *row.failure;
        rows.push_back(std::move(entry));
    }
    // The context is copied, and any "rows" key it already has is replaced.
    Json out = context;
    out["rows"] = std::move(rows);
    return out;
}

bool BenchReport::allCompleted() const {
    return std::none_of(rows_.begin(), rows_.end(), [](const BenchRow& row) { return row.failure.has_value(); });
}

}  // namespace palora::bench
