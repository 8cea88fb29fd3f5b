/*
 * Keeps a per-user queue of outgoing messages, mirrors each one as a row in the object store, and
 * sends them in order, one conversation at a time. queue() stores a new entry and calls pump().
 * For each conversation, pump() picks the first entry that has not failed and starts it when it is
 * due. start() either sends it, with the result handled in finishSend(), or, when an earlier send
 * may already have been stored, looks for it first through check() and finishCheck(). Each outcome
 * ends in sent(), which drops the entry, in wait(), which sets a due time and arms one timer
 * through scheduleWake(), or in failed(). session_ and wakeToken_ let callbacks from an earlier
 * login or an older timer drop themselves.
 */
#include "messaging/Outbox.hpp"

#include "foundation/JsonReader.hpp"
#include "foundation/RandomUUID.hpp"
#include "messaging/KSMessagingManager.hpp"
#include "platform/http/PercentEncoding.hpp"
#include "platform/objectstore/ObjectStore.hpp"
#include "server/RestCall.hpp"
#include "store/KSCoreDataManager.hpp"
#include "store/OutboxTable.hpp"
#include "sync/KSSyncManager.hpp"
#include "sync/SyncKeyValue.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <algorithm>
#include <memory>
#include <set>

namespace palora {

namespace {

// A send whose answer was lost is looked for in this many pulls of its conversation before it
// goes again; the pulls are this far apart.
constexpr int kChecksBeforeResend = 2;
// Also the pause before the next check, and the pause when a check's pull is refused as too
// frequent.
constexpr auto kCheckInterval = std::chrono::seconds(1);

std::string_view stateText(OutboxState state) { return toString(state); }

// Both "sending" and "waitingToRetry" load as waitingToRetry, so a reloaded message is tried
// again; "sent" and unknown text load as queued.
OutboxState stateFromText(const std::string& text) {
    if (text == "failed") return OutboxState::failed;
    if (text == "waitingToRetry" || text == "sending") return OutboxState::waitingToRetry;
    return OutboxState::queued;
}

// Unknown text gives nullopt; entryOf() then falls back to dialog.
std::optional<OutboxTarget> targetFromText(const std::string& text) {
    if (text == "dialog") return OutboxTarget::dialog;
    if (text == "user") return OutboxTarget::user;
    if (text == "channel") return OutboxTarget::channel;
    return std::nullopt;
}

// Builds the send path, e.g. user "42" gives "/users/" + the ID encoded as one path segment +
// "/messages".
std::string messagesPath(OutboxTarget target, const std::string& id) {
    const char* prefix = target == OutboxTarget::dialog ? "/dialogs/"
                         : target == OutboxTarget::user ? "/users/"
                                                        : "/channels/";
    return prefix + PercentEncoding::pathSegment(id) + "/messages";
}

// Key of one conversation: the target name and ID joined by a NUL byte, e.g. "dialog\0x". pump()
// lets one message per key move at a time.
std::string conversationOf(const OutboxMessage& message) {
    return std::string(toString(message.target)) + '\0' + message.targetID;
}

// The error as JSON object text for the row. The replace handler keeps invalid UTF-8 in the
// description from throwing.
std::optional<std::string> errorText(const OptionalError& error) {
    if (!error) return std::nullopt;
    return Json{{"domain", error->domain()}, {"code", error->code()}, {"description", error->localizedDescription()}}
        .dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Inverse of errorText(). Unreadable or non-object text gives no error; a missing member becomes
// "" or code 0.
OptionalError errorFromText(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto value = JsonReader::read(*text);
    if (!value || !value->is_object()) return std::nullopt;
    const auto domain = value->value("domain", Json()).is_string() ? (*value)["domain"].get<std::string>() : "";
    const auto code = value->value("code", Json()).is_number_integer() ? (*value)["code"].get<long long>() : 0;
    const auto description =
        value->value("description", Json()).is_string() ? (*value)["description"].get<std::string>() : "";
    return Error(domain, code, {{NSLocalizedDescriptionKey, description}});
}

// A failure a later attempt may get past: the service out of reach or overloaded, or asking
// for patience.
bool retryable(const RestOutcome& outcome) {
    // A too-frequent error counts as retryable whatever the status.
    if (outcome.error && outcome.error->code() == rawValue(PLError::requestIsTooFrequent)) return true;
    // E.g. 503, 429 or 408 retry; a 404 does not, and finishSend() marks it failed.
    return outcome.status >= 500 || outcome.status == 429 || outcome.status == 408;
}

std::int64_t millisecondsSince1970(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// Null when the store is not set up. queue() reports sdkNotInitialized; the other callers skip the
// store.
ObjectStore* openStore() { return KSCoreDataManager::sharedInstance().coreDataStack.get(); }

}  // namespace

std::string_view toString(OutboxState state) {
    switch (state) {
        case OutboxState::queued: return "queued";
        case OutboxState::sending: return "sending";
        case OutboxState::sent: return "sent";
        case OutboxState::waitingToRetry: return "waitingToRetry";
        case OutboxState::failed: return "failed";
    }
    // Reached only for a value outside the enumerators.
    return "queued";
}

std::string_view toString(OutboxTarget target) {
    switch (target) {
        case OutboxTarget::dialog: return "dialog";
        case OutboxTarget::user: return "user";
        case OutboxTarget::channel: return "channel";
    }
    return "dialog";
}

Outbox& Outbox::sharedInstance() {
    static Outbox outbox;
    return outbox;
}

// Linear search. The pointer is only good until entries_ next grows or shrinks.
Outbox::Entry* Outbox::find(const std::string& clientID) {
    for (auto& entry : entries_)
        if (entry.message.clientMessageID == clientID) return &entry;
    return nullptr;
}

// Checks run in this order: the arguments, then the login, then the store. The first one that
// fails sets the error, and nothing is queued.
QueueResult Outbox::queue(OutboxTarget target, const std::string& targetID, const Json& message) {
    QueueResult result;
    if (!message.is_object() || targetID.empty()) {
        result.error =
            Error::errorWithPLError(PLError::invalidParams, !message.is_object() ? "the message must be a dictionary"
                                                                                 : "the ID must not be empty");
        return result;
    }
    auto user = KSUserSessionManager::sharedInstance().currentUserID();
    if (!KSSDKCore::sharedInstance().isLoggedIn() || !user) {
        result.error = Error::errorWithPLError(PLError::userNotLoggedIn);
        return result;
    }
    auto* store = openStore();
    if (!store) {
        result.error = Error::errorWithPLError(PLError::sdkNotInitialized);
        return result;
    }
    // Another user's outbox, or none, is loaded: resume() starts reading this user's rows. Its
    // commit puts them ahead of this new entry.
    if (user_ != user) resume();

    Entry entry;
    entry.message.clientMessageID = RandomUUID::make();
    entry.message.target = target;
    entry.message.targetID = targetID;
    entry.message.message = message;
    const auto& member = KSSDKCore::sharedInstance().configuration.clientMessageIDMember;
    // When a member name is configured, the client ID also goes in the body, so the echoed message
    // can be matched by noticeReceived() and check().
    if (!member.empty()) entry.message.message[member] = entry.message.clientMessageID;
    entry.message.state = OutboxState::queued;

    // Written before the call returns: a process that ends right after still sends it.
    const OutboxRow row = rowOf(entry, *user);
    // A synchronous insert. When it fails, nothing is kept in memory and the error is returned.
    if (auto error = store->performAndWait(
            [&row](ObjectStoreTransaction& transaction) { OutboxTable(transaction).insert(row); })) {
        result.error = std::move(error);
        return result;
    }
    result.clientMessageID = entry.message.clientMessageID;
    entries_.push_back(std::move(entry));
    notify(entries_.back());
    // May send it at once when it is first in its conversation.
    pump();
    return result;
}

std::vector<OutboxMessage> Outbox::messages() const {
    std::vector<OutboxMessage> out;
    // Empty while the loaded outbox belongs to someone other than the current user.
    if (user_ != KSUserSessionManager::sharedInstance().currentUserID()) return out;
    for (const auto& entry : entries_) out.push_back(entry.message);
    return out;
}

// A failed message made waitingToRetry takes its place in the line again, so later messages in its
// conversation wait behind it.
OptionalError Outbox::retry(const std::string& clientID) {
    auto* entry = user_ == KSUserSessionManager::sharedInstance().currentUserID() ? find(clientID) : nullptr;
    if (!entry) return Error::errorWithPLError(PLError::invalidParams, "the outbox holds no such message");
    if (entry->busy) return std::nullopt;  // on its way already
    entry->message.state = OutboxState::waitingToRetry;
    entry->dueAt = MainQueue::shared().clock().now();
    entry->message.nextAttempt = MainQueue::shared().clock().wallNow();
    persist(*entry);
    notify(*entry);
    pump();
    return std::nullopt;
}

OptionalError Outbox::discard(const std::string& clientID) {
    auto* entry = user_ == KSUserSessionManager::sharedInstance().currentUserID() ? find(clientID) : nullptr;
    if (!entry) return Error::errorWithPLError(PLError::invalidParams, "the outbox holds no such message");
    // During a check (busy and outcomeUnknown) it may go. The check's late result then finds no
    // entry and does nothing.
    if (entry->busy && !entry->outcomeUnknown)
        return Error::errorWithPLError(PLError::invalidParams, "the message is being sent");
    forget(clientID);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.message.clientMessageID == clientID; }),
                   entries_.end());
    // The next message in its conversation may now go.
    pump();
    return std::nullopt;
}

