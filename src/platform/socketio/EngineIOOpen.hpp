#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace palora {

/// What the server announces in its Engine.IO open packet.
struct EngineIOOpen {
    std::string sid;
    std::chrono::milliseconds pingInterval{0};
    std::chrono::milliseconds pingTimeout{0};
    /// Largest packet the server accepts; 0 when not announced (Engine.IO 3).
    std::size_t maxPayload = 0;

    /// None unless the payload is a JSON object with a text "sid" and ping times of at least
    /// one millisecond.
    static std::optional<EngineIOOpen> parse(std::string_view payload);
};

}  // namespace palora
