/*
 * Wraps a Linux epoll set around an eventfd for cross-thread wake-ups, a timerfd for an absolute
 * monotonic deadline, and whatever descriptors the caller watches. The queue's own two descriptors
 * carry the addresses of file-local tags as their epoll data, so wait() can tell them from watched
 * sources, drain them, and report only the sources' tags. signalled_ limits wake() to one eventfd
 * write between waits.
 */
#include "platform/runtime/QueueDescriptor.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <thread>

namespace palora {

namespace {
// Tags of the queue's own descriptors; sources are tagged with their own addresses.
char eventTag;
char timerTag;

// Registers for readability only, level-triggered; a failed epoll_ctl is ignored.
void add(int epoll, int descriptor, void* tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, descriptor, &event);
}
}  // namespace

QueueDescriptor::QueueDescriptor()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      event_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (epoll_ >= 0 && event_ >= 0) add(epoll_, event_, &eventTag);
    if (epoll_ >= 0 && timer_ >= 0) add(epoll_, timer_, &timerTag);
}

QueueDescriptor::~QueueDescriptor() {
    for (int descriptor : {timer_, event_, epoll_})
        if (descriptor >= 0) ::close(descriptor);
}

void QueueDescriptor::wake() noexcept {
    if (signalled_.exchange(true)) return;  // one write until the next wait takes it
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(event_, &one, sizeof one);
}

void QueueDescriptor::armTimer(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (timer_ < 0) return;
    itimerspec spec{};
    if (deadline) {
        // steady_clock is CLOCK_MONOTONIC; a deadline already passed fires at once (zero
        // would disarm).
        auto since = deadline->time_since_epoch();
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
        spec.it_value.tv_nsec = static_cast<long>(nanoseconds.count());
        // Duration casts truncate toward zero, so a negative time since the epoch makes both
        // fields non-positive and also lands on 1 ns.
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

void QueueDescriptor::watch(int descriptor, void* tag) {
    if (epoll_ >= 0 && descriptor >= 0) add(epoll_, descriptor, tag);
}

void QueueDescriptor::unwatch(int descriptor) {
    if (epoll_ >= 0 && descriptor >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, descriptor, nullptr);
}

void QueueDescriptor::wait(std::chrono::milliseconds timeout, std::vector<void*>& readable) {
    readable.clear();
    if (epoll_ < 0) {
        // Without an epoll set (out of descriptors) the queue still runs, polling.
        std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(1)));
        signalled_.store(false);
        return;
    }
    epoll_event events[8];
    // Caps the timeout at one day (86,400,000 ms) so the count fits the int that epoll_wait takes.
    const int limit = static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 24 * 3600 * 1000));
    // At most eight events per call; further ready descriptors stay readable and show up on the
    // next wait. A count of -1 runs no iterations.
    int count = ::epoll_wait(epoll_, events, 8, limit);
    for (int i = 0; i < count; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &eventTag) {
            // Cleared before the read: a wake-up after it writes again.
            signalled_.store(false);
            std::uint64_t value;
            [[maybe_unused]] auto got = ::read(event_, &value, sizeof value);
        } else if (tag == &timerTag) {
            std::uint64_t expirations;
            // Reading drains the expiration count so the timerfd stops reporting readable.
            [[maybe_unused]] auto got = ::read(timer_, &expirations, sizeof expirations);
        } else {
            readable.push_back(tag);
        }
    }
}

}  // namespace palora