void Outbox::resume() {
    auto user = KSUserSessionManager::sharedInstance().currentUserID();
    if (!user || !KSSDKCore::sharedInstance().isLoggedIn()) return;
    // Same user: the load has happened or is pending, so only send what is due.
    if (user_ == user) {
        pump();
        return;
    }
    // pause() bumps session_ before it is captured below, so results of the earlier login are
    // dropped.
    pause();
    user_ = user;
    const auto session = session_;
    auto* store = openStore();
    // With no store, user_ is still set but nothing is loaded.
    if (!store) return;
    // Shared so the commit callback can see what the read inside the transaction produced.
    auto rows = std::make_shared<std::optional<std::vector<OutboxRow>>>();
    store->beginTransaction([rows, session, userID = *user](ObjectStoreTransaction& transaction) {
        *rows = OutboxTable(transaction).forUser(userID);
        transaction.commit([rows, session](ObjectStoreTransaction::SaveResult) {
            auto& self = sharedInstance();
            // A pause or another resume since the read began makes this load stale.
            if (session != self.session_ || !*rows) return;
            // What was queued while the store was read goes after what it holds.
            std::vector<Entry> loaded;
            for (const auto& row : **rows)
                if (!self.find(row.clientID)) loaded.push_back(self.entryOf(row));
            for (auto& entry : self.entries_) loaded.push_back(std::move(entry));
            self.entries_ = std::move(loaded);
            for (const auto& entry : self.entries_) self.notify(entry);
            self.pump();
        });
    });
}

