// P4a (a refresh of the dialog list into the store) and P4b (the list read back), against
// raw SQLite with prepared statements on a file of the same layout.

#include "Benchmarks.hpp"
#include "RawHttp.hpp"
#include "store/KSDialogsManager.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>

#include <sqlite3.h>

#include <filesystem>

namespace palora::bench {

namespace {

using Clock = std::chrono::steady_clock;

/// The baseline's store: the library's table layout, journal and sync settings.
class RawDialogStore {
public:
    // Removing the file first lets CREATE TABLE and CREATE INDEX, which have no IF NOT EXISTS,
    // succeed again on a later run.
    explicit RawDialogStore(const std::filesystem::path& file) {
        std::filesystem::remove(file);
        sqlite3_open(file.c_str(), &db_);
        sqlite3_exec(db_,
                     "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE KSDialog (pk INTEGER PRIMARY KEY, dialogID TEXT, title TEXT, type TEXT,"
                     " customData TEXT, members TEXT, muted INTEGER, ownerID TEXT);"
                     "CREATE INDEX KSDialog_dialogID ON KSDialog (dialogID);",
                     nullptr, nullptr, nullptr);
    }
    // The object owns the connection and closes it once here. Copying is deleted so that no second
    // object can close the same connection.
    ~RawDialogStore() { sqlite3_close(db_); }
    RawDialogStore(const RawDialogStore&) = delete;
    RawDialogStore& operator=(const RawDialogStore&) = delete;

    // Empties the table but keeps the file, the schema and the index.
    void clear() { sqlite3_exec(db_, "DELETE FROM KSDialog", nullptr, nullptr, nullptr); }

