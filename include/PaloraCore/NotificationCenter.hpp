#pragma once

#include <PaloraCore/Json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace palora {

/// Named notifications. Observers are called on the main queue's thread: a post made there
/// calls them at once, a post from another thread is moved to the main queue.
class NotificationCenter {
public:
    using Observer = std::function<void(const std::string& name, const Json& object)>;
    using Token = std::uint64_t;

    /// Posted by the application when it goes to the background.
    static constexpr const char* didEnterBackground = "ApplicationDidEnterBackgroundNotification";
    /// Posted by the application when it becomes active again.
    static constexpr const char* didBecomeActive = "ApplicationDidBecomeActiveNotification";

    static NotificationCenter& defaultCenter();

    Token addObserver(std::string name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, Json object = nullptr);

private:
    void deliver(const std::string& name, const Json& object);

    struct Entry {
        std::string name;
        Observer observer;
    };
    std::mutex mutex_;
    std::map<Token, Entry> observers_;
    Token nextToken_ = 1;
};

}  // namespace palora