void Outbox::pause() {
    ++session_;
    ++wakeToken_;
    wakeAt_.reset();
    user_.reset();
    entries_.clear();
}

void Outbox::connectionCameBack() {
    if (user_ != KSUserSessionManager::sharedInstance().currentUserID()) return;
    const auto now = MainQueue::shared().clock().now();
    for (auto& entry : entries_)
        if (entry.message.state == OutboxState::waitingToRetry && !entry.busy) entry.dueAt = now;
    pump();
}

void Outbox::noticeReceived(const Json& message) {
    if (entries_.empty() || !message.is_object()) return;
    const auto& member = KSSDKCore::sharedInstance().configuration.clientMessageIDMember;
    if (member.empty()) return;
    auto id = message.find(member);
    if (id == message.end() || !id->is_string()) return;
    // When the entry is busy with a check, it is settled here. The check's own callback then finds
    // nothing to do.
    auto* entry = find(id->get_ref<const std::string&>());
    // A send on its way settles itself with its answer.
    if (!entry || (entry->busy && !entry->outcomeUnknown)) return;
    sent(entry->message.clientMessageID, message);
}

void Outbox::pump() {
    if (!user_ || user_ != KSUserSessionManager::sharedInstance().currentUserID() ||
        !KSSDKCore::sharedInstance().isLoggedIn())
        return;
    const auto now = MainQueue::shared().clock().now();
    std::set<std::string> blocked;
    std::vector<std::string> due;
    // E.g. dialog A holds [failed m1, waiting m2 due later, queued m3]. m1 is skipped, m2 claims A
    // and is not due, and m3 is blocked behind it.
    for (auto& entry : entries_) {
        if (entry.message.state == OutboxState::failed) continue;  // settled: the next one may go
        if (!blocked.insert(conversationOf(entry.message)).second) continue;
        if (entry.busy) continue;
        // Queued entries, and waiting ones with no due time, go at once.
        if (entry.message.state == OutboxState::queued || !entry.dueAt || *entry.dueAt <= now)
            due.push_back(entry.message.clientMessageID);
    }
    // By ID: starting one may settle another (and change the list).
    for (const auto& clientID : due)
        if (auto* entry = find(clientID)) start(*entry);
    // Arms the timer for the earliest entry still waiting.
    scheduleWake();
}

