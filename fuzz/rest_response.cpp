// A REST response body through the response handler: read on the I/O thread, then turned
// into the completion's value and error (processErrorInfo) on the main queue.
//
// Input: the first byte picks the HTTP status class, the rest is the body.
#include "FuzzCheck.hpp"
#include "platform/http/HttpClient.hpp"
#include "server/RestResponse.hpp"

#include <PaloraCore/KSRequest.hpp>

#include <cstdint>
#include <cstdlib>

using namespace palora;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const long statuses[] = {200, 201, 400, 401, 404, 422, 500, 503};
    HttpResponse http;
    http.status = statuses[data[0] % 8];
    http.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

    auto response = RestResponse::read(http);
    check(response.value.has_value() != response.failure.has_value());

    int calls = 0;
    std::move(response).deliver(KSRequest::Method::GET, "https://127.0.0.1/api/v3/fuzz", std::nullopt,
                                [&](std::optional<Json> value, OptionalError error) {
                                    ++calls;
                                    // No value means the client failed, and says so.
                                    if (!value) check(error.has_value());
                                    // A dictionary reports its error in "error", and only there.
                                    if (value && value->is_object() && !value->contains("error"))
                                        check(!error.has_value());
                                    if (error) (void)error->localizedDescription();
                                });
    check(calls == 1);
    return 0;
}
