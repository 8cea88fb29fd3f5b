// Holds the source tree to its layers (src/layers.txt): every include of src/ and of the public
// headers goes to the file's own layer or one below it, or is a kept exception listed there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One kept exception from the rules: an include from one file to another that would otherwise go
// upward.
struct Allowance {
    std::string from, to;
};

// Parsed form of the layers file: layer names in declared order, whose index is the layer's rank
// with lower ranks first, the layer of each path entry, and the allow lines.
class LayerRules {
public:
    // Problems with the rules file itself go into `problems`.
    static LayerRules parse(std::istream& in, std::vector<std::string>& problems) {
        LayerRules rules;
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            // Counted before the skip below, so numbers in problem messages match the rules file's
            // own lines, comments and blank lines included; the first line after two layer lines
            // is reported as 3.
            ++number;
            auto first = line.find_first_not_of(" \t");
            // Blank lines and lines whose first non-blank character is # carry no rule.
            if (first == std::string::npos || line[first] == '#') continue;
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "layer") {
                std::string name;
                words >> name;
                // The colon must be attached to the name, as in 'layer low:'; 'layer low :' is
                // refused.
                if (name.empty() || name.back() != ':') {
                    problems.push_back("layers.txt:" + std::to_string(number) + ": expected 'layer <name>: ...'");
                    continue;
                }
                name.pop_back();
                // Rank is the count of layers already read, so the first layer is rank 0 and each
                // later one sits above it.
                int rank = static_cast<int>(rules.names_.size());
                rules.names_.push_back(name);
                // Each remaining word is a path entry; an entry named again in a later layer takes
                // that later rank, since the map keeps one rank per entry.
                for (std::string entry; words >> entry;) rules.places_[entry] = rank;
            } else if (kind == "allow") {
                std::string from, arrow, to, colon;
                // The colon must be a word of its own, set off by blanks from the target file.
                words >> from >> arrow >> to >> colon;
                std::string why;
                std::getline(words, why);
                // The reason is the rest of the line after the colon and must hold a non-blank
                // character; its text is not kept.
                if (arrow != "->" || colon != ":" || why.find_first_not_of(' ') == std::string::npos) {
                    problems.push_back("layers.txt:" + std::to_string(number) +
                                       ": expected 'allow <file> -> <file> : reason'");
                    continue;
                }
                rules.allowed_.push_back({from, to});
            } else {
                problems.push_back("layers.txt:" + std::to_string(number) + ": unknown line '" + line + "'");
            }
        }
        return rules;
    }

    // The rank of the layer that holds `path` (relative to the root, "/"-separated).
    std::optional<int> rankOf(const std::string& path) const {
        std::optional<int> rank;
        std::size_t longest = 0;
        for (const auto& [entry, r] : places_) {
            // An entry holds the path when it is the path itself or a directory prefix ending at a
            // slash, so src/low holds src/low/A.hpp but not src/lower/A.hpp.
            bool holds = path == entry || (path.size() > entry.size() && path.compare(0, entry.size(), entry) == 0 &&
                                           path[entry.size()] == '/');
            // The longest holding entry wins, so a file entry inside a directory entry overrides
            // that directory's layer.
            if (holds && entry.size() >= longest) {
                longest = entry.size();
                rank = r;
            }
        }
        // None when no entry holds the path.
        return rank;
    }
    // rank must come from rankOf on these same rules; it indexes names_ without a check.
    const std::string& name(int rank) const { return names_[static_cast<std::size_t>(rank)]; }
    const std::vector<Allowance>& allowed() const { return allowed_; }

private:
    std::vector<std::string> names_;
    // Path entry, a file or directory relative to the root, mapped to the rank of its layer.
    std::map<std::string, int> places_;
    std::vector<Allowance> allowed_;
};

std::string relativePath(const fs::path& file, const fs::path& root) {
    // lexically_relative works on the text alone and generic_string gives slash separators,
    // matching the entries in the rules file.
    return file.lexically_relative(root).generic_string();
}

