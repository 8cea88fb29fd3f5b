/*
 * Builds a failed-request log record, always at level 3, and renders its request as one line with
 * outer blanks and tabs trimmed.
 */
#include "diagnostics/KSErrorLogItem.hpp"

namespace palora {

KSErrorLogItem::KSErrorLogItem(Error failure, std::optional<std::string> method, std::optional<std::string> path,
                               std::optional<std::string> params, std::chrono::system_clock::time_point now) {
    httpMethod = std::move(method);
    httpPath = std::move(path);
    requestParams = std::move(params);
    // The description is read before the error is moved into `error` below; swapping the two lines
    // would read from a moved-from value.
    httpResponse = failure.localizedDescription();
    error = std::move(failure);
    time = now;
    logLevel = 3;
}

std::string KSErrorLogItem::requestString() const {
    std::string text;
    if (httpMethod) text += *httpMethod + " ";
    if (httpPath) text += *httpPath + " ";
    if (requestParams) text += *requestParams;
    // For example, method "GET" with no path or parameters gives "GET ", trimmed to "GET"; with
    // all three absent the text is empty, so `first` is npos and an empty string is returned.
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace palora
