#include <PaloraCore/UserDefaults.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

using namespace palora;
namespace fs = std::filesystem;

namespace {

struct UserDefaultsFile : testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/palora-defaults-XXXXXX";
        directory = mkdtemp(pattern);
        file = directory / "nested" / "UserDefaults.json";
    }
    void TearDown() override { fs::remove_all(directory); }

    // Runs `body` in a child process, as a separate run of the program would.
    static void inChild(const std::function<void()>& body) {
        pid_t pid = fork();
        if (pid == 0) {
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
    }

    fs::path directory;
    fs::path file;
};

}  // namespace

TEST_F(UserDefaultsFile, FlushedValuesSurviveARestart) {
    inChild([&] {
        UserDefaults defaults(file);
        defaults.set("text", "hello ✓");
        defaults.set("number", 42);
        defaults.set("dict", Json{{"m", 7}, {"list", {1, "two"}}});
        defaults.synchronize();
    });
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("text"), "hello ✓");
    EXPECT_EQ(reopened.object("number"), Json(42));
    EXPECT_EQ(reopened.object("dict"), (Json{{"m", 7}, {"list", {1, "two"}}}));
}

TEST_F(UserDefaultsFile, ReadsSeeWritesAtOnceAndRemovalsPersist) {
    UserDefaults defaults(file);
    defaults.set("a", "1");
    EXPECT_EQ(defaults.string("a"), "1");
    defaults.set("a", std::nullopt);
    EXPECT_FALSE(defaults.object("a"));
    defaults.set("b", "2");
    defaults.remove("b");
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(UserDefaults(file).object("b"));
}

TEST_F(UserDefaultsFile, NonTextValueUnderATextKeyReadsAsNone) {
    UserDefaults defaults(file);
    defaults.set("token", 12345);
    EXPECT_FALSE(defaults.string("token"));
    EXPECT_EQ(defaults.object("token"), Json(12345));
}

TEST_F(UserDefaultsFile, FileIsPrivateToTheUser) {
    UserDefaults defaults(file);
    defaults.set("secret", "value");
    ASSERT_TRUE(defaults.synchronize());
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsFile, CorruptFileIsMovedAsideAndStorageStartsEmpty) {
    fs::create_directories(file.parent_path());
    for (const char* content : {"{\"a\": tru", "[1, 2]", "\xff\xfe garbage"}) {
        std::ofstream(file, std::ios::trunc) << content;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.object("a")) << content;
        defaults.set("a", "fresh");
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).string("a"), "fresh");
    }
    int asideCount = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) ++asideCount;
    EXPECT_GE(asideCount, 1);  // the bad contents are kept, not overwritten
}

TEST_F(UserDefaultsFile, AProcessKilledDuringSynchronizeNeverLeavesAnUnloadableFile) {
    {
        UserDefaults seed(file);
        seed.set("generation", 0);
        ASSERT_TRUE(seed.synchronize());
    }
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        pid_t pid = fork();
        if (pid == 0) {
            UserDefaults defaults(file);
            std::string large(64 * 1024, 'x');
            for (int i = 0;; ++i) {
                defaults.set("generation", i);
                defaults.set("payload", large + std::to_string(i));
                defaults.synchronize();
            }
        }
        usleep(1000 + random() % 20000);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        UserDefaults reopened(file);
        ASSERT_TRUE(reopened.object("generation")) << "round " << round;
        // Opening it also removed the temporary file the killed writer may have left.
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            ASSERT_EQ(entry.path().filename(), file.filename()) << "round " << round;
    }
}

TEST_F(UserDefaultsFile, OpeningRemovesOnlyTemporaryFilesOfWritersThatEnded) {
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    fs::create_directories(file.parent_path());
    const auto name = file.filename().string();
    const std::vector<std::string> left = {name + ".tmp." + std::to_string(ended)};
    const std::vector<std::string> kept = {
        name + ".tmp." + std::to_string(getppid()),  // another process, still running
        name + ".tmp." + std::to_string(getpid()),  name + ".tmp.12ab", name + ".tmp.",
        "Other.json.tmp." + std::to_string(ended),
    };
    for (const auto& names : {left, kept})
        for (const auto& n : names) std::ofstream(file.parent_path() / n) << "{\"half\": ";

    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.object("anything"));
    for (const auto& n : left) EXPECT_FALSE(fs::exists(file.parent_path() / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(file.parent_path() / n)) << n;
}
