// The key-value storage file as the library reads it at start-up (device identifier, access
// token, user), then written back and read again: whatever the file held, nothing throws, a
// bad file is set aside, and what was read survives the round trip.
//
// Input: the file's content.
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/UserDefaults.hpp>
#include "FuzzCheck.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace palora;

namespace {

const std::filesystem::path& directory() {
    static const std::filesystem::path dir = [] {
        auto made = scratchDirectory("user-defaults");
        std::filesystem::create_directories(made);
        return made;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = directory();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove(entry.path(), ec);
    const auto file = dir / "UserDefaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    const std::string keys[] = {KSSDKConstants::kPaloraDeviceIDKey, KSSDKConstants::kPaloraAccessTokenKey,
                                KSSDKConstants::kPaloraUserIDKey, KSSDKConstants::kPaloraUserNameKey,
                                KSSDKConstants::kPaloraUserAvatarKey};
    std::optional<Json> first[std::size(keys)];
    {
        UserDefaults defaults(file);
        for (std::size_t i = 0; i < std::size(keys); ++i) {
            first[i] = defaults.object(keys[i]);
            const auto text = defaults.string(keys[i]);
            check(text.has_value() == (first[i] && first[i]->is_string()));
        }
        // Start-up makes the device identifier when there is none, and writes the file.
        if (!defaults.string(KSSDKConstants::kPaloraDeviceIDKey)) {
            first[0] = Json("00000000-0000-4000-8000-000000000000");
            defaults.set(KSSDKConstants::kPaloraDeviceIDKey, first[0]);
        }
        check(defaults.synchronize());
    }
    UserDefaults again(file);
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const auto value = again.object(keys[i]);
        check(value.has_value() == first[i].has_value());
        if (value) check(value->dump() == first[i]->dump());
    }
    return 0;
}
