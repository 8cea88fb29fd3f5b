/*
 * Parses JSON text from outside without throwing. A cheap bracket-depth scan runs first and
 * refuses deep nesting. The parser then runs, and any exception it raises becomes an absent value
 * with its message.
 */
#include "foundation/JsonReader.hpp"

#include <exception>

namespace palora {

namespace {

// Whether brackets nest deeper than `limit` outside strings; a linear scan, before the
// parser builds anything.
bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With the limit at 512, the 513th nested opening bracket returns at once without
            // reading further.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> JsonReader::read(std::string_view text, std::string* error) {
    if (nestsDeeperThan(text, maximumDepth)) {
        if (error) *error = "arrays and objects nest deeper than " + std::to_string(maximumDepth) + " levels";
        return std::nullopt;
    }
    try {
        return Json::parse(text);
    } catch (const std::exception& failure) {
        if (error) *error = failure.what();
        return std::nullopt;
    }
}

}  // namespace palora
