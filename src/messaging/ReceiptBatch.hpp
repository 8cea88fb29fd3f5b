#pragma once

#include <PaloraCore/Json.hpp>

#include <map>
#include <string>
#include <vector>

namespace palora {

/// The receipts one post carries: every queued "received" receipt, then every queued "read"
/// one, each in queue order, copied when the post starts.
class ReceiptBatch {
public:
    using Receipt = std::map<std::string, std::string>;

    ReceiptBatch(std::vector<Receipt> received, std::vector<Receipt> read);

    bool empty() const { return received_.empty() && read_.empty(); }
    /// The post's body: a JSON array of the receipts, the received ones first.
    Json body() const;
    /// Removes from each queue, for every receipt of the batch, the first equal receipt:
    /// receipts queued while the post ran stay, and a queue emptied meanwhile stays empty.
    void removeSentFrom(std::vector<Receipt>& received, std::vector<Receipt>& read) const;

private:
    std::vector<Receipt> received_;
    std::vector<Receipt> read_;
};

}  // namespace palora
