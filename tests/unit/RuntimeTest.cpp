#include <PaloraCore/MainQueue.hpp>

#include "platform/http/HttpClient.hpp"
#include "platform/socketio/SocketIOClient.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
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

// A Socket.IO client that only a task still in the main queue keeps alive (a program that logs
// out and returns from main) goes when the queue does; its connection's farewell must not reach
// the queue as it is being destroyed: the socket thread has stopped by then.
TEST(Runtime, AtExitTheSocketThreadStopsBeforeTheMainQueueAlsoWhenAQueuedTaskHoldsAClient) {
    int port = 0;
    int listener = silentListener(port);
    ASSERT_GE(listener, 0);
    for (int run = 0; run < 20; ++run) {
        pid_t pid = ::fork();
        if (pid == 0) {
            auto client = SocketIOClient::create("https://127.0.0.1:" + std::to_string(port), {});
            client->connect();  // the TLS handshake waits on the silent listener
            MainQueue::shared().post([client] {});
            std::exit(0);  // the queued task, and with it the client, goes with the main queue
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "run " << run;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << run;  // the sanitizers end the process otherwise
    }
    ::close(listener);
}