void Outbox::start(Entry& entry) {
    if (entry.outcomeUnknown) {
        check(entry);
    } else {
        send(entry);
    }
}

void Outbox::send(Entry& entry) {
    entry.busy = true;
    entry.message.state = OutboxState::sending;
    entry.message.nextAttempt.reset();
    // Counted before the request; backoff() reads it.
    ++entry.message.attempts;
    // Stored as sending: a process that dies now looks for the message before sending again.
    persist(entry);
    notify(entry);
    // The user is captured so that an answer arriving after a logout is not applied to another
    // user's outbox.
    RestCall::start("POST", messagesPath(entry.message.target, entry.message.targetID), entry.message.message,
                    [clientID = entry.message.clientMessageID, userID = *user_](RestOutcome outcome) {
                        sharedInstance().finishSend(clientID, userID, std::move(outcome));
                    });
}

void Outbox::finishSend(const std::string& clientID, const std::string& userID, RestOutcome outcome) {
    // The entry is looked up only when the same user is still loaded.
    auto* entry = user_ == userID ? find(clientID) : nullptr;
    if (!entry) {
        // Its user logged out meanwhile: the store learns the answer for their next login.
        auto* store = openStore();
        // A send answered without an error loses its row. Otherwise its row stays "sending", and
        // the next load checks for it before resending.
        if (store && outcome.answered && !outcome.error)
            store->beginTransaction([clientID](ObjectStoreTransaction& transaction) {
                OutboxTable(transaction).remove(clientID);
                transaction.commit({});
            });
        return;
    }
    entry->busy = false;
    const bool success = outcome.status >= 200 && outcome.status < 300;
    // A clean 2xx with an object body is the stored message.
    if (outcome.answered && success && !outcome.error && outcome.value && outcome.value->is_object())
        return sent(clientID, std::move(*outcome.value));
    // Refused requests are not retried.
    if (outcome.refused) return failed(*entry, std::move(outcome.error));
    if (outcome.answered) {
        if (retryable(outcome)) return wait(*entry, std::move(outcome.error), backoff(entry->message.attempts));
        // A 2xx whose body could not be read may still have stored it.
        if (success && !outcome.error) {
            entry->outcomeUnknown = true;
            entry->checks = 0;
            return wait(*entry, Error::errorWithPLError(PLError::serverError, "The answer was not a message"),
                        backoff(entry->message.attempts));
        }
        if (success && !outcome.value) {
            entry->outcomeUnknown = true;
            entry->checks = 0;
            return wait(*entry, std::move(outcome.error), backoff(entry->message.attempts));
        }
        // Any other answer, e.g. a 400, fails for good.
        return failed(*entry, std::move(outcome.error));
    }
    // No answer. When the request left, the service may have stored the message.
    if (outcome.requestLeft) {
        entry->outcomeUnknown = true;
        entry->checks = 0;
    }
    wait(*entry, std::move(outcome.error), backoff(entry->message.attempts));
}

