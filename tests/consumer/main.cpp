/*
 * Checks that a program built against the installed package links and runs. It prints the library
 * version, an error code and the application key. It fails when the package manager's version
 * differs from the library's, or when serverError's code is not 90500.
 */
#include <PaloraCore/Error.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/Version.hpp>

#include <cstdio>
#include <cstring>

// PALORA_PACKAGE_VERSION: the version the package manager (CMake or pkg-config) found.
int main() {
    auto error = palora::Error::errorWithPLError(palora::PLError::serverError);
    std::printf("%s %lld %s\n", palora::kLibraryVersion, error.code(),
                palora::KSSDKCore::sharedInstance().applicationKey.c_str());
    if (std::strcmp(PALORA_PACKAGE_VERSION, palora::kLibraryVersion) != 0) {
        std::fprintf(stderr, "package version %s, library version %s\n", PALORA_PACKAGE_VERSION,
                     palora::kLibraryVersion);
        return 1;
    }
    return error.code() == 90500 ? 0 : 1;
}
