#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/ManualClock.hpp>
#include <PaloraCore/RealClock.hpp>

#include "platform/runtime/MainQueueSource.hpp"
#include "platform/runtime/QueueDescriptor.hpp"
#include "platform/runtime/Runtime.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

namespace palora {

namespace {

// While the queue is busy, its sources still get a turn this often, so that transfers keep
// moving under a long run of tasks.
constexpr auto kBusyServeInterval = std::chrono::milliseconds(2);
// The longest single wait with nothing scheduled; the loops simply wait again.
constexpr auto kLongestWait = std::chrono::hours(1);

using SteadyPoint = std::chrono::steady_clock::time_point;

struct Timer {
    Clock::time_point deadline;
    std::uint64_t sequence;
    MainQueue::Task task;
};

struct Later {
    bool operator()(const Timer& a, const Timer& b) const {
        return a.deadline != b.deadline ? a.deadline > b.deadline : a.sequence > b.sequence;
    }
};

void earliest(std::optional<SteadyPoint>& into, std::optional<SteadyPoint> candidate) {
    if (candidate && (!into || *candidate < *into)) into = candidate;
}

}  // namespace

struct MainQueueState {
    mutable std::mutex mutex;
    std::deque<MainQueue::Task> ready;                             // guarded by mutex
    std::priority_queue<Timer, std::vector<Timer>, Later> timers;  // guarded by mutex
    std::uint64_t nextSequence = 0;                                // guarded by mutex
    std::shared_ptr<Clock> clock = std::make_shared<RealClock>();  // guarded by mutex
    std::optional<SteadyPoint> armedFor;                           // guarded by mutex: the timer descriptor's deadline

    QueueDescriptor descriptor;
    std::atomic<bool> stopRequested{false};
    std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
    // Set once the application drives the queue through its descriptor: from then on the
    // timer descriptor follows the earliest deadline.
    std::atomic<bool> hostDriven{false};

    // Main thread only.
    std::vector<MainQueueSource*> sources;
    bool inside = false;  // in a run function or dispatch(): the loop sees what is posted
    std::vector<void*> readable;
    SteadyPoint lastServed{};
};

namespace {

// Marks the main thread as inside the queue's own calls for the scope's life.
class Inside {
public:
    explicit Inside(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~Inside() { flag_ = before_; }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    bool& flag_;
    bool before_;
};

}  // namespace

MainQueue& MainQueue::shared() { return Runtime::shared().mainQueue(); }

MainQueue::MainQueue() : state_(std::make_unique<MainQueueState>()) {}

MainQueue::~MainQueue() {
    for (auto* source : state_->sources) source->queue_.store(nullptr);
}

void MainQueue::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(state_->mutex);
    state_->clock = std::move(clock);
}

const Clock& MainQueue::clock() const {
    std::lock_guard lock(state_->mutex);
    return *state_->clock;
}

void MainQueue::addSource(MainQueueSource& source) {
    state_->sources.push_back(&source);
    source.queue_.store(this);
    state_->descriptor.watch(source.descriptor(), &source);
    wake();
}

void MainQueue::removeSource(MainQueueSource& source) {
    auto& sources = state_->sources;
    sources.erase(std::remove(sources.begin(), sources.end(), &source), sources.end());
    state_->descriptor.unwatch(source.descriptor());
    source.queue_.store(nullptr);
}

void MainQueue::wake() noexcept { state_->descriptor.wake(); }

void MainQueue::post(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->ready.push_back(std::move(task));
    }
    // The main thread inside its own loop sees the task before it waits again.
    if (!(isMainThread() && state_->inside)) wake();
}

void MainQueue::postAfter(duration delay, Task task) {
    bool earlier = false;
    {
        std::lock_guard lock(state_->mutex);
        auto deadline = state_->clock->now() + std::max(delay, duration::zero());
        state_->timers.push(Timer{deadline, state_->nextSequence++, std::move(task)});
        if (state_->hostDriven.load() && !state_->clock->isManual() &&
            (!state_->armedFor || deadline < *state_->armedFor)) {
            state_->armedFor = deadline;
            state_->descriptor.armTimer(deadline);
            earlier = true;
        }
    }
    if (!earlier && !(isMainThread() && state_->inside)) wake();
}

void MainQueue::stop() noexcept {
    state_->stopRequested.store(true);
    wake();
}

bool MainQueue::isMainThread() const { return state_->mainThread.load() == std::this_thread::get_id(); }

std::size_t MainQueue::pendingTimerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->timers.size();
}

namespace {

// The earliest deadline among the sources (main thread).
std::optional<SteadyPoint> sourceDeadline(const std::vector<MainQueueSource*>& sources) {
    std::optional<SteadyPoint> soonest;
    for (auto* source : sources) earliest(soonest, source->deadline());
    return soonest;
}

}  // namespace

