#pragma once

#include <PaloraCore/Json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace palora {

/// The persistent key-value storage: a text-keyed map of JSON values kept in one file of the
/// data directory. Reads see earlier writes at once; synchronize() writes the file atomically
/// (temporary file "<file>.tmp.<writer's PID>", flush, rename), mode 0600 in a 0700
/// directory. A file that cannot be read or parsed is moved aside (".corrupt-<time>") and the
/// storage starts empty. Opening the storage (its first read or write) removes the temporary
/// files that writers no longer running left behind.
///
/// Thread safety: every member may be called from any thread.
class UserDefaults {
public:
    static constexpr const char* fileName = "UserDefaults.json";

    /// The storage in the data directory ("UserDefaults.json"): the one configured when it
    /// is first used, and from KSSDKCore::initialize() on the one configured then.
    static UserDefaults& standard();

    explicit UserDefaults(std::filesystem::path file);

    /// The value stored under `key`, or none.
    std::optional<Json> object(const std::string& key);
    /// The value when it is a text; none for a missing or non-text value.
    std::optional<std::string> string(const std::string& key);
    /// Stores `value`; none removes the entry.
    void set(const std::string& key, std::optional<Json> value);
    void remove(const std::string& key);
    /// How far synchronize() waits: until the storage device holds the file (it survives a
    /// crash of the system), or until the system does (it survives the process's end, and
    /// costs no flush to the device).
    enum class Durability { device, process };
    /// Writes the map to disk, synchronously; false when the file could not be written.
    bool synchronize(Durability durability = Durability::device);

    /// Makes this storage use `file` from now on; values read or written before stay with the
    /// old file. False when it already used `file`.
    bool moveTo(std::filesystem::path file);

    /// The file this storage uses.
    std::filesystem::path path();

private:
    void loadLocked();
    void removeStaleTemporariesLocked();

    std::mutex mutex_;
    std::filesystem::path file_;
    std::map<std::string, Json> values_;
    bool loaded_ = false;
    bool dirty_ = false;
    bool onDevice_ = true;  // the last write was flushed to the device
};

}  // namespace palora
