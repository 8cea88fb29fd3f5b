#include "store/DialogReference.hpp"

#include "platform/http/PercentEncoding.hpp"

namespace palora {

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

DialogReference::DialogReference(std::string dialogID, std::string segment)
    : dialogID_(std::move(dialogID)), segment_(std::move(segment)) {}

DialogReference::DialogReference(std::string dialogID) : DialogReference(dialogID, encodeSegment(dialogID)) {}

DialogReference::DialogReference(const char* dialogID) : DialogReference(std::string(dialogID)) {}

DialogReference DialogReference::fromPathSegment(std::string segment) {
    auto dialogID = decodeSegment(segment);
    return DialogReference(std::move(dialogID), std::move(segment));
}

std::string DialogReference::path(std::string_view suffix) const {
    std::string path = "/dialogs/" + segment_;
    path += suffix;
    return path;
}

std::string DialogReference::encodeSegment(std::string_view text) {
    // "." and ".." would be collapsed by URL normalisation: escape them whole.
    if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
    return PercentEncoding::encode(text);
}

std::string DialogReference::decodeSegment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) return std::string(text);
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace palora
