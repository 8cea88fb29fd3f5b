// A line-oriented chat client for trying the library by hand: start it in two terminals, log in
// as two users and talk. Commands are read on a thread of their own and run on the main queue,
// which this program's main thread drives, as the library asks.
#include "ServiceSettings.hpp"
#include "chat/ChatClient.hpp"
#include "chat/ChatConsole.hpp"
#include "chat/LineReader.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void printUsage() {
    std::printf(
        "usage: palora_chat [options]\n"
        "\n"
        "A terminal chat client. Two instances, each with its own data directory, talk to each\n"
        "other through the service. Commands are read from standard input, one a line:\n"
        "\n%s\n"
        "Options (each also from the environment variable in brackets):\n%s"
        "  --debug                the library's debug lines on standard error\n"
        "  --help                 this text\n",
        palora::examples::ChatClient::commandSummary().c_str(), palora::examples::ServiceSettings::usage());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace palora;
    using namespace palora::examples;

    std::vector<std::string> args(argv + 1, argv + argc);
    bool debug = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--help" || *it == "-h") {
            printUsage();
            return 0;
        }
        if (*it == "--debug") {
            debug = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    std::string error;
    const auto settings = ServiceSettings::read(args, error);
    if (!settings) {
        std::fprintf(stderr, "palora_chat: %s (--help lists the options)\n", error.c_str());
        return 2;
    }
    if (!args.empty()) {
        std::fprintf(stderr, "palora_chat: unknown argument %s (--help lists the options)\n", args.front().c_str());
        return 2;
    }

    auto& queue = MainQueue::shared();  // first touched here: this thread is the main thread
    auto& core = KSSDKCore::sharedInstance();
    settings->applyTo(core.configuration);
    if (debug) core.enableDebug();

    ChatConsole console;
    ChatClient client(console, *settings);
    client.onFinished = [&queue] { queue.stop(); };
    client.start();

    LineReader reader;
    reader.start(
        STDIN_FILENO, [&client](std::string line) { client.handle(line); }, [&client] { client.inputEnded(); });
    queue.run();
    reader.stop();
    return 0;
}