// Every include of the library's own files in `file`, resolved to a path under `root`; a quoted
// include that names no file of the tree is reported.
std::vector<std::string> includesOf(const fs::path& file, const fs::path& root, std::vector<std::string>& problems) {
    // Captures the delimiter and the name of an include line, allowing blanks before and after the
    // #.
    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<std::string> found;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        std::string name = match[2];
        if (match[1] == "<") {
            // Angle includes under PaloraCore/ are the public headers, mapped onto their place
            // under include/; any other angle include is left out.
            if (name.rfind("PaloraCore/", 0) == 0) found.push_back("include/" + name);
            continue;  // a system or third-party header
        }
        // A quoted name is looked up under src/ first and then next to the including file; the
        // first that exists is taken, normalised so that '..' steps resolve.
        for (const auto& candidate : {root / "src" / name, file.parent_path() / name}) {
            if (fs::exists(candidate)) {
                found.push_back(relativePath(candidate.lexically_normal(), root));
                // Skips the report below once a candidate exists.
                goto next;
            }
        }
        problems.push_back(relativePath(file, root) + " includes \"" + name + "\", which is no file of src/");
    next:;
    }
    return found;
}

// Every way `root` breaks `rules`, one line each.
std::vector<std::string> checkTree(const fs::path& root, const LayerRules& rules) {
    std::vector<std::string> problems;
    // Each allow entry that excused a real upward include, so entries that excuse nothing can be
    // reported after the scan.
    std::set<std::pair<std::string, std::string>> allowedUsed;
    std::vector<fs::path> files;
    for (const auto& top : {root / "src", root / "include" / "PaloraCore"}) {
        // A root missing either directory is scanned for what it has; the small test trees below
        // often have only src/.
        if (!fs::exists(top)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".hpp" || extension == ".cpp")) files.push_back(entry.path());
        }
    }
    // Sorted so problems come out in the same order on every file system, which the exact list
    // comparison in the tests below relies on.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto from = relativePath(file, root);
        auto fromRank = rules.rankOf(from);
        if (!fromRank) {
            problems.push_back(from + " is in no layer");
            continue;
        }
        // includesOf appends its own problems, for quoted includes that resolve to no file, to the
        // same list.
        for (const auto& to : includesOf(file, root, problems)) {
            auto toRank = rules.rankOf(to);
            if (!toRank) {
                problems.push_back(from + " includes " + to + ", which is in no layer");
                continue;
            }
            // The same rank or a lower one passes; only an include to a higher rank needs an
            // allowance.
            if (*toRank <= *fromRank) continue;
            // An allowance matches only on the exact pair of root-relative paths.
            bool allowed = false;
            for (const auto& allowance : rules.allowed())
                if (allowance.from == from && allowance.to == to) allowed = true;
            if (allowed) {
                allowedUsed.insert(std::make_pair(from, to));
                continue;
            }
            problems.push_back(from + " (" + rules.name(*fromRank) + ") includes " + to + " (" + rules.name(*toRank) +
                               "), a layer above it");
        }
    }
    // Runs after every file has been checked, so an allowance is reported only when no file used
    // it.
    for (const auto& allowance : rules.allowed())
        if (!allowedUsed.count(std::make_pair(allowance.from, allowance.to)))
            problems.push_back("layers.txt allows " + allowance.from + " -> " + allowance.to +
                               ", which is no longer an upward include: remove it");
    return problems;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    // One indented problem per line for the failure message.
    for (const auto& line : lines) text += "  " + line + "\n";
    return text;
}

}  // namespace

TEST(LayerCheck, TheSourceTreeKeepsItsLayers) {
    // The root that src/layers.txt and every path in it are resolved against.
    fs::path root = PALORA_SOURCE_DIR;
    std::ifstream in(root / "src" / "layers.txt");
    ASSERT_TRUE(in) << "src/layers.txt is missing";
    std::vector<std::string> problems;
    auto rules = LayerRules::parse(in, problems);
    auto found = checkTree(root, rules);
    // Problems with the rules file and with the tree are reported together, so one run shows both.
    problems.insert(problems.end(), found.begin(), found.end());
    EXPECT_TRUE(problems.empty()) << "the tree breaks its layers:\n" << joined(problems);
}

