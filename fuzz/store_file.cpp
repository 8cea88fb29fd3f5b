// The object store's SQLite file as the library opens and reads it at start-up: whatever the
// file holds, opening either fails with an error value or gives a working store (a foreign or
// broken file is replaced), every row reads, and a refresh can be written and read back.
//
// Input: the file's content.
#include "FuzzCheck.hpp"
#include "platform/objectstore/ObjectStoreDatabase.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace palora;

namespace {

const std::filesystem::path& directory() {
    static const std::filesystem::path dir = scratchDirectory("store");
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& dir = directory();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir, ec);
    const auto file = dir / "PaloraCore.sqlite";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    auto opened = ObjectStoreDatabase::open(file);
    check((opened.database != nullptr) != opened.error.has_value());
    if (!opened.database) return 0;
    auto& db = *opened.database;

    std::vector<ObjectStoreDatabase::Row> rows;
    if (db.fetchAll(rows)) {
        for (const auto& row : rows) {
            // What the dialog list hands the application, and the lookup by identifier.
            Json dialog = row.dialog.toJSON();
            auto members = dialog.find("members");
            if (members != dialog.end()) {
                check(members->is_array());
                (void)std::find(members->begin(), members->end(), Json("user"));
            }
            std::optional<ObjectStoreDatabase::Row> found;
            if (row.dialog.dialogID) (void)db.fetchOne(*row.dialog.dialogID, found);
        }
    }

    // A refresh: one dialog written in a transaction, then read back as written.
    if (!db.begin()) return 0;
    ObjectStoreDatabase::Row row;
    row.dialog.dialogID = "fuzz-dialog";
    row.dialog.title = "title";
    row.dialog.type = "g";
    row.dialog.members = Json::array({"user", "other"});
    row.dialog.muted = false;
    if (!db.insert(row.dialog, row.row) || !db.commit()) {
        db.rollback();
        return 0;
    }
    std::optional<ObjectStoreDatabase::Row> found;
    if (db.fetchOne("fuzz-dialog", found) && found && found->row == row.row) check(found->dialog == row.dialog);
    return 0;
}
