/*
 * Reads the JSON payload of an Engine.IO open packet into EngineIOOpen, requiring a string sid and
 * both ping times, and taking maxPayload only when present as an unsigned integer.
 */
#include "platform/socketio/EngineIOOpen.hpp"

#include <PaloraCore/Json.hpp>

namespace palora {

namespace {

std::optional<std::chrono::milliseconds> positiveMilliseconds(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    double value = it->get<double>();
    // Whole milliseconds: a fraction below one would become a zero interval (a ping loop
    // without pause, or a time-out at once).
    if (!(value >= 1) || value > 1e9) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(value));
}

}  // namespace

std::optional<EngineIOOpen> EngineIOOpen::parse(std::string_view payload) {
    Json object = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) return std::nullopt;
    auto sid = object.find("sid");
    if (sid == object.end() || !sid->is_string()) return std::nullopt;
    auto interval = positiveMilliseconds(object, "pingInterval");
    auto timeout = positiveMilliseconds(object, "pingTimeout");
    if (!interval || !timeout) return std::nullopt;

    EngineIOOpen open;
    open.sid = sid->get<std::string>();
    open.pingInterval = *interval;
    open.pingTimeout = *timeout;
    auto maxPayload = object.find("maxPayload");
    // A negative or fractional maxPayload is ignored and leaves 0, under which the client checks
    // no size limit.
    if (maxPayload != object.end() && maxPayload->is_number_unsigned())
        open.maxPayload = maxPayload->get<std::size_t>();
    return open;
}

}  // namespace palora
