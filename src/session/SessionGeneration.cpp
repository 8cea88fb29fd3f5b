/*
 * Stores the session number in one process-wide counter that advance increments.
 */
#include "session/SessionGeneration.hpp"

namespace palora {

namespace {
std::uint64_t generation = 0;
}

std::uint64_t SessionGeneration::current() { return generation; }

void SessionGeneration::advance() { ++generation; }

}  // namespace palora
