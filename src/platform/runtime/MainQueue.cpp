#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/RealClock.hpp>

#include "platform/runtime/MainQueuePoller.hpp"
#include "platform/runtime/Runtime.hpp"

#include <algorithm>

namespace palora {

namespace {

// While the queue is busy, its poller still gets a turn this often, so that transfers keep
// moving under a long run of tasks.
constexpr auto kBusyPollInterval = std::chrono::milliseconds(2);
// The longest single wait with nothing scheduled; the loops simply wait again.
constexpr auto kLongestWait = std::chrono::hours(1);

}  // namespace

MainQueue& MainQueue::shared() { return Runtime::shared().mainQueue(); }

MainQueue::MainQueue() : clock_(std::make_shared<RealClock>()), mainThread_(std::this_thread::get_id()) {}

void MainQueue::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

const Clock& MainQueue::clock() const {
    std::lock_guard lock(mutex_);
    return *clock_;
}

void MainQueue::setPoller(MainQueuePoller* poller) {
    std::lock_guard lock(mutex_);
    poller_ = poller;
}

// Called with the lock held, after a change the main thread must see; releases the lock.
void MainQueue::wakeUp(std::unique_lock<std::mutex>& lock) {
    MainQueuePoller* interrupt = nullptr;
    // The main thread posts while it polls only from what the poll itself delivers, and the
    // poller does not wait after delivering.
    if (sleeping_ && !interrupted_ && !isMainThread()) {
        interrupted_ = true;  // one interruption per wait is enough
        interrupt = poller_;
    }
    lock.unlock();
    if (interrupt) {
        interrupt->interrupt();
    } else {
        wake_.notify_one();
    }
}

void MainQueue::post(Task task) {
    std::unique_lock lock(mutex_);
    ready_.push_back(std::move(task));
    wakeUp(lock);
}

void MainQueue::postAfter(duration delay, Task task) {
    std::unique_lock lock(mutex_);
    auto deadline = clock_->now() + std::max(delay, duration::zero());
    timers_.push(Timer{deadline, nextSequence_++, std::move(task)});
    wakeUp(lock);
}

void MainQueue::stop() {
    std::unique_lock lock(mutex_);
    stopRequested_ = true;
    wakeUp(lock);
}

// Waits, with the lock held on entry and on return, for a post, a stop or `until` (none: no
// deadline). With a poller, the wait is the poller's, serving its I/O meanwhile.
void MainQueue::sleep(std::unique_lock<std::mutex>& lock, const Clock::time_point* until) {
    if (poller_ == nullptr) {
        if (until) {
            wake_.wait_until(lock, *until);
        } else {
            wake_.wait(lock);
        }
        return;
    }
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
    if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        timeout = std::clamp(left, std::chrono::milliseconds::zero(), timeout);
    }
    MainQueuePoller* poller = poller_;
    sleeping_ = true;
    interrupted_ = false;
    lock.unlock();
    poller->poll(timeout);
    lock.lock();
    sleeping_ = false;
    lastPolled_ = std::chrono::steady_clock::now();
}

void MainQueue::becomeMainThread() { mainThread_.store(std::this_thread::get_id()); }

bool MainQueue::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

std::size_t MainQueue::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// Runs one ready task or one due timer, with the lock released while it runs.
bool MainQueue::runOne(std::unique_lock<std::mutex>& lock) {
    if (poller_ != nullptr && std::chrono::steady_clock::now() - lastPolled_ >= kBusyPollInterval) {
        MainQueuePoller* poller = poller_;
        lock.unlock();
        poller->poll(std::chrono::milliseconds::zero());
        lock.lock();
        lastPolled_ = std::chrono::steady_clock::now();
    }
    Task task;
    if (!ready_.empty()) {
        task = std::move(ready_.front());
        ready_.pop_front();
    } else if (!timers_.empty() && timers_.top().deadline <= clock_->now()) {
        // priority_queue::top is const; the task is moved out just before the pop.
        task = std::move(const_cast<Timer&>(timers_.top()).task);
        timers_.pop();
    } else {
        return false;
    }
    lock.unlock();
    task();
    task = nullptr;  // destroy captures before taking the lock again
    lock.lock();
    return true;
}

void MainQueue::run() {
    becomeMainThread();
    std::unique_lock lock(mutex_);
    stopRequested_ = false;
    while (!stopRequested_) {
        if (runOne(lock)) continue;
        if (!clock_->isManual() && !timers_.empty()) {
            const auto until = timers_.top().deadline;
            sleep(lock, &until);
        } else {
            sleep(lock, nullptr);
        }
    }
    stopRequested_ = false;
}

std::size_t MainQueue::runPending() {
    becomeMainThread();
    std::unique_lock lock(mutex_);
    // What the network has brought meanwhile counts as ready too.
    lastPolled_ = {};
    std::size_t count = 0;
    while (runOne(lock)) ++count;
    return count;
}

void MainQueue::runFor(duration d) {
    becomeMainThread();
    std::unique_lock lock(mutex_);
    if (clock_->isManual()) {
        auto clock = std::static_pointer_cast<ManualClock>(clock_);
        const auto target = clock->now() + d;
        for (;;) {
            while (runOne(lock)) {
            }
            if (!timers_.empty() && timers_.top().deadline <= target) {
                auto step = timers_.top().deadline - clock->now();
                if (step > duration::zero()) clock->advance(step);
                continue;
            }
            if (target > clock->now()) clock->advance(target - clock->now());
            while (runOne(lock)) {
            }
            return;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
        while (runOne(lock)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        auto until = deadline;
        if (!timers_.empty() && timers_.top().deadline < until) until = timers_.top().deadline;
        sleep(lock, &until);
    }
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    becomeMainThread();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        lock.unlock();
        bool finished = done();
        lock.lock();
        if (finished) return true;
        if (runOne(lock)) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return done();
        }
        auto until = deadline;
        if (!clock_->isManual() && !timers_.empty() && timers_.top().deadline < until) until = timers_.top().deadline;
        sleep(lock, &until);
    }
}

}  // namespace palora
