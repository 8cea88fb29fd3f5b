/*
 * Snapshots the received and read receipt queues into one post body, then after the post removes
 * the sent receipts from the live queues by equality, one match each.
 */
#include "messaging/ReceiptBatch.hpp"

#include <algorithm>

namespace palora {

namespace {

void removeEach(const std::vector<ReceiptBatch::Receipt>& sent, std::vector<ReceiptBatch::Receipt>& queue) {
    for (const auto& receipt : sent) {
        auto found = std::find(queue.begin(), queue.end(), receipt);
        // A receipt no longer queued is skipped, and a duplicate keeps its other copies.
        if (found != queue.end()) queue.erase(found);
    }
}

}  // namespace

ReceiptBatch::ReceiptBatch(std::vector<Receipt> received, std::vector<Receipt> read)
    : received_(std::move(received)), read_(std::move(read)) {}

Json ReceiptBatch::body() const {
    Json body = Json::array();
    for (const auto& receipt : received_) body.push_back(receipt);
    for (const auto& receipt : read_) body.push_back(receipt);
    return body;
}

void ReceiptBatch::removeSentFrom(std::vector<Receipt>& received, std::vector<Receipt>& read) const {
    removeEach(read_, read);
    removeEach(received_, received);
}

}  // namespace palora
