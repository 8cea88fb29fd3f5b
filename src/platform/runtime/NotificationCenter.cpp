/*
 * Routes named notifications to observers registered under a token. post() delivers at once when
 * called on the main thread, and otherwise hands the delivery to the main queue, so observers
 * always run on the main thread. The mutex guards only the token map.
 */
#include <PaloraCore/MainQueue.hpp>
#include <PaloraCore/NotificationCenter.hpp>

#include <vector>

namespace palora {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    // Each token comes from an incrementing counter; several observers may share one name.
    Token token = nextToken_++;
    observers_.emplace(token, Entry{std::move(name), std::move(observer)});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name, Json object) {
    auto& queue = MainQueue::shared();
    if (queue.isMainThread()) {
        deliver(name, object);
    } else {
        // The name and payload are captured by value because the caller's copies may be gone when
        // the queue runs this.
        queue.post([this, name, object = std::move(object)] { deliver(name, object); });
    }
}

void NotificationCenter::deliver(const std::string& name, const Json& object) {
    // Observers may add or remove observers: call copies, outside the lock.
    std::vector<Observer> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) targets.push_back(entry.observer);
    }
    for (const auto& observer : targets) observer(name, object);
}

}  // namespace palora
