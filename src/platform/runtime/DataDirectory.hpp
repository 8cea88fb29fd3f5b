#pragma once

#include <filesystem>

namespace palora {

/// Where the stored things of the process live until the facade moves them: the facade hands
/// in the function that reads its configured directory when it is made, and the key-value
/// storage asks it when first used. Without one, the configuration's default directory.
///
/// Thread safety: every member may be called from any thread; the function handed in must
/// stay callable until the process ends.
class DataDirectory {
public:
    using Source = std::filesystem::path (*)();

    static void setSource(Source source) noexcept;
    static std::filesystem::path current();
};

}  // namespace palora
