#pragma once

#include <PaloraCore/Bytes.hpp>
#include <PaloraCore/Completions.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace palora {

/// Signed uploads to the media host: asks the service for signed upload parameters, then
/// sends the bytes with them. It never holds the media host's credentials.
///
/// Threads: call on the main queue. Completions and progress arrive on the main queue.
class KSImageManager {
public:
    static KSImageManager& sharedInstance();

    KSImageManager(const KSImageManager&) = delete;
    KSImageManager& operator=(const KSImageManager&) = delete;

    /// Uploads `data` as `resourceType` ("image" or "video") to the cloud of the moment
    /// (the sandbox cloud while `useSandbox` is on). The completion receives the media host's
    /// public identifier, or an error: the signature request's own error; serverError "Failed
    /// to create image signature" when its answer is not a JSON object; serverError "Failed to
    /// upload" when the upload failed or its result has no text "public_id"; userNotLoggedIn
    /// when the user logged out before the signature came (nothing is sent then). `progress`
    /// receives the percentage of bytes sent, each time it changes. Both arrive on the main
    /// queue; the completion exactly once, never inline.
    void upload(Bytes data, const std::string& resourceType, UploadCompletion completion, UploadProgress progress = {});

    /// GET "/images/signature": the completion receives the service's answer and error as
    /// KSRequest delivers them (main queue, exactly once).
    void fetchSignature(RestCompletion completion);

    /// `written` x 100 / `expected`, truncated toward zero; none when `expected` is zero.
    static std::optional<int> progressPercentage(std::uint64_t written, std::uint64_t expected);

private:
    KSImageManager() = default;
};

}  // namespace palora
