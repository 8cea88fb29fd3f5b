// Two users chatting through the library: the coordinator starts two processes of this
// program (user A and user B), walks them through the library's whole surface one step at a
// time and prints what each observed. Exits 0 only when every step was observed.
#include "demo/DemoCoordinator.hpp"
#include "demo/DemoUser.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Printed by --help, followed by ServiceSettings::usage().
const char* kUsage =
    "usage: palora_demo [--short] [--keep-data] [service options]\n"
    "\n"
    "Runs two users (A and B, a process each) through the library against a service: login, a\n"
    "group dialog, messages both ways, receipts, a public channel, online users, an image upload,\n"
    "push registration, a profile update, a dropped socket and logout. Prints one line per step.\n"
    "\n"
    "  --short                fewer messages and a small image (the test suite's mode)\n"
    "  --keep-data            keep the users' data directories (DIR/A and DIR/B)\n"
    "  --help                 this text\n"
    "\n"
    "Service options (without --app-key, an application is registered through the local\n"
    "service's control interface):\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace palora;
    std::vector<std::string> args(argv + 1, argv + argc);
    bool user = false;
    demo::DemoCoordinator::Options options;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--help" || *it == "-h") {
            std::printf("%s%s", kUsage, examples::ServiceSettings::usage());
            return 0;
        }
        // Only these three flags are taken here; every other argument stays in `args` for
        // ServiceSettings::read.
        bool* flag = *it == "--user"        ? &user
                     : *it == "--short"     ? &options.shortMode
                     : *it == "--keep-data" ? &options.keepData
                                            : nullptr;
        if (!flag) {
            ++it;
            continue;
        }
        *flag = true;
        // erase returns the next element, so the loop does not advance the iterator itself.
        it = args.erase(it);
    }
    // Done once, before anything in this process uses libcurl.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string error;
    auto settings = examples::ServiceSettings::read(args, error, user);
    if (!settings) {
        std::fprintf(stderr, "palora_demo: %s\n", error.c_str());
        return 2;
    }
    // Anything still in `args` after ServiceSettings::read is reported as unknown.
    if (!args.empty()) {
        std::fprintf(stderr, "palora_demo: unknown argument %s (see --help)\n", args.front().c_str());
        return 2;
    }
    // With --user this process is one demo user; DemoUser derives from enable_shared_from_this, so
    // it must be owned by a shared_ptr.
    if (user) return std::make_shared<demo::DemoUser>(*settings)->run();
    // Without --user it is the coordinator.
    return demo::DemoCoordinator(*settings, options).run();
}