// The check itself, on small trees: what it must report and what it must let pass.
TEST(LayerCheck, ReportsEachKindOfBreakNamingFileAndInclude) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string rules;
        std::vector<std::string> expected;
    };
    // Two layers, low at rank 0 and high at rank 1; the public header Low.hpp is placed in low by
    // its own file entry.
    const std::string twoLayers = "layer low: src/low include/PaloraCore/Low.hpp\nlayer high: src/high\n";
    const std::vector<Case> cases = {
        {"downward and same-layer includes pass",
         {{"src/low/A.hpp", ""},
          {"src/low/B.cpp", "#include \"low/A.hpp\"\n#include <vector>\n"},
          {"src/high/C.cpp", "#include \"low/A.hpp\"\n#include <PaloraCore/Low.hpp>\n"},
          {"include/PaloraCore/Low.hpp", ""}},
         twoLayers,
         {}},
        {"an upward include is named",
         {{"src/low/A.cpp", "#include \"high/H.hpp\"\n"}, {"src/high/H.hpp", ""}},
         twoLayers,
         {"src/low/A.cpp (low) includes src/high/H.hpp (high), a layer above it"}},
        {"a public header is placed by its own entry",
         {{"include/PaloraCore/Low.hpp", "#include \"high/H.hpp\"\n"}, {"src/high/H.hpp", ""}},
         twoLayers,
         {"include/PaloraCore/Low.hpp (low) includes src/high/H.hpp (high), a layer above it"}},
        {"an allowed upward include passes",
         {{"src/low/A.cpp", "#include \"high/H.hpp\"\n"}, {"src/high/H.hpp", ""}},
         twoLayers + "allow src/low/A.cpp -> src/high/H.hpp : why\n",
         {}},
        {"an allowance nothing uses is reported",
         {{"src/low/A.cpp", ""}},
         twoLayers + "allow src/low/A.cpp -> src/high/H.hpp : why\n",
         {"layers.txt allows src/low/A.cpp -> src/high/H.hpp, which is no longer an upward include: remove it"}},
        {"a file outside every layer is reported",
         {{"src/other/X.cpp", ""}},
         twoLayers,
         {"src/other/X.cpp is in no layer"}},
        {"an include of no file is reported",
         {{"src/low/A.cpp", "#include \"low/Gone.hpp\"\n"}},
         twoLayers,
         {"src/low/A.cpp includes \"low/Gone.hpp\", which is no file of src/"}},
        {"an allowance without a reason is refused",
         {},
         twoLayers + "allow src/low/A.cpp -> src/high/H.hpp\n",
         {"layers.txt:3: expected 'allow <file> -> <file> : reason'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory of its own per case, named by the run's random seed and the case's index, so
        // runs and cases share no files.
        auto root = fs::temp_directory_path() /
                    ("layer-check-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     std::to_string(&c - cases.data()));
        // Clears anything already at that name before the case's files are written.
        fs::remove_all(root);
        for (const auto& [path, text] : c.files) {
            fs::create_directories((root / path).parent_path());
            // The temporary stream is closed at the end of the statement, so the text is on disk
            // before the check reads it.
            std::ofstream(root / path) << text;
        }
        std::istringstream rulesText(c.rules);
        std::vector<std::string> problems;
        auto rules = LayerRules::parse(rulesText, problems);
        auto found = checkTree(root, rules);
        problems.insert(problems.end(), found.begin(), found.end());
        // The whole list is compared, so each case must produce exactly its expected lines and
        // nothing more.
        EXPECT_EQ(problems, c.expected);
        fs::remove_all(root);
    }
}
