#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpClient.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace palora;

namespace {

// A loopback port that takes connections and never answers: a request to it stays in flight.
int silentListener(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Whichever piece a program touches first, at exit the HTTP client's last completions (its
// requests still in flight fail) find the main queue they post to.
TEST(Runtime, AtExitTheHttpClientStopsBeforeTheMainQueueAlsoWhenItWasMadeFirst) {
    int port = 0;
    int listener = silentListener(port);
    ASSERT_GE(listener, 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        HttpRequest request;
        request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
        HttpClient::shared().perform(std::move(request), [](HttpResponse) { MainQueue::shared().post([] {}); });
        MainQueue::shared().runPending();
        std::exit(0);  // the static destructors run here, with the request in flight
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(listener);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // the sanitizers end the process otherwise
}
