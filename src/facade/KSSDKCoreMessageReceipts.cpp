// The facade's message receipts: the two queues, the post and its 10-second cycle.

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "messaging/ReceiptBatch.hpp"
#include "session/SessionGeneration.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace palora {

namespace {

constexpr auto kReceiptPeriod = std::chrono::seconds(10);

// The application may fill the queues itself: a receipt without "id" matches nothing.
bool hasID(const KSSDKCore::Receipt& receipt, const std::string& id) {
    auto found = receipt.find("id");
    return found != receipt.end() && found->second == id;
}

bool holdsID(const std::vector<KSSDKCore::Receipt>& queue, const std::string& id) {
    return std::any_of(queue.begin(), queue.end(),
                       [&](const KSSDKCore::Receipt& receipt) { return hasID(receipt, id); });
}

// One turn of the cycle: post, and come back later. Main queue only.
void receiptCycleTurn() {
    KSSDKCore::sharedInstance().postReceipts();
    MainQueue::shared().postAfter(kReceiptPeriod, receiptCycleTurn);
}

}  // namespace

void KSSDKCore::postMessageReceipt(const std::string& tempID, const std::string& dialogID, const std::string& senderID,
                                   const std::string& receiptStatus) {
    Receipt receipt{{"sender_id", senderID}, {"dialog_id", dialogID}, {"status", receiptStatus}, {"id", tempID}};
    if (receiptStatus == "received") {
        if (!holdsID(receiveReceipts, tempID)) receiveReceipts.push_back(std::move(receipt));
    } else if (receiptStatus == "read") {
        // A read receipt supersedes the pending received one of the same message.
        auto pending = std::find_if(receiveReceipts.begin(), receiveReceipts.end(),
                                    [&](const Receipt& queued) { return hasID(queued, tempID); });
        if (pending != receiveReceipts.end()) receiveReceipts.erase(pending);
        if (!holdsID(readReceipts, tempID)) readReceipts.push_back(std::move(receipt));
    }
}

void KSSDKCore::refreshReceipts() {
    postReceipts();
    // One cycle per process, however often initialize() runs.
    static bool cycleStarted = false;
    if (cycleStarted) return;
    cycleStarted = true;
    MainQueue::shared().postAfter(kReceiptPeriod, receiptCycleTurn);
}

void KSSDKCore::postReceipts() {
    if (!isLoggedIn()) return;
    // One post at a time: a second would carry the same receipts again.
    if (receiptPostInFlight_ && SessionGeneration::isCurrent(receiptPostSession_)) return;
    auto batch = std::make_shared<const ReceiptBatch>(receiveReceipts, readReceipts);
    if (batch->empty()) return;

    KSUtility::loggingPrint([] { return std::string("Posting receipts ..."); });
    const std::uint64_t post = ++receiptPostsStarted_;
    const std::uint64_t session = SessionGeneration::current();
    receiptPostInFlight_ = post;
    receiptPostSession_ = session;
    KSRequest::startRequest("POST", "/messages/receipts", true, std::nullopt, batch->body(),
                            [this, post, session, batch](std::optional<Json>, OptionalError error) {
                                if (receiptPostInFlight_ == post) receiptPostInFlight_.reset();
                                if (error) {
                                    KSUtility::loggingPrint([&] { return "Error: " + error->localizedDescription(); });
                                    return;
                                }
                                KSUtility::loggingPrint([] { return std::string("Finished sending  receipts ..."); });
                                // After a logout the queues hold the next user's receipts, none of which were sent.
                                if (!SessionGeneration::isCurrent(session)) return;
                                batch->removeSentFrom(receiveReceipts, readReceipts);
                            });
}

}  // namespace palora
