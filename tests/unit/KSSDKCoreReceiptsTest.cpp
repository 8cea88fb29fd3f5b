/*
 * Tests how KSSDKCore::postMessageReceipt queues "received" and "read" receipts, and how
 * ReceiptBatch builds a post body from both queues. The batch then removes from the live queues
 * only the receipts it carried. A receipt is a text map with sender_id, dialog_id, status and id.
 */
#include <PaloraCore/KSSDKCore.hpp>

#include "messaging/ReceiptBatch.hpp"

#include <gtest/gtest.h>

using namespace palora;

namespace {

using Receipt = KSSDKCore::Receipt;

// The sender is always "alice" and the dialog defaults to "d1", so two receipts differ only where
// a test sets them apart.
Receipt receipt(const std::string& id, const std::string& status, const std::string& dialog = "d1") {
    return {{"sender_id", "alice"}, {"dialog_id", dialog}, {"status", status}, {"id", id}};
}

// A report: message ID and status.
struct Report {
    const char* id;
    const char* status;
};

struct QueueCase {
    const char* name;
    std::vector<Report> reports;
    std::vector<std::string> received;  // the "id"s queued, in order
    std::vector<std::string> read;
};

// "?" stands for a queued receipt that has no "id".
std::vector<std::string> ids(const std::vector<Receipt>& queue) {
    std::vector<std::string> out;
    for (const auto& r : queue) out.push_back(r.count("id") ? r.at("id") : "?");
    return out;
}

class ReceiptQueueing : public testing::TestWithParam<QueueCase> {};

}  // namespace

TEST_P(ReceiptQueueing, FollowsTheQueueingRules) {
    // Each case uses a fresh core rather than the shared instance, so both queues start empty.
    KSSDKCore core;
    for (const auto& report : GetParam().reports) core.postMessageReceipt(report.id, "d1", "alice", report.status);
    EXPECT_EQ(ids(core.receiveReceipts), GetParam().received);
    EXPECT_EQ(ids(core.readReceipts), GetParam().read);
}

// A repeated "received" or "read" for the same ID queues once. A "read" removes the pending
// "received" for that ID, but a later "received" is queued again. Statuses must be exactly
// "received" or "read", and IDs are compared case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiptQueueing,
    testing::Values(
        QueueCase{
            "ReceivedTwiceQueuesOnce", {{"m1", "received"}, {"m2", "received"}, {"m1", "received"}}, {"m1", "m2"}, {}},
        QueueCase{
            "ReadReplacesThePendingReceived", {{"m1", "received"}, {"m2", "received"}, {"m1", "read"}}, {"m2"}, {"m1"}},
        QueueCase{"ReadTwiceQueuesOnce", {{"m1", "read"}, {"m1", "read"}}, {}, {"m1"}},
        QueueCase{"ReceivedAfterReadIsStillQueued", {{"m1", "read"}, {"m1", "received"}}, {"m1"}, {"m1"}},
        QueueCase{"OtherStatusesAreIgnored", {{"m1", "Read"}, {"m2", "RECEIVED"}, {"m3", "seen"}, {"m4", ""}}, {}, {}},
        QueueCase{"IdentifiersAreCaseSensitive", {{"m1", "received"}, {"M1", "read"}}, {"m1"}, {"M1"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(KSSDKCoreReceipts, AQueuedReceiptHoldsTheFourTexts) {
    KSSDKCore core;
    core.postMessageReceipt("temp-1", "dialog-9", "sender-3", "read");
    ASSERT_EQ(core.readReceipts.size(), 1u);
    EXPECT_EQ(core.readReceipts[0],
              (Receipt{{"sender_id", "sender-3"}, {"dialog_id", "dialog-9"}, {"status", "read"}, {"id", "temp-1"}}));
}

TEST(KSSDKCoreReceipts, ReceiptsTheApplicationQueuedWithoutAnIDMatchNothing) {
    KSSDKCore core;
    // Entries without an "id" never equal "m1", so they are neither deduplicated nor removed. Each
    // queue ends with that entry plus m1.
    core.receiveReceipts.push_back({{"status", "received"}});
    core.readReceipts.push_back({});
    core.postMessageReceipt("m1", "d1", "alice", "read");
    core.postMessageReceipt("m1", "d1", "alice", "received");
    EXPECT_EQ(core.receiveReceipts.size(), 2u);
    EXPECT_EQ(core.readReceipts.size(), 2u);
}

TEST(ReceiptBatch, BodyCarriesTheReceivedReceiptsFirstEachInQueueOrder) {
    // The body lists the received receipts before the read ones, each in its queue's order. A
    // batch with both lists empty reports empty.
    ReceiptBatch batch({receipt("r1", "received"), receipt("r2", "received")},
                       {receipt("x1", "read"), receipt("x2", "read")});
    EXPECT_EQ(batch.body(), Json::array({receipt("r1", "received"), receipt("r2", "received"), receipt("x1", "read"),
                                         receipt("x2", "read")}));
    EXPECT_FALSE(batch.empty());
    EXPECT_TRUE(ReceiptBatch({}, {}).empty());
}

TEST(ReceiptBatch, RemovesExactlyWhatItCarried) {
    const ReceiptBatch batch({receipt("r1", "received")}, {receipt("x1", "read"), receipt("x2", "read")});

    // Queued meanwhile: one in front of the sent ones (the application rebuilt the list), one
    // behind, and a receipt equal in ID but not in content.
    std::vector<Receipt> received{receipt("r0", "received"), receipt("r1", "received"), receipt("r2", "received")};
    std::vector<Receipt> read{receipt("x0", "read"), receipt("x1", "read"), receipt("x2", "read", "other dialog"),
                              receipt("x2", "read"), receipt("x3", "read")};
    // Only receipts equal to a carried one in all four texts are removed, and the rest keep their
    // order. The copy of x2 for another dialog stays, as do r0, r2, x0 and x3.
    batch.removeSentFrom(received, read);
    EXPECT_EQ(ids(received), (std::vector<std::string>{"r0", "r2"}));
    EXPECT_EQ(read, (std::vector<Receipt>{receipt("x0", "read"), receipt("x2", "read", "other dialog"),
                                          receipt("x3", "read")}));

    // Emptied by the application while the post ran: stays empty.
    std::vector<Receipt> none;
    std::vector<Receipt> alsoNone;
    // Removing from queues that are already empty leaves them empty.
    batch.removeSentFrom(none, alsoNone);
    EXPECT_TRUE(none.empty() && alsoNone.empty());
}
