#pragma once

#include <string>

namespace palora {

/// A random version 4 UUID in upper case ("8F1C...-...."), from the system's CSPRNG.
/// Any thread.
class RandomUUID {
public:
    static std::string make();
};

}  // namespace palora
