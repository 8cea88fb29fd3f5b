#pragma once

#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>

#include <functional>
#include <optional>
#include <string>

namespace palora {

// Every completion the library calls is called exactly once, on the main queue, unless the
// operation says it completes before returning.

/// (value or none, error or none): a REST result. Both may be present; look at the error first.
/// An empty function is "no completion".
using RestCompletion = std::function<void(std::optional<Json> value, OptionalError error)>;
/// (success, error or none): the result of initialize().
using InitCompletion = std::function<void(bool success, OptionalError error)>;
/// (public identifier or none, error or none): the result of a media upload. Exactly one of
/// the two is present.
using UploadCompletion = std::function<void(std::optional<std::string> publicID, OptionalError error)>;
/// The percentage of an upload's bytes sent so far, 0 to 100.
using UploadProgress = std::function<void(int percent)>;
/// (error or none).
using ErrorCompletion = std::function<void(OptionalError error)>;
/// (success): the result of a channel renewal.
using SuccessCompletion = std::function<void(bool success)>;
/// (error or none, text or none): the result of a history page, the text being where to page
/// back from next.
using HistoryCompletion = std::function<void(OptionalError error, std::optional<std::string> messageID)>;

}  // namespace palora
