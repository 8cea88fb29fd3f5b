// The object store's SQLite file as the library opens and reads it at start-up: whatever the
// file holds, opening either fails with an error value or gives a working store (a foreign or
// broken file is replaced), every row reads, and a refresh can be written and read back.
//
// Input: the file's content.
#include "FuzzCheck.hpp"
#include "platform/objectstore/ObjectStoreDatabase.hpp"
#include "platform/objectstore/ObjectStoreTransaction.hpp"
#include "store/DialogTable.hpp"
#include "store/StoreSchema.hpp"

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

    auto opened = ObjectStoreDatabase::open(file, StoreSchema::current());
    check((opened.database != nullptr) != opened.error.has_value());
    if (!opened.database) return 0;
    auto* db = opened.database.get();
    std::uint64_t serial = 0;

    {
        ObjectStoreTransaction transaction(db, ++serial);
        DialogTable dialogs(transaction);
        if (auto records = dialogs.fetchAll()) {
            for (const auto& record : *records) {
                // What the dialog list hands the application, and the lookup by identifier.
                Json dialog = record.dialog.toJSON();
                auto members = dialog.find("members");
                if (members != dialog.end()) {
                    check(members->is_array());
                    (void)std::find(members->begin(), members->end(), Json("user"));
                }
                if (record.dialog.dialogID) (void)dialogs.fetchOne(*record.dialog.dialogID);
            }
        }
        transaction.finish();
    }

    // A refresh: one dialog written in a transaction, then read back as written (the last row:
    // the file may hold others of the same identifier).
    KSDialog written;
    written.dialogID = "fuzz-dialog";
    written.title = "title";
    written.type = "g";
    written.members = Json::array({"user", "other"});
    written.muted = false;
    {
        ObjectStoreTransaction transaction(db, ++serial);
        DialogTable dialogs(transaction);
        auto record = dialogs.create();
        record.dialog = written;
        dialogs.save(record);
        transaction.commit({});
        if (!transaction.finish().result) return 0;
    }
    ObjectStoreTransaction transaction(db, ++serial);
    auto records = DialogTable(transaction).fetchAll();
    if (records) check(!records->empty() && records->back().dialog == written);
    transaction.finish();
    return 0;
}
