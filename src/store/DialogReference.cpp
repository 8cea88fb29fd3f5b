/*
 * Builds DialogReference values. An identifier is percent-encoded into its segment, and a caller's
 * segment is decoded into its identifier. Both are stored, and path() joins the stored segment
 * unchanged under "/dialogs/".
 */
#include "store/DialogReference.hpp"

#include "platform/http/PercentEncoding.hpp"

namespace palora {

DialogReference::DialogReference(std::string dialogID, std::string segment)
    : dialogID_(std::move(dialogID)), segment_(std::move(segment)) {}

// dialogID is copied rather than moved, since the order in which arguments are evaluated is
// unspecified and encodeSegment must read it intact.
DialogReference::DialogReference(std::string dialogID) : DialogReference(dialogID, encodeSegment(dialogID)) {}

DialogReference::DialogReference(const char* dialogID) : DialogReference(std::string(dialogID)) {}

DialogReference DialogReference::fromPathSegment(std::string segment) {
    auto dialogID = decodeSegment(segment);
    return DialogReference(std::move(dialogID), std::move(segment));
}

std::string DialogReference::path(std::string_view suffix) const {
    // Example: identifier "a/b" gives segment "a%2Fb" and path "/dialogs/a%2Fb" followed by any
    // suffix.
    std::string path = "/dialogs/" + segment_;
    path += suffix;
    return path;
}

std::string DialogReference::encodeSegment(std::string_view text) { return PercentEncoding::pathSegment(text); }

std::string DialogReference::decodeSegment(std::string_view text) {
    // A segment that is not valid percent-encoding is taken as it stands.
    return PercentEncoding::decode(text).value_or(std::string(text));
}

}  // namespace palora
