/*
 * Builds the links the SDK hands out for media and converts them between hosts. It also builds the
 * streaming cookies and a checked request that carries the SDK's headers. Media-host links join
 * cloudinaryBaseURL() with the cloud that MediaCloud names. The storage host and the private
 * endpoint come from the configuration and from KSRequest. The convert methods work only by
 * replacing these base texts, so unwrapping a URL needs the same bases that were in force when it
 * was wrapped.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include "media/MediaCloud.hpp"
#include "platform/http/PercentEncoding.hpp"
#include "platform/http/URLComponents.hpp"

#include <algorithm>

namespace palora {

namespace {

// False for an empty part, so a blank configured name never matches every text.
bool contains(const std::string& text, const std::string& part) {
    return !part.empty() && text.find(part) != std::string::npos;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    // The search resumes after the inserted text, so a replacement that contains the searched
    // text, such as "a" to "aa", cannot loop.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool holdsLineBreakOrNul(const std::string& text) {
    // The explicit length of 3 keeps the NUL in the set; a plain C-string literal would end before
    // it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

}  // namespace

std::string KSSDKCore::cloudinaryBaseURL() const { return configuration.mediaDeliveryBaseURL; }

std::string KSSDKCore::paloraStorageCloudBaseURL() const {
    // Any one of the three flags selects the staging storage host, whereas MediaCloud looks at
    // useSandbox alone.
    return useSandbox || stressTest || staging ? configuration.resourceStorageStagingBaseURL
                                               : configuration.resourceStorageBaseURL;
}

std::string KSSDKCore::privateResourceURL() const {
    return KSRequest::baseServerURL() + KSRequest::apiVersion + "/album/resource?url=";
}

std::string KSSDKCore::fullImage(const std::string& publicID) const {
    // For base B, cloud C and ID "abc" the result is B/C/image/upload/abc.jpg; the ID is inserted
    // as given, without encoding.
    return cloudinaryBaseURL() + "/" + MediaCloud::name(*this) + "/image/upload/" + publicID + ".jpg";
}

std::string KSSDKCore::thumbnailImage(const std::string& publicID) const {
    // Same path as fullImage with the segment "w_200,c_scale" placed before the ID.
    return cloudinaryBaseURL() + "/" + MediaCloud::name(*this) + "/image/upload/w_200,c_scale/" + publicID + ".jpg";
}

std::string KSSDKCore::videoStreamingURL(const std::string& publicID) const {
    return cloudinaryBaseURL() + "/" + MediaCloud::name(*this) + "/video/upload/" + publicID + ".m4v";
}

std::string KSSDKCore::videoThumbnailURL(const std::string& publicID) const {
    return cloudinaryBaseURL() + "/" + MediaCloud::name(*this) + "/video/upload/w_200,c_scale/" + publicID + ".jpg";
}

// A substring test for the cloud name anywhere in the URL, not a check of its host or path.
bool KSSDKCore::isPaloraVideoURL(const std::string& url) const { return contains(url, MediaCloud::name(*this)); }

std::string KSSDKCore::convertToPaloraPublicResource(const std::string& original) const {
    return replaceAll(original, cloudinaryBaseURL(), paloraStorageCloudBaseURL());
}

std::string KSSDKCore::convertToPaloraPrivateResource(const std::string& original) const {
    // Encoded as a query value, so that its own "&", "?" and "#" stay inside the value.
    return privateResourceURL() + PercentEncoding::encode(original);
}

std::string KSSDKCore::convertFromPaloraResource(const std::string& original) const {
    const std::string privateURL = privateResourceURL();
    // The storage-to-media replacement is tried first, and the private form is unwrapped only when
    // the result holds the private prefix.
    const std::string restored = replaceAll(original, paloraStorageCloudBaseURL(), cloudinaryBaseURL());
    if (!contains(restored, privateURL)) return restored;
    std::string wrapped = replaceAll(original, privateURL, "");
    // Wrapped by this library the URL is encoded; wrapped as it was, it comes back as it is.
    if (PercentEncoding::isFullyEncoded(wrapped))
        if (auto decoded = PercentEncoding::decode(wrapped)) return *decoded;
    return wrapped;
}

std::optional<std::vector<HttpCookie>> KSSDKCore::cookiesForPaloraStreaming(const std::string& url) const {
    const auto components = URLComponents::parse(url);
    // When the URL does not parse, both cookies get an empty domain and path instead of the call
    // failing.
    const std::string domain = components ? components->host : std::string();
    const std::string path = components ? components->path : std::string();
    // With no authorization token, the token cookie carries an empty value.
    auto token = HttpCookie::create({"token", authorizationtoken().value_or(""), domain, path, 0});
    auto appID = HttpCookie::create({"app_id", applicationKey, domain, path, 0});
    // If either cookie cannot be created, no cookies are returned at all.
    if (!token || !appID) return std::nullopt;
    return std::vector<HttpCookie>{std::move(*token), std::move(*appID)};
}

std::map<std::string, std::string> KSSDKCore::paloraHttpHeader() const { return KSRequest::paloraHeader(); }

std::optional<URLRequest> KSSDKCore::paloraRequest(const std::string& url, const std::string& method) const {
    const auto components = URLComponents::parse(url);
    // Only an https URL with a host is accepted, so the headers are never sent over plain http or
    // to a relative address.
    if (!components || components->scheme != "https" || components->host.empty()) return std::nullopt;
    // The method must be one or more uppercase ASCII letters: "GET" passes, while "get" and
    // "M-SEARCH" are refused.
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    URLRequest request{url, method, paloraHttpHeader()};
    // A header value holding CR, LF or NUL could break into further header lines, so such a
    // request is not built.
    for (const auto& [name, value] : request.headers)
        if (holdsLineBreakOrNul(value)) return std::nullopt;
    return request;
}

}  // namespace palora