namespace {

// Main thread, lock not held: waits up to `timeout` for the descriptor, then serves every
// source that is readable, asked for attention or reached its deadline.
void serveSources(MainQueueState& state, std::chrono::milliseconds timeout) {
    auto& readable = state.readable;
    state.descriptor.wait(timeout, readable);
    const auto now = std::chrono::steady_clock::now();
    for (auto* source : state.sources) {
        bool ready = std::find(readable.begin(), readable.end(), source) != readable.end();
        if (source->takeAttention()) ready = true;
        if (auto deadline = source->deadline(); deadline && *deadline <= now) ready = true;
        if (ready) source->process();
    }
    state.lastServed = std::chrono::steady_clock::now();
}

// Runs one ready task or one due timer, the lock released while it runs. Busy or not, the
// sources are served every few milliseconds.
bool runOne(MainQueueState& state) {
    if (!state.sources.empty() && std::chrono::steady_clock::now() - state.lastServed >= kBusyServeInterval)
        serveSources(state, std::chrono::milliseconds::zero());
    MainQueue::Task task;
    {
        std::lock_guard lock(state.mutex);
        if (!state.ready.empty()) {
            task = std::move(state.ready.front());
            state.ready.pop_front();
        } else if (!state.timers.empty() && state.timers.top().deadline <= state.clock->now()) {
            // priority_queue::top is const; the task is moved out just before the pop.
            task = std::move(const_cast<Timer&>(state.timers.top()).task);
            state.timers.pop();
        } else {
            return false;
        }
    }
    task();
    return true;
}

// How long the main thread may wait for the descriptor: up to `until` (steady time; none: no
// limit of the caller's), the next timer when `timers` (real clock only) and the sources'
// deadlines.
std::chrono::milliseconds waitTime(MainQueueState& state, std::optional<SteadyPoint> until, bool timers) {
    {
        std::lock_guard lock(state.mutex);
        if (!state.ready.empty()) return std::chrono::milliseconds::zero();
        if (timers && !state.clock->isManual() && !state.timers.empty()) earliest(until, state.timers.top().deadline);
    }
    earliest(until, sourceDeadline(state.sources));
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
    if (until) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds::zero(), wait);
    }
    return wait;
}

}  // namespace

void MainQueue::run() {
    auto& state = *state_;
    state.mainThread.store(std::this_thread::get_id());
    Inside inside(state.inside);
    while (!state.stopRequested.load()) {
        if (runOne(state)) continue;
        serveSources(state, waitTime(state, std::nullopt, true));
    }
    state.stopRequested.store(false);
}

std::size_t MainQueue::runPending() {
    auto& state = *state_;
    state.mainThread.store(std::this_thread::get_id());
    Inside inside(state.inside);
    // What the network has brought meanwhile counts as ready too.
    state.lastServed = {};
    std::size_t count = 0;
    while (runOne(state)) ++count;
    return count;
}

void MainQueue::runFor(duration d) {
    auto& state = *state_;
    state.mainThread.store(std::this_thread::get_id());
    Inside inside(state.inside);
    std::shared_ptr<Clock> clock;
    {
        std::lock_guard lock(state.mutex);
        clock = state.clock;
    }
    if (clock->isManual()) {
        auto manual = std::static_pointer_cast<ManualClock>(clock);
        const auto target = manual->now() + d;
        for (;;) {
            while (runOne(state)) {
            }
            std::optional<Clock::time_point> next;
            {
                std::lock_guard lock(state.mutex);
                if (!state.timers.empty() && state.timers.top().deadline <= target) next = state.timers.top().deadline;
            }
            if (next) {
                auto step = *next - manual->now();
                if (step > duration::zero()) manual->advance(step);
                continue;
            }
            if (target > manual->now()) manual->advance(target - manual->now());
            while (runOne(state)) {
            }
            return;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + d;
    for (;;) {
        while (runOne(state)) {
        }
        if (std::chrono::steady_clock::now() >= deadline) return;
        serveSources(state, waitTime(state, deadline, true));
    }
}

bool MainQueue::runUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration timeout) {
    auto& state = *state_;
    state.mainThread.store(std::this_thread::get_id());
    Inside inside(state.inside);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (runOne(state)) continue;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        serveSources(state, waitTime(state, deadline, true));
    }
}

int MainQueue::descriptor() {
    state_->hostDriven.store(true);
    return state_->descriptor.fd();
}

int MainQueue::pollTimeout() {
    auto& state = *state_;
    if (state.descriptor.wakePending()) return 0;
    for (auto* source : state.sources)
        if (source->attention_.load()) return 0;
    auto wait = waitTime(state, std::nullopt, true);
    bool scheduled;
    {
        std::lock_guard lock(state.mutex);
        scheduled = (!state.clock->isManual() && !state.timers.empty()) || !state.ready.empty();
    }
    if (!scheduled && !sourceDeadline(state.sources)) return -1;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 24 * 3600 * 1000));
}

std::size_t MainQueue::dispatch() {
    auto& state = *state_;
    state.mainThread.store(std::this_thread::get_id());
    Inside inside(state.inside);
    serveSources(state, std::chrono::milliseconds::zero());

    // The tasks ready now and the timers due now; what they post waits for the next call.
    std::size_t budget;
    std::uint64_t sequenceLimit;
    Clock::time_point now;
    {
        std::lock_guard lock(state.mutex);
        budget = state.ready.size();
        sequenceLimit = state.nextSequence;
        now = state.clock->now();
    }
    std::size_t count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(state.mutex);
            if (budget > 0 && !state.ready.empty()) {
                task = std::move(state.ready.front());
                state.ready.pop_front();
                --budget;
            } else if (!state.clock->isManual() && !state.timers.empty() && state.timers.top().deadline <= now &&
                       state.timers.top().sequence < sequenceLimit) {
                task = std::move(const_cast<Timer&>(state.timers.top()).task);
                state.timers.pop();
            } else {
                break;
            }
        }
        task();
        ++count;
    }

    // Leave the descriptor readable for what is left, and timed for what comes next.
    std::optional<SteadyPoint> next = sourceDeadline(state.sources);
    bool left;
    {
        std::lock_guard lock(state.mutex);
        left = !state.ready.empty();
        if (!state.clock->isManual() && !state.timers.empty()) earliest(next, state.timers.top().deadline);
        // Armed again each time: the timer may have fired for the deadline it still holds.
        state.armedFor = next;
        state.descriptor.armTimer(next);
    }
    if (left) wake();
    return count;
}

}  // namespace palora
