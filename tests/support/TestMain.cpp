#include <PaloraCore/KSSDKCore.hpp>

#include "support/ForkedChild.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Every test process gets a data directory of its own, removed at the end.
class DataDirectoryEnvironment : public testing::Environment {
public:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "palora-test-XXXXXX").string();
        if (char* made = ::mkdtemp(pattern.data())) directory_ = made;
        palora::KSSDKCore::sharedInstance().configuration.dataDirectory = directory_ / "data";
    }
    void TearDown() override {
        std::error_code ec;
        if (!directory_.empty() && !std::getenv("PALORA_KEEP_TEST_DATA")) std::filesystem::remove_all(directory_, ec);
    }

private:
    std::filesystem::path directory_;
};

}  // namespace

// A sanitizer's report ends the process (or a forked child) with an exit status of its own,
// which ForkedChild names; the environment's ASAN_OPTIONS, UBSAN_OPTIONS or TSAN_OPTIONS still
// apply over it.
static_assert(palora::test::kSanitizerExitCode == 86, "the exit code below");
extern "C" {
__attribute__((used, visibility("default"))) const char* __asan_default_options() { return "exitcode=86"; }
__attribute__((used, visibility("default"))) const char* __tsan_default_options() { return "exitcode=86"; }
__attribute__((used, visibility("default"))) const char* __ubsan_default_options() { return "exitcode=86"; }
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new DataDirectoryEnvironment);
    return RUN_ALL_TESTS();
}
