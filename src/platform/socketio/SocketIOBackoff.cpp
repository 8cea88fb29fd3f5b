/*
 * Computes reconnection waits: initial_ doubled once per counted attempt up to maximum_, then
 * scaled by a random factor in [1 − jitter, 1 + jitter] and capped again at maximum_.
 */
#include "platform/socketio/SocketIOBackoff.hpp"

#include <algorithm>
#include <memory>
#include <random>

namespace palora {

namespace {

SocketIOBackoff::RandomSource defaultRandom() {
    // The engine is held by shared_ptr, so every copy of the returned function draws from the same
    // sequence.
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

SocketIOBackoff::SocketIOBackoff(duration initial, duration maximum, double jitter, RandomSource random)
    : initial_(initial),
      maximum_(std::max(initial, maximum)),
      jitter_(std::clamp(jitter, 0.0, 1.0)),
      random_(random ? std::move(random) : defaultRandom()) {}

SocketIOBackoff::duration SocketIOBackoff::next() {
    // Doubling stops at the maximum, so any number of attempts stays finite.
    double base = static_cast<double>(initial_.count());
    for (unsigned i = 0; i < attempts_ && base < static_cast<double>(maximum_.count()); ++i) base *= 2;
    base = std::min(base, static_cast<double>(maximum_.count()));
    ++attempts_;
    const double r = std::clamp(random_(), 0.0, 1.0);
    // Example: base 4000 ms, jitter 0.5 and r 0.25 give 4000 × 0.75 = 3000 ms.
    const double wait = base * (1.0 + jitter_ * (2.0 * r - 1.0));
    return duration(static_cast<duration::rep>(std::min(wait, static_cast<double>(maximum_.count()))));
}

}  // namespace palora
