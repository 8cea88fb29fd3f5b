#pragma once

#include <PaloraCore/Json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace palora {

/// Small shared operations: the device identifier, JSON text parsing and the debug print.
/// All synchronous.
class KSUtility {
public:
    /// The persistent device identifier: a random version 4 UUID in upper case, made and
    /// flushed on first demand, read from storage on every call. Any thread.
    static std::string deviceID();

    /// The JSON dictionary in `text`, or none. Text that is not JSON, or whose top value is a
    /// bare number, text or literal, prints a line on standard output (also with debug output
    /// off); an array gives none silently. Any thread.
    static std::optional<Json> dictionaryFromJsonString(std::string_view text);

    /// Writes "<UI|BG> file function[line]: \"message\"" on standard output while debug output
    /// is on (UI: on the main queue's thread, BG: on another). The message is only evaluated
    /// then. Call it with the message alone; the place is filled in. Any thread.
    static void loggingPrint(const std::function<std::string()>& message,
                             std::source_location where = std::source_location::current());

    /// The same, with the place given as texts (the file is read as a URL text).
    static void loggingPrint(const std::function<std::string()>& message, std::string_view file,
                             std::string_view function, long line);

    /// Matches a path against a pattern of "/"-separated segments, ":name" segments capturing.
    /// `completion` is called once, before this returns: (true, the captured segments by name,
    /// as they appear in the path) on a match, else (false, none).
    static void processURLString(
        const std::string& path, const std::string& pattern,
        const std::function<void(bool, std::optional<std::map<std::string, std::string>>)>& completion);
};

}  // namespace palora
