#include <PaloraCore/KSSDKCore.hpp>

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

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new DataDirectoryEnvironment);
    return RUN_ALL_TESTS();
}
