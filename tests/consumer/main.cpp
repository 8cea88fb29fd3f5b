#include <PaloraCore/Error.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/Version.hpp>

#include <cstdio>

int main() {
    auto error = palora::Error::errorWithPLError(palora::PLError::serverError);
    std::printf("%s %lld %s\n", palora::kLibraryVersion, error.code(),
                palora::KSSDKCore::sharedInstance().applicationKey.c_str());
    return error.code() == 90500 ? 0 : 1;
}
