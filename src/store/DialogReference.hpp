#pragma once

#include <string>
#include <string_view>

namespace palora {

/// Names one dialog of the service twice: by its identifier, the key of the local cache, and
/// by the path segment that reaches it under "/dialogs/". An identifier given as an argument
/// is percent-encoded into exactly one segment, so no identifier ("a/b", "..", "x?y") can
/// change which endpoint a request goes to. A segment taken from a caller's path is sent as
/// it was received; its decoded form is the identifier.
class DialogReference {
public:
    /// From an identifier (implicit, so that operations can be called with plain texts).
    DialogReference(std::string dialogID);  // NOLINT(google-explicit-constructor)
    DialogReference(const char* dialogID);  // NOLINT(google-explicit-constructor)
    /// From a segment of a path a caller gave.
    static DialogReference fromPathSegment(std::string segment);

    const std::string& dialogID() const { return dialogID_; }
    const std::string& pathSegment() const { return segment_; }
    /// "/dialogs/<segment><suffix>".
    std::string path(std::string_view suffix = {}) const;

    /// Every byte but ALPHA, DIGIT, "-", ".", "_" and "~" as %XX; the dot-segments "." and
    /// ".." entirely, since URL handling would otherwise collapse them.
    static std::string encodeSegment(std::string_view text);
    /// %XX sequences decoded; a text with a malformed sequence is returned unchanged.
    static std::string decodeSegment(std::string_view text);

private:
    DialogReference(std::string dialogID, std::string segment);

    std::string dialogID_;
    std::string segment_;
};

}  // namespace palora
