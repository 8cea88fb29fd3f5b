/*
 * Reads JSON text into a dictionary, prints debug lines and matches paths against patterns.
 * loggingPrint checks DebugOutput before doing any work, then builds one line from the thread tag,
 * the file name, the function, the line number and the quoted message. writeLine prints each line
 * under a single mutex, so lines from several threads never interleave. The message is passed as a
 * function, so its text is built only when logging is on.
 */
#include <PaloraCore/KSUtility.hpp>

#include "foundation/DebugOutput.hpp"
#include "foundation/JsonReader.hpp"

#include <cstdio>
#include <mutex>

namespace palora {

namespace {

// A path is usable as a URL text when it holds only characters a URL may carry.
bool isURLText(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        // Spaces, control characters, DEL and every non-ASCII byte are refused, so a path with a
        // space or a UTF-8 name shows as "Unknown file".
        if (c <= 0x20 || c >= 0x7F) return false;
        switch (c) {
            case '"':
            case '<':
            case '>':
            case '\\':
            case '^':
            case '`':
            case '{':
            case '|':
            case '}': return false;
            default: break;
        }
    }
    return true;
}

std::string_view lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "void palora::Sender::send(int)" -> "send"; lambdas name their enclosing function.
std::string_view bareFunctionName(std::string_view signature) {
    auto paren = signature.find('(');
    std::string_view head = signature.substr(0, paren);
    auto space = head.rfind(' ');
    if (space != std::string_view::npos) head = head.substr(space + 1);
    auto scope = head.rfind("::");
    if (scope != std::string_view::npos) head = head.substr(scope + 2);
    // If nothing is left, as with a signature that starts with "(", the whole signature is shown.
    return head.empty() ? signature : head;
}

std::string debugQuoted(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buffer[12];
                    std::snprintf(buffer, sizeof buffer, "\\u{%X}", c);
                    out += buffer;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

void writeLine(const std::string& line) {
    std::lock_guard lock(outputMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed after each line so the output shows at once even when stdout is buffered.
    std::fflush(stdout);
}

}  // namespace

std::optional<Json> KSUtility::dictionaryFromJsonString(std::string_view text) {
    std::string problem;
    auto parsed = JsonReader::read(text, &problem);
    if (!parsed) {
        // Syntax errors, numbers beyond the double range ({"m":1e400}) and the rest alike.
        writeLine("JSON text could not be parsed: " + problem);
        return std::nullopt;
    }
    // An object is returned as parsed; an array is refused too, but silently, while any other
    // top-level value is also logged.
    if (parsed->is_object()) return parsed;
    if (!parsed->is_array()) {
        // A bare number, text or literal is not a JSON document here.
        writeLine("JSON text could not be parsed: the top-level value is not an object or array");
    }
    return std::nullopt;
}

void KSUtility::loggingPrint(const std::function<std::string()>& message, std::source_location where) {
    if (!DebugOutput::enabled()) return;
    loggingPrint(message, where.file_name(), bareFunctionName(where.function_name()), static_cast<long>(where.line()));
}

void KSUtility::loggingPrint(const std::function<std::string()>& message, std::string_view file,
                             std::string_view function, long line) {
    if (!DebugOutput::enabled()) return;
    std::string fileName = isURLText(file) ? std::string(lastPathComponent(file)) : std::string("Unknown file");
    const char* tag = DebugOutput::onMainThread() ? "UI" : "BG";
    // An empty function still prints the line, with "" as its message.
    std::string text = message ? message() : std::string();
    std::string out;
    out.reserve(text.size() + fileName.size() + function.size() + 32);
    out += '<';
    out += tag;
    out += "> ";
    out += fileName;
    out += ' ';
    out += function;
    out += '[';
    out += std::to_string(line);
    out += "]: ";
    out += debugQuoted(text);
    writeLine(out);
}

void KSUtility::processURLString(
    const std::string& path, const std::string& pattern,
    const std::function<void(bool, std::optional<std::map<std::string, std::string>>)>& completion) {
    auto split = [](const std::string& text) {
        std::vector<std::string> segments;
        std::size_t start = 0;
        for (;;) {
            auto slash = text.find('/', start);
            // A leading or doubled slash yields an empty segment, so "/a" splits into "" and "a",
            // and both inputs must agree on these.
            segments.push_back(text.substr(start, slash - start));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return segments;
    };
    auto pathSegments = split(path);
    auto patternSegments = split(pattern);
    // Segment counts must match exactly; nothing stands for the rest of a path.
    if (pathSegments.size() != patternSegments.size()) {
        if (completion) completion(false, std::nullopt);
        return;
    }
    std::map<std::string, std::string> variables;
    for (std::size_t i = 0; i < pathSegments.size(); ++i) {
        // The exact match is tested first, so a path segment that reads ":id" matches the pattern
        // ":id" without being captured.
        if (pathSegments[i] == patternSegments[i]) continue;
        if (!patternSegments[i].empty() && patternSegments[i][0] == ':') {
            // For path "/users/42" and pattern "/users/:id" this records id = "42"; a name used
            // twice keeps the later value.
            variables[patternSegments[i].substr(1)] = pathSegments[i];
            continue;
        }
        if (completion) completion(false, std::nullopt);
        return;
    }
    if (completion) completion(true, std::move(variables));
}

}  // namespace palora
