/*
 * Reads lines from a descriptor on its own thread, posts each line to the main queue, then posts
 * the end handler. A self-pipe lets stop() wake the thread while it is blocked in poll and join
 * it.
 */
#include "chat/LineReader.hpp"

#include <PaloraCore/MainQueue.hpp>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace palora::examples {

LineReader::LineReader() {
    int ends[2];
    // If pipe fails, the wake descriptors keep their initial values and poll watches only fd, so
    // stop() waits until input arrives or ends.
    if (::pipe(ends) == 0) {
        wakeRead_ = ends[0];
        wakeWrite_ = ends[1];
    }
}

LineReader::~LineReader() {
    stop();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void LineReader::start(int fd, LineHandler onLine, EndHandler onEnd) {
    onLine_ = std::move(onLine);
    onEnd_ = std::move(onEnd);
    // The handlers are stored before the thread starts, so it always sees them.
    thread_ = std::thread([this, fd] { run(fd); });
}

void LineReader::stop() {
    if (!thread_.joinable()) return;
    if (wakeWrite_ >= 0) {
        const char byte = 0;
        // One byte makes wakeRead_ readable, which ends the poll in run.
        [[maybe_unused]] auto written = ::write(wakeWrite_, &byte, 1);
    }
    thread_.join();
}

void LineReader::run(int fd) {
    auto& queue = MainQueue::shared();
    std::string pending;
    char buffer[4096];
    while (true) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Returning here skips the end handler, so stopping never looks like the input ending.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;  // stopped: nothing more is posted
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means the input ended, and any other read error ends it too.
        if (count <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // Only '\n' splits lines, so a '\r' stays at the end of a line.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            queue.post([this, line = std::move(line)]() mutable { onLine_(std::move(line)); });
        }
    }
    // A last line with no newline is still delivered, before the end handler.
    if (!pending.empty()) queue.post([this, line = std::move(pending)]() mutable { onLine_(std::move(line)); });
    queue.post([this] { onEnd_(); });
}

}  // namespace palora::examples