void Outbox::check(Entry& entry) {
    entry.busy = true;
    const auto clientID = entry.message.clientMessageID;
    const auto session = session_;
    const auto& member = KSSDKCore::sharedInstance().configuration.clientMessageIDMember;
    if (entry.message.target == OutboxTarget::channel) {
        // The channel's page after its last key holds it, when it was stored.
        auto& keys = KSSyncManager::sharedInstance().channelsSyncKeys;
        std::optional<std::string> after;
        // Without a key for the channel, the fetch is made with no last message ID.
        if (keys && keys->is_object() && keys->contains(entry.message.targetID))
            after = SyncKeyValue::text((*keys)[entry.message.targetID]);
        KSMessagingManager::sharedInstance().fetchMessagesFromChannel(
            entry.message.targetID, after,
            [clientID, session, member](std::optional<Json> response, OptionalError error) {
                std::optional<Json> stored;
                if (!error && response && response->is_object()) {
                    auto messages = response->find("messages");
                    if (messages != response->end() && messages->is_array())
                        for (const auto& message : *messages)
                            if (message.is_object() && message.value(member, Json()) == Json(clientID))
                                stored = message;
                }
                auto& self = sharedInstance();
                // sent() ignores an entry that is already gone; the session check keeps a result
                // from an earlier login out.
                if (stored && session == self.session_) return self.sent(clientID, std::move(*stored));
                // Not in that page: this counts as one check without it.
                self.finishCheck(clientID, session, false);
            });
        return;
    }
    // Dialog and user messages come back in the sender's own pull, where the service hands
    // them back: noticeReceived() settles it as the pull is delivered.
    auto once = std::make_shared<bool>(false);
    KSSyncManager::sharedInstance().executeSyncWithServer(
        [clientID, session, once](std::optional<Json>, OptionalError error) {
            if (*once) return;
            *once = true;
            auto& self = sharedInstance();
            // Another pull in flight: this check waits for the next turn rather than counting.
            if (error && error->code() == rawValue(PLError::requestIsTooFrequent)) {
                if (auto* pending = session == self.session_ ? self.find(clientID) : nullptr) {
                    pending->busy = false;
                    // The earlier error is kept, and the check count is not raised.
                    self.wait(*pending, pending->message.error, kCheckInterval);
                }
                return;
            }
            // When the pull did carry the message, noticeReceived() has already settled it, and
            // finishCheck() finds nothing.
            self.finishCheck(clientID, session, false);
        });
}

void Outbox::finishCheck(const std::string& clientID, std::uint64_t session, bool found) {
    (void)found;
    if (session != session_) return;
    auto* entry = find(clientID);
    if (!entry) return;  // settled meanwhile
    entry->busy = false;
    // With kChecksBeforeResend at 2: the first miss waits kCheckInterval, the second clears
    // outcomeUnknown and makes it due now, so pump() resends it.
    if (++entry->checks >= kChecksBeforeResend) {
        // Not seen: the service does not hand senders their messages back, or never stored it.
        entry->outcomeUnknown = false;
        entry->checks = 0;
        entry->dueAt = MainQueue::shared().clock().now();
        persist(*entry);
        pump();
        return;
    }
    wait(*entry, entry->message.error, kCheckInterval);
}

void Outbox::sent(const std::string& clientID, Json stored) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.message.clientMessageID == clientID; });
    if (it == entries_.end()) return;
    // Moved out before notify() and pump(), so the next message in its conversation can start.
    Entry done = std::move(*it);
    entries_.erase(it);
    done.busy = false;
    done.message.state = OutboxState::sent;
    done.message.storedMessage = std::move(stored);
    done.message.error.reset();
    done.message.nextAttempt.reset();
    // Its row is removed as well.
    forget(clientID);
    notify(done);
    pump();
}

void Outbox::wait(Entry& entry, OptionalError error, Clock::duration delay) {
    const auto& clock = MainQueue::shared().clock();
    entry.message.state = OutboxState::waitingToRetry;
    entry.message.error = std::move(error);
    // dueAt runs on the steady clock for scheduling. nextAttempt is the wall time for observers
    // and the store; entryOf() converts it back.
    entry.dueAt = clock.now() + delay;
    entry.message.nextAttempt =
        clock.wallNow() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
    persist(entry);
    notify(entry);
    scheduleWake();
}

void Outbox::failed(Entry& entry, OptionalError error) {
    KSUtility::loggingPrint([&] {
        return "outbox: " + entry.message.clientMessageID + " failed: " + (error ? error->localizedDescription() : "");
    });
    entry.message.state = OutboxState::failed;
    entry.message.error = std::move(error);
    entry.message.nextAttempt.reset();
    entry.dueAt.reset();
    persist(entry);
    notify(entry);
    // Failed entries do not block, so the next one in the conversation may go.
    pump();
}

Clock::duration Outbox::backoff(int attempts) {
    const auto& config = KSSDKCore::sharedInstance().configuration;
    // Both counts are read as milliseconds, as the conversion at the end shows.
    const double base = static_cast<double>(config.outboxRetryWait.count());
    const double most = static_cast<double>(config.outboxRetryWaitMax.count());
    double wait = base;
    // E.g. base 500, max 8000: attempts 3 doubles twice to 2000, and jitter gives 1500–2500.
    // Attempts 6 reaches 8000, and the jitter is capped to 6000–8000.
    for (int i = 1; i < attempts && wait < most; ++i) wait *= 2;
    wait = std::min(wait, most);
    // A quarter either way, so that clients cut off together do not come back together.
    std::uniform_real_distribution<double> jitter(0.75, 1.25);
    wait = std::min(wait * jitter(random_), most);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(wait));
}