    /// Find-then-insert (or update) of every dialog in one transaction.
    bool store(const Json& list) {
        // The statements are prepared on every call, so preparing them is part of each timed
        // baseline refresh.
        sqlite3_stmt *find = nullptr, *insert = nullptr, *update = nullptr;
        sqlite3_prepare_v2(db_, "SELECT pk FROM KSDialog WHERE dialogID = ?1", -1, &find, nullptr);
        sqlite3_prepare_v2(db_,
                           "INSERT INTO KSDialog (dialogID, title, type, customData, members, muted) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                           -1, &insert, nullptr);
        sqlite3_prepare_v2(db_,
                           "UPDATE KSDialog SET title = ?2, type = ?3, customData = ?4, members = ?5, muted = ?6 "
                           "WHERE pk = ?1",
                           -1, &update, nullptr);
        // One transaction wraps every row. Without it, SQLite would commit each insert or update
        // separately.
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        for (const auto& dialog : list) {
            const auto& id = dialog["id"].get_ref<const std::string&>();
            // SQLITE_STATIC is enough here: id refers into list, which outlives the step that
            // reads the binding.
            sqlite3_bind_text(find, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
            // A row that is found means the dialog is already stored, and its pk selects the
            // UPDATE; otherwise the INSERT runs. find is reset at once so it can be bound again
            // for the next dialog.
            const bool found = sqlite3_step(find) == SQLITE_ROW;
            const sqlite3_int64 pk = found ? sqlite3_column_int64(find, 0) : 0;
            sqlite3_reset(find);
            // Only parameter 1 differs between the two statements: the pk for UPDATE, the dialogID
            // for INSERT. Parameters 2 to 6 have the same meaning in both.
            sqlite3_stmt* statement = found ? update : insert;
            if (found)
                sqlite3_bind_int64(statement, 1, pk);
            else
                sqlite3_bind_text(statement, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
            const auto& name = dialog["name"].get_ref<const std::string&>();
            sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
            // Every dialog gets the same type, "g".
            sqlite3_bind_text(statement, 3, "g", 1, SQLITE_STATIC);
            auto custom = dialog.find("custom_data");
            // Custom data is stored only when it is a string, and SQLite copies it. Any other
            // value stores NULL, so list later leaves the custom data keys out.
            if (custom != dialog.end() && custom->is_string())
                sqlite3_bind_text(statement, 4, custom->get_ref<const std::string&>().c_str(), -1, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(statement, 4);
            const std::string members = dialog["members"].dump();
            // SQLITE_TRANSIENT copies the text, because members is destroyed at the end of the
            // iteration while its binding stays in place until it is rebound.
            sqlite3_bind_text(statement, 5, members.data(), static_cast<int>(members.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(statement, 6, dialog.value("muted", false) ? 1 : 0);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
        // Only the COMMIT result is returned. The three statements are finalized in either case.
        const bool committed = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        for (auto* statement : {find, insert, update}) sqlite3_finalize(statement);
        return committed;
    }

    /// Every dialog of which `userID` is a member, as the dictionaries the library hands out.
    Json list(const std::string& userID) {
        // Reads every row and filters on membership in C++, because members is stored as JSON
        // text. For example, a row whose members are ["bench-b","bench-a"] is kept for "bench-a".
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db_, "SELECT dialogID, title, type, customData, members, muted FROM KSDialog", -1, &select,
                           nullptr);
        Json out = Json::array();
        while (sqlite3_step(select) == SQLITE_ROW) {
            // A NULL column becomes an empty string. sqlite3_column_bytes is called after
            // sqlite3_column_text, so it gives the length of that text.
            auto text = [&](int column) {
                auto* value = reinterpret_cast<const char*>(sqlite3_column_text(select, column));
                return value ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(select, column)))
                             : std::string();
            };
            // Parsing without exceptions turns malformed text into a value that is not an array,
            // so such a row is skipped instead of throwing.
            Json members = Json::parse(text(4), nullptr, false);
            if (!members.is_array() || std::find(members.begin(), members.end(), userID) == members.end()) continue;
            Json dialog = {{"id", text(0)},
                           {"name", text(1)},
                           {"type", text(2)},
                           {"members", std::move(members)},
                           {"muted", sqlite3_column_int(select, 5) != 0}};
            // Both spellings of the custom data key are filled, and only when the column is not
            // NULL.
            if (sqlite3_column_type(select, 3) != SQLITE_NULL) {
                dialog["custom_data"] = text(3);
                dialog["customData"] = text(3);
            }
            out.push_back(std::move(dialog));
        }
        sqlite3_finalize(select);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// A missing or non-array result counts as 0, so check reports it as a shortfall.
std::size_t sizeOf(const std::optional<Json>& list) { return list && list->is_array() ? list->size() : 0; }

}  // namespace

// Seeds n dialogs whose members are both bench users. Each round then times the library's remote
// refresh and local list against a raw HTTPS GET followed by the raw store. n is 10000 in full
// mode and 300 in short mode.
void dialogStore(BenchContext& context, BenchReport& report) {
    const int n = context.count(10000, 300);
    context.service().post("/seed/dialogs",
                           {{"app", context.appKey}, {"members", {"bench-b", "bench-a"}}, {"count", n}});
    auto& manager = KSDialogsManager::sharedInstance();
    auto& core = KSSDKCore::sharedInstance();
    RawHttp http(core.configuration.caBundle);
    // The raw GET sends the library's own headers, minus Content-Encoding, to the same dialogs
    // URL, so both sides fetch the same list.
    auto headers = KSRequest::paloraHeader();
    headers.erase("Content-Encoding");
    const std::string url = KSRequest::baseServerURL() + KSRequest::apiVersion + "/dialogs";
    RawDialogStore raw(core.configuration.dataDirectory / "bench-raw-dialogs.sqlite");

    // Both relative rows allow at most 1.5 times the baseline median. The absolute row allows a
    // library median of at most 50 ms.
    BenchRow refresh{"P4a refresh " + std::to_string(n), "ms", 1.5};
    BenchRow local{"P4b local list " + std::to_string(n), "ms", 1.5};
    BenchRow localAbsolute{"P4b local list", "ms", 50, true};
    std::string failure;
    // Only the first wrong count is kept. Any failure ends the rounds and marks all three rows as
    // failed. For example, with n=300, a refresh that returns 299 dialogs records "the library's
    // refresh held 299 of 300".
    auto check = [&](std::size_t got, const char* what) {
        if (got != static_cast<std::size_t>(n) && failure.empty())
            failure = std::string(what) + " held " + std::to_string(got) + " of " + std::to_string(n);
    };
    for (int round = 0; round < context.options.rounds && failure.empty(); ++round) {
        for (int side = 0; side < 2; ++side) {
            // Side 0 is the library in even rounds and the raw baseline in odd rounds. So round 0
            // runs library then raw, round 1 runs raw then library, and each side goes first half
            // the time.
            if ((side == 0) == (round % 2 == 0)) {
                bool cleared = false;
                // The library's store is emptied before timing, so each refresh inserts all n
                // dialogs instead of updating ones already stored.
                manager.clearDialogs([&](std::optional<bool>) { cleared = true; });
                BenchContext::waitFor([&] { return cleared; });
                std::optional<Json> fetched;
                bool done = false;
                // Timing runs from the call until its completion runs on the main queue.
                auto start = Clock::now();
                manager.fetchRemoteDialogs([&](std::optional<Json> list, OptionalError error) {
                    if (error && failure.empty()) failure = "refresh: " + error->localizedDescription();
                    fetched = std::move(list);
                    done = true;
                });
                BenchContext::waitFor([&] { return done; });
                refresh.library.push_back(BenchContext::seconds(Clock::now() - start) * 1000);
                check(sizeOf(fetched), "the library's refresh");

                std::optional<Json> listed;
                done = false;
                start = Clock::now();
                // Runs right after the refresh, so it reads back the dialogs that were just
                // stored.
                manager.fetchLocalDialogs([&](std::optional<Json> list, OptionalError) {
                    listed = std::move(list);
                    done = true;
                });
                BenchContext::waitFor([&] { return done; });
                local.library.push_back(BenchContext::seconds(Clock::now() - start) * 1000);
                check(sizeOf(listed), "the library's local list");
            } else {
                raw.clear();
                auto start = Clock::now();
                // The raw timing covers the request, the parse and the store. A reply that is not
                // an array becomes an empty list, which then fails the count check.
                auto response = http.perform("GET", url, headers);
                Json list = Json::parse(response.body, nullptr, false);
                if (!list.is_array()) list = Json::array();
                if (!raw.store(list) && failure.empty()) failure = "the raw store did not commit";
                refresh.baseline.push_back(BenchContext::seconds(Clock::now() - start) * 1000);
                check(list.size(), "the raw refresh");

                start = Clock::now();
                // Filtered for bench-a, the user startSession keeps logged in.
                Json listed = raw.list("bench-a");
                local.baseline.push_back(BenchContext::seconds(Clock::now() - start) * 1000);
                check(listed.size(), "the raw local list");
            }
        }
    }
    // The absolute row reuses the library's local-list samples. Having no baseline, it is judged
    // on its median alone.
    localAbsolute.library = local.library;
    refresh.note =
        "from the request until the completion runs (library) / fetch, parse, find-then-insert, commit "
        "(raw); the store is emptied before each round";
    for (auto* row : {&refresh, &local, &localAbsolute}) {
        // A failure marks every row, so the partial samples are not printed as figures.
        if (!failure.empty()) row->failure = failure;
        report.add(std::move(*row));
    }
}

}  // namespace palora::bench
