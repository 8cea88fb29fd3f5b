/*
 * Tests UserDefaults, a JSON key-value store kept in one file. A fixture gives each test a fresh
 * temporary directory and places the store file in a subdirectory that does not exist yet. Forked
 * children stand in for separate runs of the program. The tests cover several areas: values
 * surviving synchronize into a new process, reads seeing writes at once, typed reads, file
 * permissions, setting corrupt files aside, whole files after a writer is killed, and removal of
 * temporary files left by writers that have ended.
 */
#include <PaloraCore/UserDefaults.hpp>

#include "support/ForkedChild.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

using namespace palora;
using palora::test::ForkedChild;
namespace fs = std::filesystem;

namespace {

struct UserDefaultsFile : testing::Test {
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/palora-defaults-XXXXXX";
        directory = mkdtemp(pattern);
        // "nested" does not exist yet, so opening and flushing must create it.
        file = directory / "nested" / "UserDefaults.json";
    }
    // This also removes any .corrupt- and .tmp. files the tests leave behind.
    void TearDown() override { fs::remove_all(directory); }

    // Runs `body` in a child process, as a separate run of the program would.
    static void inChild(const std::function<void()>& body) {
        // The returned string is unused; only a clean exit counts, so a body that crashes or dies
        // fails the test.
        ASSERT_TRUE(ForkedChild::run([&] {
                        body();
                        return std::string();
                    }).exitedCleanly());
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
    // The child has ended before this runs, so every value must come from the file.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.string("text"), "hello ✓");
    EXPECT_EQ(reopened.object("number"), Json(42));
    EXPECT_EQ(reopened.object("dict"), (Json{{"m", 7}, {"list", {1, "two"}}}));
}

TEST_F(UserDefaultsFile, ReadsSeeWritesAtOnceAndRemovalsPersist) {
    UserDefaults defaults(file);
    defaults.set("a", "1");
    EXPECT_EQ(defaults.string("a"), "1");
    // Setting nullopt clears the key, just as remove does.
    defaults.set("a", std::nullopt);
    EXPECT_FALSE(defaults.object("a"));
    defaults.set("b", "2");
    defaults.remove("b");
    ASSERT_TRUE(defaults.synchronize());
    // A new instance rereads the file, so the removal must have reached disk, not just memory.
    EXPECT_FALSE(UserDefaults(file).object("b"));
}

TEST_F(UserDefaultsFile, NonTextValueUnderATextKeyReadsAsNone) {
    UserDefaults defaults(file);
    defaults.set("token", 12345);
    // string() reads as absent when the stored value is not text, while object() still returns it.
    EXPECT_FALSE(defaults.string("token"));
    EXPECT_EQ(defaults.object("token"), Json(12345));
}

TEST_F(UserDefaultsFile, FileIsPrivateToTheUser) {
    UserDefaults defaults(file);
    defaults.set("secret", "value");
    ASSERT_TRUE(defaults.synchronize());
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The 0777 mask drops the file-type bits; the file must be 0600 and the directory it created
    // 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(UserDefaultsFile, CorruptFileIsMovedAsideAndStorageStartsEmpty) {
    fs::create_directories(file.parent_path());
    // Files set aside earlier under every name of the coming seconds: a new one must take a
    // name of its own, whatever the clock reads.
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // 3000 ms of timestamps cover the coming three seconds, so a name built from the clock alone
    // would collide.
    constexpr int kEarlier = 3000;
    for (int i = 0; i < kEarlier; ++i)
        std::ofstream(file.string() + ".corrupt-" + std::to_string(now + i)) << "earlier";
    // Covers truncated JSON, valid JSON that is not an object, and non-JSON bytes.
    for (const char* content : {"{\"a\": tru", "[1, 2]", "\xff\xfe garbage"}) {
        std::ofstream(file, std::ios::trunc) << content;
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.object("a")) << content;
        defaults.set("a", "fresh");
        EXPECT_TRUE(defaults.synchronize());
        // Each round writes a good file, so the next bad content must again be set aside under a
        // new name.
        EXPECT_EQ(UserDefaults(file).string("a"), "fresh");
    }
    // Each of the bad contents is kept, in a file of its own: none overwrote another.
    std::multiset<std::string> aside;
    int earlier = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            if (content.str() == "earlier")
                ++earlier;
            else
                aside.insert(content.str());
        }
    EXPECT_EQ(earlier, kEarlier);
    EXPECT_EQ(aside, (std::multiset<std::string>{"{\"a\": tru", "[1, 2]", "\xff\xfe garbage"}));
}

