// Runs the fuzz targets on their corpora without libFuzzer, in the normal build:
//   fuzz_replay TARGET FILE_OR_DIRECTORY...
// Each target's entry point is renamed palora_fuzz_<target> when built here.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.hpp"  // generated: PALORA_FUZZ_ENTRY(name) for every target

// Declares each target's renamed entry point so the table below can take its address; the list
// macro expands once per target.
#define PALORA_FUZZ_ENTRY(name) extern "C" int palora_fuzz_##name(const std::uint8_t*, std::size_t);
PALORA_FUZZ_TARGET_LIST
#undef PALORA_FUZZ_ENTRY

namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

struct Target {
    const char* name;
    Entry entry;
};

#define PALORA_FUZZ_ENTRY(name) Target{#name, &palora_fuzz_##name},
// The same list, expanded again, pairs each target's name string with its entry.
const Target kTargets[] = {PALORA_FUZZ_TARGET_LIST};
#undef PALORA_FUZZ_ENTRY

int run(Entry entry, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The whole file is read as raw bytes; a file that cannot be opened runs the target with empty
    // input, and main ignores the return value.
    return entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET FILE_OR_DIRECTORY...\n", argv[0]);
        return 2;
    }
    Entry entry = nullptr;
    // There is no break, so if two names were equal the last one would win.
    for (const auto& target : kTargets)
        if (std::strcmp(target.name, argv[1]) == 0) entry = target.entry;
    if (!entry) {
        std::fprintf(stderr, "unknown target %s\n", argv[1]);
        return 2;
    }
    std::size_t inputs = 0;
    for (int i = 2; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        // Only the directory's regular files are taken, without recursing; any other path is run
        // as a file even if it does not exist.
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& e : std::filesystem::directory_iterator(argv[i]))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) {
            run(entry, file);
            ++inputs;
        }
    }
    std::printf("%s: %zu inputs ran\n", argv[1], inputs);
    // Exits with 1 when nothing ran, for example when every directory was empty, so an empty
    // corpus does not pass silently.
    return inputs > 0 ? 0 : 1;
}
