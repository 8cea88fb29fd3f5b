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
/// (temporary file, flush, rename), mode 0600 in a 0700 directory. A file that cannot be read
/// or parsed is moved aside (".corrupt-<time>") and the storage starts empty.
///
/// Thread safety: every member may be called from any thread.
class UserDefaults {
public:
    /// The storage in the configured data directory ("UserDefaults.json").
    static UserDefaults& standard();

    explicit UserDefaults(std::filesystem::path file);

    std::optional<Json> object(const std::string& key);
    /// The value when it is a text; none for a missing or non-text value.
    std::optional<std::string> string(const std::string& key);
    /// Stores `value`; none removes the entry.
    void set(const std::string& key, std::optional<Json> value);
    void remove(const std::string& key);
    /// Writes the map to disk; false when the file could not be written.
    bool synchronize();

    const std::filesystem::path& path() const { return file_; }

private:
    void loadLocked();

    std::mutex mutex_;
    std::filesystem::path file_;
    std::map<std::string, Json> values_;
    bool loaded_ = false;
    bool dirty_ = false;
};

}  // namespace palora