TEST_F(UserDefaultsFile, AProcessKilledDuringSynchronizeNeverLeavesAnUnloadableFile) {
    // The 64 KiB payload makes each write long enough for a kill to land in the middle of it.
    const std::string large(64 * 1024, 'x');
    {
        UserDefaults seed(file);
        seed.set("generation", 0);
        seed.set("payload", large + "0");
        ASSERT_TRUE(seed.synchronize());
    }
    // The fixed seed makes the kill moments repeat from run to run.
    std::mt19937 random(12345);
    long long generation = 0;
    for (int round = 0; round < 25; ++round) {
        // The writer goes on from the generation it found and says when each one is written;
        // it is killed at a random moment after its first.
        int written[2];
        ASSERT_EQ(pipe(written), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(written[0]);
            UserDefaults defaults(file);
            // The writer resumes after the seed's 0 or the last survivor; -1 would start it at 0
            // if the key were missing.
            const long long found = defaults.object("generation").value_or(Json(-1)).get<long long>();
            // The loop never ends, so the child leaves only by SIGKILL; "(void)!" discards write's
            // result.
            for (long long i = found + 1;; ++i) {
                defaults.set("generation", i);
                defaults.set("payload", large + std::to_string(i));
                if (defaults.synchronize()) (void)!write(written[1], "w", 1);
            }
        }
        close(written[1]);
        char mark = 0;
        pollfd readable{written[0], POLLIN, 0};
        // The writer is waited on for up to 30 s until one synchronize completes, so a newer
        // generation is on disk before the kill; the strict greater check below depends on this.
        const bool wroteOnce = poll(&readable, 1, 30000) == 1 && read(written[0], &mark, 1) == 1;
        usleep(random() % 20000);  // the moment of the kill, not a wait for anything
        kill(pid, SIGKILL);
        int status = 0;
        // The child is reaped before reopening, so no writer is still working in the directory.
        waitpid(pid, &status, 0);
        close(written[0]);
        ASSERT_TRUE(wroteOnce) << "round " << round << ": the writer " << ForkedChild::describe(status);
        // Any other end, such as a crash or an exit, means the writer left its loop without being
        // killed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "round " << round << ": the writer " << ForkedChild::describe(status);

        // A whole generation, newer than the last round's: never a torn or an older file.
        UserDefaults reopened(file);
        const auto now = reopened.object("generation");
        ASSERT_TRUE(now && now->is_number_integer()) << "round " << round;
        EXPECT_GT(now->get<long long>(), generation) << "round " << round;
        generation = now->get<long long>();
        // The payload must carry the same number, so both keys come from one write, never a mix.
        EXPECT_EQ(reopened.string("payload"), large + std::to_string(generation)) << "round " << round;
        // Opening it also removed the temporary file the killed writer may have left.
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            ASSERT_EQ(entry.path().filename(), file.filename()) << "round " << round;
    }
}

TEST_F(UserDefaultsFile, OpeningRemovesOnlyTemporaryFilesOfWritersThatEnded) {
    // The child exits at once, which yields the pid of a writer that has ended.
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    int status = 0;
    waitpid(ended, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ForkedChild::describe(status);
    fs::create_directories(file.parent_path());
    const auto name = file.filename().string();
    const std::vector<std::string> left = {name + ".tmp." + std::to_string(ended)};
    // The parent's pid and this process's pid belong to live processes. A non-numeric suffix, an
    // empty suffix and another store's name must not match either.
    const std::vector<std::string> kept = {
        name + ".tmp." + std::to_string(getppid()),  // another process, still running
        name + ".tmp." + std::to_string(getpid()),  name + ".tmp.12ab", name + ".tmp.",
        "Other.json.tmp." + std::to_string(ended),
    };
    for (const auto& names : {left, kept})
        for (const auto& n : names) std::ofstream(file.parent_path() / n) << "{\"half\": ";

    UserDefaults defaults(file);
    // No store file exists yet, so opening starts empty.
    EXPECT_FALSE(defaults.object("anything"));
    for (const auto& n : left) EXPECT_FALSE(fs::exists(file.parent_path() / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(file.parent_path() / n)) << n;
}