void Outbox::scheduleWake() {
    std::optional<Clock::time_point> earliest;
    for (const auto& entry : entries_)
        if (entry.message.state == OutboxState::waitingToRetry && !entry.busy && entry.dueAt &&
            (!earliest || *entry.dueAt < *earliest))
            earliest = entry.dueAt;
    // An armed wake at or before the earliest due time already covers it.
    if (!earliest || (wakeAt_ && *wakeAt_ <= *earliest)) return;
    wakeAt_ = earliest;
    // The new token makes any older timer a no-op. E.g. a wake set for 5 s is replaced by one for
    // 2 s, and the 5 s timer then returns at once.
    const auto token = ++wakeToken_;
    auto& queue = MainQueue::shared();
    // An overdue time gives a zero delay.
    queue.postAfter(std::max(*earliest - queue.clock().now(), Clock::duration::zero()), [token] {
        auto& self = sharedInstance();
        if (token != self.wakeToken_) return;
        self.wakeAt_.reset();
        self.pump();
    });
}

void Outbox::persist(const Entry& entry) {
    auto* store = openStore();
    // Without a loaded user there is no row owner, so nothing is written.
    if (!store || !user_) return;
    // The row is built now, so the asynchronous write stores the entry as it is at this call.
    store->beginTransaction([row = rowOf(entry, *user_)](ObjectStoreTransaction& transaction) {
        OutboxTable(transaction).update(row);
        transaction.commit({});
    });
}

void Outbox::forget(const std::string& clientID) {
    auto* store = openStore();
    if (!store) return;
    store->beginTransaction([clientID](ObjectStoreTransaction& transaction) {
        OutboxTable(transaction).remove(clientID);
        transaction.commit({});
    });
}

void Outbox::notify(const Entry& entry) {
    // The message is copied into a task of its own. The observer is held weakly and is skipped
    // once it is gone.
    MainQueue::shared().post([message = entry.message] {
        if (auto observer = KSSDKCore::sharedInstance().outboxObserver.lock()) observer->outboxMessageChanged(message);
    });
}

OutboxRow Outbox::rowOf(const Entry& entry, const std::string& userID) {
    OutboxRow row;
    row.clientID = entry.message.clientMessageID;
    row.userID = userID;
    row.target = std::string(toString(entry.message.target));
    row.targetID = entry.message.targetID;
    row.message = entry.message.message.dump(-1, ' ', false, Json::error_handler_t::replace);
    row.state = std::string(stateText(entry.message.state));
    row.attempts = entry.message.attempts;
    row.error = errorText(entry.message.error);
    // Stored as milliseconds since 1970.
    if (entry.message.nextAttempt) row.nextAttempt = millisecondsSince1970(*entry.message.nextAttempt);
    row.outcomeUnknown = entry.outcomeUnknown;
    return row;
}

Outbox::Entry Outbox::entryOf(const OutboxRow& row) const {
    Entry entry;
    entry.message.clientMessageID = row.clientID;
    entry.message.target = targetFromText(row.target).value_or(OutboxTarget::dialog);
    entry.message.targetID = row.targetID;
    // An unreadable body becomes an empty object.
    entry.message.message = JsonReader::read(row.message).value_or(Json::object());
    entry.message.attempts = static_cast<int>(row.attempts);
    entry.message.error = errorFromText(row.error);
    entry.message.state = stateFromText(row.state);
    // A process that ended while sending cannot know whether the service stored it.
    entry.outcomeUnknown = row.outcomeUnknown || row.state == "sending";
    // Waiting rows are due now unless their stored wall time lies ahead. E.g. 30 s ahead gives
    // dueAt = now + 30 s. Queued rows get no due time and go at once; failed rows stay until
    // retry().
    if (entry.message.state == OutboxState::waitingToRetry) {
        const auto& clock = MainQueue::shared().clock();
        entry.dueAt = clock.now();
        if (row.nextAttempt) {
            const auto wall = std::chrono::system_clock::time_point(std::chrono::milliseconds(*row.nextAttempt));
            entry.message.nextAttempt = wall;
            if (wall > clock.wallNow())
                entry.dueAt = clock.now() + std::chrono::duration_cast<Clock::duration>(wall - clock.wallNow());
        }
    }
    return entry;
}

}  // namespace palora
