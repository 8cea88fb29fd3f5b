/*
 * Tests the receipt cycle that initialize() starts on virtual time. postMessageReceipt queues
 * receipts in receiveReceipts or readReceipts. Every ten seconds, if a user is logged in and
 * anything is queued, one JSON array is posted to /messages/receipts: received receipts first,
 * then read ones. Only what a successful post sent is removed from the queues. A failed post keeps
 * everything, and while a post is in flight no other post starts.
 */
#include "integration/SessionServiceTest.hpp"

namespace palora::test {
namespace {

using namespace std::chrono_literals;
using Receipt = KSSDKCore::Receipt;

class ReceiptPosting : public ManualClockSessionTest {
protected:
    /// The body of every receipt post the service received, parsed.
    std::vector<Json> postedBodies() {
        std::vector<Json> bodies;
        // The service stores each body as the raw string it received, so it is parsed here for
        // comparison with `receipt()`.
        for (const auto& record : requestsTo("/messages/receipts"))
            bodies.push_back(Json::parse(record["body"].get<std::string>()));
        return bodies;
    }
    /// Runs the cycle's next turn and waits for its post to end.
    void nextTurn() {
        // Ten virtual seconds fire exactly one turn of the cycle, and the wait below covers the
        // post that turn starts.
        MainQueue::shared().runFor(10s);
        ASSERT_TRUE(waitFor([] { return !core().isPostingReceipts(); }));
    }
    static Json receipt(const std::string& id, const std::string& status) {
        // This is the shape of one entry in a posted body.
        return {{"sender_id", "carol"}, {"dialog_id", "d1"}, {"status", status}, {"id", id}};
    }
    static std::vector<std::string> ids(const std::vector<Receipt>& queue) {
        std::vector<std::string> out;
        for (const auto& r : queue) out.push_back(r.at("id"));
        return out;
    }
};

}  // namespace

TEST_F(ReceiptPosting, OneCycleEveryTenSecondsPostsTheQueuesReceivedFirst) {
    initializeCore();
    // Both calls leave a single pending timer, which is the cycle's.
    initializeCore();  // a second initialize starts no second cycle
    EXPECT_EQ(MainQueue::shared().pendingTimerCount(), 1u);
    core().postMessageReceipt("r1", "d1", "carol", "received");
    // A turn fires here, but with nobody logged in nothing is posted.
    MainQueue::shared().runFor(10s);  // nobody logged in: nothing is sent
    awaitALaterRequest();
    EXPECT_TRUE(requestsTo("/messages/receipts").empty());

    logIn("alice");
    core().postMessageReceipt("r1", "d1", "carol", "received");
    core().postMessageReceipt("x1", "d1", "carol", "read");
    core().postMessageReceipt("r2", "d1", "carol", "received");
    core().postMessageReceipt("r3", "d1", "carol", "received");
    // A read receipt for r2 replaces the queued received receipt for r2, so r2 is posted once, as
    // read.
    core().postMessageReceipt("r2", "d1", "carol", "read");
    // Nine seconds after the last turn, the next one is not yet due.
    MainQueue::shared().runFor(9s);
    awaitALaterRequest();
    EXPECT_TRUE(requestsTo("/messages/receipts").empty());
    nextTurn();
    // Received receipts come first in queue order (r1, r3), then read ones (x1, r2).
    ASSERT_EQ(postedBodies(), std::vector<Json>{Json::array({receipt("r1", "received"), receipt("r3", "received"),
                                                             receipt("x1", "read"), receipt("r2", "read")})});
    // A successful post empties both queues of what it sent.
    EXPECT_TRUE(core().receiveReceipts.empty() && core().readReceipts.empty());
    EXPECT_EQ(service().get("/receipts?app=" + appKey)["r2"][0]["status"], "read");

    // An empty queue leads to no request.
    nextTurn();  // nothing queued: nothing sent
    EXPECT_EQ(postedBodies().size(), 1u);
}

TEST_F(ReceiptPosting, AFailedPostKeepsEveryReceiptForTheNextTurn) {
    initializeCore();
    logIn("alice");
    // The first answer is a JSON error; the second is a 502 in plain text, so the failure path is
    // also tested with a body that is not JSON.
    script("/messages/receipts",
           Json::array({{{"status", 500}, {"json", {{"error", {{"code", 10500}, {"reason", "down"}}}}}},
                        {{"status", 502}, {"body", "bad gateway"}, {"contentType", "text/plain"}}}));
    core().postMessageReceipt("x1", "d1", "carol", "read");
    nextTurn();
    core().postMessageReceipt("r1", "d1", "carol", "received");
    nextTurn();  // an answer that is not JSON
    // After two failed turns, x1 is still queued.
    EXPECT_EQ(ids(core().readReceipts), std::vector<std::string>{"x1"});
    nextTurn();
    EXPECT_TRUE(core().readReceipts.empty() && core().receiveReceipts.empty());
    const auto bodies = postedBodies();
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], Json::array({receipt("x1", "read")}));
    // The second, failed post and the third, successful one carried the same receipts: r1 first as
    // received, then x1 as read.
    EXPECT_EQ(bodies[1], bodies[2]);
    EXPECT_EQ(bodies[2], Json::array({receipt("r1", "received"), receipt("x1", "read")}));
}

