/*
 * Collects failed-request records from logError into a queue capped at maximumItems and uploads
 * them in a repeating 30-second cycle on the main queue. The first record calls log(), which
 * schedules cycleStep; each cycleStep schedules the next one, so after the first record the cycle
 * keeps going. A cycle sends the whole queue through logItemToServer only when records are waiting
 * and no upload is in flight. uploadRecord turns each item into the JSON sent. The result comes
 * back on the main queue, where an accepted upload removes the records it sent. logItems_,
 * isLogging_ and uploadInFlight_ are shared by these steps.
 */
#include "diagnostics/KSLoggingManager.hpp"

#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "diagnostics/KSErrorLogItem.hpp"
#include "foundation/JsonReader.hpp"
#include "platform/http/HttpClient.hpp"
#include "server/RequestToken.hpp"

namespace palora {

namespace {
constexpr auto kCyclePeriod = std::chrono::seconds(30);
}

KSLoggingManager& KSLoggingManager::sharedInstance() {
    static KSLoggingManager manager;
    return manager;
}

// Gives no text when there is no dictionary or when dump() throws, for example on a string that is
// not valid UTF-8 under the default strict handler.
std::optional<std::string> KSLoggingManager::formatJSON(const std::optional<Json>& dictionary) {
    if (!dictionary) return std::nullopt;
    try {
        return dictionary->dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

void KSLoggingManager::logError(const Error& error, const std::string& httpMethod, const std::string& path,
                                const std::optional<Json>& parameters) {
    auto item = std::make_shared<KSErrorLogItem>(error, httpMethod, path, formatJSON(parameters),
                                                 MainQueue::shared().clock().wallNow());
    // Once 30 records are queued, new ones are dropped and the older ones are kept.
    if (logItems_.size() < maximumItems) logItems_.push_back(std::move(item));
    // Only the first record starts the cycle; later records wait for the cycle that is already
    // running.
    if (!isLogging_) log();
}

void KSLoggingManager::log() {
    isLogging_ = true;
    // Capturing `this` relies on the manager being the function-local static from
    // sharedInstance().
    MainQueue::shared().postAfter(kCyclePeriod, [this] { cycleStep(); });
}

void KSLoggingManager::cycleStep() {
    // When nothing is waiting or an upload is still running, this turn only schedules the next
    // one.
    if (logItems_.empty() || uploadInFlight_) {
        log();
        return;
    }
    // The count is taken now because records can arrive during the upload. For example, 5 are sent
    // and 2 more arrive: success erases the first 5 and leaves the 2 newer ones.
    const std::size_t sent = logItems_.size();
    uploadInFlight_ = true;
    logItemToServer(logItems_, [this, sent](OptionalError error) {
        uploadInFlight_ = false;
        // Records only ever join at the back, so the first `sent` are the ones posted.
        if (!error)
            logItems_.erase(logItems_.begin(),
                            logItems_.begin() + static_cast<std::ptrdiff_t>(std::min(sent, logItems_.size())));
    });
    // The next turn is scheduled whatever the upload's outcome; a failed upload leaves its records
    // queued for a later turn.
    log();
}

Json KSLoggingManager::uploadRecord(const KSLogItem& item) {
    auto& core = KSSDKCore::sharedInstance();
    Json record = Json::object();
    record["log_level"] = item.logLevel;
    // Sandbox takes precedence over staging, so with both flags set the record says "development".
    record["env"] = core.useSandbox ? "development" : (core.staging ? "staging" : "production");
    // The time is sent as seconds since the epoch, as a double, so fractions of a second are kept.
    if (item.time) record["time"] = std::chrono::duration<double>(item.time->time_since_epoch()).count();
    if (auto userID = core.currentUserID()) record["user_id"] = *userID;
    if (item.isErrorItem()) {
        // The downcast depends on isErrorItem() returning true only for KSErrorLogItem objects.
        const auto& errorItem = static_cast<const KSErrorLogItem&>(item);
        if (item.error) {
            record["error_code"] = item.error->code();
            record["error_message"] = item.error->localizedDescription();
        }
        record["request"] = errorItem.requestString();
    }
    return record;
}

void KSLoggingManager::logItemToServer(const std::vector<std::shared_ptr<KSLogItem>>& items,
                                       ErrorCompletion completion) {
    auto& core = KSSDKCore::sharedInstance();
    // If no token can be made, the completion gets an error and cycleStep then keeps the records
    // for a later turn.
    auto token = RequestToken::make(core.configuration.logSecret);
    if (!token) {
        // Without a token the collector would refuse the upload: keep the records for later.
        if (completion) completion(Error::errorWithPLError(PLError::invalidParams, "log token could not be made"));
        return;
    }
    Json body = Json::array();
    for (const auto& item : items) body.push_back(uploadRecord(*item));
    // A record holds texts from anywhere (a caller's path, a service's reason); bytes that are
    // not UTF-8 are replaced, so one such record cannot stop every later upload.
    std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);

    HttpRequest http;
    http.method = "POST";
    http.url = core.configuration.logCollectorURL;
    http.caBundle = core.configuration.caBundle;
    http.maximumResponseBytes = core.configuration.maximumResponseBytes;
    http.headers = {{"APP_ID", core.applicationKey},
                    {"Authorization", "Bearer " + *token},
                    {"Content-Type", "application/json"},
                    {"Content-Encoding", "gzip"}};
    http.body = std::move(text);
    // The HTTP callback may run off the main queue, so the result is posted back below before the
    // completion touches the manager's queue.
    HttpClient::shared().perform(std::move(http), [completion = std::move(completion)](HttpResponse response) mutable {
        OptionalError error;
        if (response.error) {
            error = Error::errorWithPLError(PLError::serverError, *response.error);
        } else if (!JsonReader::read(response.body)) {
            error = Error::errorWithPLError(PLError::serverError, "The log collector's answer is not JSON");
        }
        MainQueue::shared().post([completion = std::move(completion), error = std::move(error)] {
            if (completion) completion(error);
        });
    });
}

}  // namespace palora
