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

    /// The process-wide centre the library posts to and observes.
    static NotificationCenter& defaultCenter();

    /// Calls `observer` with every later post of `name` until removeObserver() with the token
    /// returned. Any thread.
    Token addObserver(std::string name, Observer observer);
    /// Stops the observer of `token`; an unknown token is ignored. Any thread.
    void removeObserver(Token token);
    /// Tells every observer of `name`, with `object`: synchronously when called on the main
    /// queue's thread, else from the main queue later. Any thread.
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
