#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/RealClock.hpp>

#include "platform/runtime/Runtime.hpp"

namespace palora {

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

void MainQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void MainQueue::postAfter(duration delay, Task task) {
    {
        std::lock_guard lock(mutex_);
        auto deadline = clock_->now() + std::max(delay, duration::zero());
        timers_.push(Timer{deadline, nextSequence_++, std::move(task)});
    }
    wake_.notify_one();
}

void MainQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
}

void MainQueue::becomeMainThread() { mainThread_.store(std::this_thread::get_id()); }

bool MainQueue::isMainThread() const { return mainThread_.load() == std::this_thread::get_id(); }

std::size_t MainQueue::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// Runs one ready task or one due timer, with the lock released while it runs.
bool MainQueue::runOne(std::unique_lock<std::mutex>& lock) {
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
            wake_.wait_until(lock, timers_.top().deadline);
        } else {
            wake_.wait(lock);
        }
    }
    stopRequested_ = false;
}

std::size_t MainQueue::runPending() {
    becomeMainThread();
    std::unique_lock lock(mutex_);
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
        wake_.wait_until(lock, until);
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
        wake_.wait_until(lock, until);
    }
}

}  // namespace palora
