// The path matcher (processURLString) with any path and pattern, and any path against the
// patterns the dialogs router uses, the captured identifier read as the router reads it.
//
// Input: path, then "\n", then pattern (a missing pattern is the empty text).
#include "FuzzCheck.hpp"
#include "store/DialogReference.hpp"

#include <PaloraCore/KSUtility.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace palora;

namespace {

using Variables = std::map<std::string, std::string>;

std::vector<std::string> segments(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = text.find('/', start);
        out.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) return out;
        start = slash + 1;
    }
}

// What a match must mean: as many segments, each literal equal, each ":name" captured (the
// last capture of a name wins).
void checkMatch(const std::string& path, const std::string& pattern) {
    int calls = 0;
    bool matched = false;
    std::optional<Variables> variables;
    KSUtility::processURLString(path, pattern, [&](bool ok, std::optional<Variables> found) {
        ++calls;
        matched = ok;
        variables = std::move(found);
    });
    check(calls == 1);
    check(matched == variables.has_value());
    const auto pathSegments = segments(path), patternSegments = segments(pattern);
    if (pathSegments.size() != patternSegments.size()) return check(!matched);
    Variables expected;
    bool fits = true;
    for (std::size_t i = 0; i < pathSegments.size(); ++i) {
        if (pathSegments[i] == patternSegments[i]) continue;
        if (patternSegments[i].starts_with(':')) {
            expected[patternSegments[i].substr(1)] = pathSegments[i];
        } else {
            fits = false;
        }
    }
    check(matched == fits);
    if (!matched) return;
    // A capturing segment equal to its path segment is taken as a literal and captures nothing.
    for (const auto& [name, value] : *variables) {
        auto it = expected.find(name);
        check(it != expected.end() && it->second == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string path = input.substr(0, newline);
    const std::string pattern = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    checkMatch(path, pattern);

    for (const char* route : {"/dialogs", "/dialogs/:id", "/dialogs/:id/events", "/dialogs/:id/mute",
                              "/dialogs/:id/unmute", "/dialogs/:id/members"}) {
        checkMatch(path, route);
        KSUtility::processURLString(path, route, [&](bool matched, std::optional<Variables> found) {
            if (!matched) return;
            auto id = found->find("id");
            if (id == found->end()) return;
            // The segment goes out as it came; it cannot reach another endpoint.
            const auto reference = DialogReference::fromPathSegment(id->second);
            check(reference.pathSegment() == id->second);
            check(reference.path().find('/', 9) == std::string::npos);
        });
    }
    return 0;
}
