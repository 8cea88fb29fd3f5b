#pragma once

#include <PaloraCore/Clock.hpp>
#include <PaloraCore/Error.hpp>
#include <PaloraCore/Json.hpp>
#include <PaloraCore/OutboxMessage.hpp>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace palora {

struct OutboxRow;
struct RestOutcome;

/// The outbox of queued messages (see KSSDKCore::queueMessageToDialog()): kept in the local
/// store per user, sent in queue order per conversation when the service can be reached,
/// retried with a back-off while the failure is one a retry can mend, and never doubled: a
/// send whose answer was lost is looked for in the conversation before it goes again.
///
/// Only the logged-in user's messages are loaded and sent: resume() at initialize and login,
/// pause() at logout.
///
/// Threads: main queue only. The observer is told from tasks of their own.
class Outbox {
public:
    static Outbox& sharedInstance();

    QueueResult queue(OutboxTarget target, const std::string& targetID, const Json& message);
    std::vector<OutboxMessage> messages() const;
    OptionalError retry(const std::string& clientID);
    OptionalError discard(const std::string& clientID);

    /// Loads the logged-in user's outbox from the store (once per login) and sends what is due.
    void resume();
    /// Stops sending and forgets the loaded messages; they stay in the store for their user.
    void pause();
    /// The real-time connection is up again: every waiting message is tried at once.
    void connectionCameBack();
    /// A message was received: when it carries the client ID of one of ours, that one was
    /// stored by the service.
    void noticeReceived(const Json& message);

private:
    struct Entry {
        OutboxMessage message;
        bool outcomeUnknown = false;  // the last send may have been stored: look before sending again
        int checks = 0;               // pulls that passed without it
        bool busy = false;            // a send or a check is on its way
        std::optional<Clock::time_point> dueAt;
    };

    Entry* find(const std::string& clientID);
    void pump();
    void start(Entry& entry);
    void send(Entry& entry);
    void check(Entry& entry);
    void sent(const std::string& clientID, Json stored);
    void wait(Entry& entry, OptionalError error, Clock::duration delay);
    void failed(Entry& entry, OptionalError error);
    void finishSend(const std::string& clientID, const std::string& userID, RestOutcome outcome);
    void finishCheck(const std::string& clientID, std::uint64_t session, bool found);
    void scheduleWake();
    Clock::duration backoff(int attempts);

    void persist(const Entry& entry);
    void forget(const std::string& clientID);
    void notify(const Entry& entry);
    static OutboxRow rowOf(const Entry& entry, const std::string& userID);
    Entry entryOf(const OutboxRow& row) const;

    std::optional<std::string> user_;  // whose messages are loaded
    std::uint64_t session_ = 0;        // bumped at every pause and resume: late results are dropped
    std::vector<Entry> entries_;       // queue order
    std::uint64_t wakeToken_ = 0;
    std::optional<Clock::time_point> wakeAt_;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace palora