// The scripted delay keeps the first post in flight while more receipts and turns arrive.
TEST_F(ReceiptPosting, ASlowPostIsTheOnlyOneAndRemovesOnlyWhatItSent) {
    initializeCore();
    logIn("alice");
    script("/messages/receipts", Json::array({{{"delayMs", 3000}}}));
    core().postMessageReceipt("x1", "d1", "carol", "read");
    core().postMessageReceipt("r1", "d1", "carol", "received");
    core().postReceipts();
    ASSERT_TRUE(core().isPostingReceipts());

    // While it runs: new receipts, a read one replacing a sent received one, more turns.
    core().postMessageReceipt("x2", "d1", "carol", "read");
    core().postMessageReceipt("x3", "d1", "carol", "read");
    core().postMessageReceipt("r1", "d1", "carol", "read");
    // Both this direct call and the two timed turns below find a post already running and start
    // none.
    core().postReceipts();
    MainQueue::shared().runFor(20s);  // two turns of the cycle, on virtual time
    EXPECT_TRUE(core().isPostingReceipts());
    ASSERT_TRUE(waitFor([] { return !core().isPostingReceipts(); }));
    EXPECT_EQ(postedBodies().size(), 1u);
    // Only x1 was sent as read, so it alone left the read queue; x2, x3 and the read r1 arrived
    // after the post began and stay.
    EXPECT_EQ(ids(core().readReceipts), (std::vector<std::string>{"x2", "x3", "r1"}));
    // The received r1 was sent and removed, and the read r1 that replaced it is counted in the
    // read queue.
    EXPECT_TRUE(core().receiveReceipts.empty());

    nextTurn();
    EXPECT_EQ(postedBodies().back(),
              Json::array({receipt("x2", "read"), receipt("x3", "read"), receipt("r1", "read")}));
    EXPECT_TRUE(core().readReceipts.empty());
}

TEST_F(ReceiptPosting, QueuesTheApplicationEmptiedDuringAPostStayEmpty) {
    initializeCore();
    logIn("alice");
    script("/messages/receipts", Json::array({{{"delayMs", 1000}}}));
    core().postMessageReceipt("x1", "d1", "carol", "read");
    core().postMessageReceipt("r1", "d1", "carol", "received");
    core().postReceipts();
    // The application empties the read queue and replaces the received queue while the post is
    // running.
    core().readReceipts.clear();
    core().receiveReceipts = {{{"id", "mine"}}};
    ASSERT_TRUE(waitFor([] { return !core().isPostingReceipts(); }));
    EXPECT_TRUE(core().readReceipts.empty());
    ASSERT_EQ(core().receiveReceipts.size(), 1u);
    // Removing what was sent neither restores the cleared receipts nor touches "mine", which was
    // never sent.
    EXPECT_EQ(core().receiveReceipts[0].at("id"), "mine");
}

}  // namespace palora::test
