/*
 * Stores a key-to-JSON dictionary in one file, loaded lazily under a mutex on first access and
 * written back by synchronize() through a per-process temporary file renamed over the target.
 * Loading deletes temporaries left by writers that are no longer running, and moves an unreadable
 * or non-object file aside instead of overwriting it. dirty_ and onDevice_ let synchronize() skip
 * writes that would change nothing.
 */
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include "platform/runtime/DataDirectory.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace palora {

namespace {

// Loops because write() may store fewer bytes than asked; EINTR retries, any other error fails the
// whole write.
bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

const std::string kTemporaryMarker = ".tmp.";

// True unless the process is known to be gone (it may belong to another user: EPERM).
bool isRunning(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

// The writer's PID of "<file name>.tmp.<PID>"; none for any other name.
std::optional<pid_t> temporaryWriter(const std::string& name, const std::string& fileName) {
    const std::string prefix = fileName + kTemporaryMarker;
    // Rejects names with no digits after the marker or more than nine, so the decimal value fits
    // pid_t: 999,999,999 is the largest accepted.
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() - prefix.size() > 9)
        return std::nullopt;
    pid_t pid = 0;
    for (char c : std::string_view(name).substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

// fsyncs the directory so a rename inside it survives a crash; a directory that cannot be opened
// is skipped silently.
void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // The path is fixed at the first call; moveTo() is the only way to change it afterwards.
    static UserDefaults defaults(DataDirectory::current() / fileName);
    return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

bool UserDefaults::moveTo(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    // The same path keeps loaded values and unsaved changes; any other path discards them, unsaved
    // ones included, and the next access loads the new file.
    if (file == file_) return false;
    file_ = std::move(file);
    values_.clear();
    loaded_ = false;
    dirty_ = false;
    return true;
}

std::filesystem::path UserDefaults::path() {
    std::lock_guard lock(mutex_);
    return file_;
}

// A writer killed inside synchronize() leaves its temporary file; nobody else would ever
// remove it. A running writer's file is left alone: it is about to be renamed.
void UserDefaults::removeStaleTemporariesLocked() {
    std::error_code ec;
    const auto dir = file_.parent_path().empty() ? std::filesystem::path(".") : file_.parent_path();
    const std::string ownName = file_.filename().string();
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        auto writer = temporaryWriter(name, ownName);
        if (!writer || isRunning(*writer)) continue;
        std::error_code removeError;
        if (std::filesystem::remove(it->path(), removeError))
            KSUtility::loggingPrint([&] { return "UserDefaults: removed " + name + ", left by a writer that ended"; });
    }
}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    // Marked loaded before reading, so a missing or bad file still counts as loaded and is not
    // retried on every access.
    loaded_ = true;
    removeStaleTemporariesLocked();
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;

    std::ifstream in(file_, std::ios::binary);
    std::string problem;
    if (!in) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
    } else {
        std::ostringstream text;
        text << in.rdbuf();
        Json parsed = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object()) {
            // values_ is still empty here, since every reader and writer calls loadLocked() before
            // touching it.
            for (auto& [key, value] : parsed.items()) values_[key] = value;
            return;
        }
        problem = parsed.is_discarded() ? "is not valid JSON" : "does not hold a dictionary";
    }
    // Keep the bad file for inspection and start empty; nothing is overwritten.
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A name no file holds yet: a second bad file in the same millisecond replaces no other.
    const std::string stem = file_.string() + ".corrupt-" + std::to_string(millis);
    std::filesystem::path aside = stem;
    // Example: if "<stem>" exists, tries "<stem>-2", then "<stem>-3", until a name is free.
    for (int n = 2; std::filesystem::exists(aside, ec); ++n) aside = stem + "-" + std::to_string(n);
    // If the rename fails the bad file stays; as loaded_ is set it is not read again, and a later
    // successful synchronize() renames over it.
    std::filesystem::rename(file_, aside, ec);
    KSUtility::loggingPrint([&] {
        return "UserDefaults: " + file_.string() + " " + problem + "; " +
               (ec ? "left in place (" + ec.message() + ")" : "moved to " + aside.string()) + ", starting empty";
    });
}

std::optional<Json> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    loadLocked();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) {
    auto value = object(key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

void UserDefaults::set(const std::string& key, std::optional<Json> value) {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (value) {
        values_[key] = std::move(*value);
    } else {
        values_.erase(key);
    }
    // Marks dirty even when the value was unchanged or the key absent, so the next synchronize()
    // writes.
    dirty_ = true;
}

void UserDefaults::remove(const std::string& key) { set(key, std::nullopt); }

bool UserDefaults::synchronize(Durability durability) {
    std::lock_guard lock(mutex_);
    loadLocked();
    // Skips the write only when nothing changed and either the last write already reached the
    // device or only process durability is asked; a clean store is still rewritten with fsync when
    // device durability follows a process-level write.
    if (!dirty_ && (onDevice_ || durability == Durability::process)) return true;

    const auto dir = file_.parent_path().empty() ? std::filesystem::path(".") : file_.parent_path();
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) return false;
        ::chmod(dir.c_str(), 0700);
    }

    Json document = Json::object();
    for (const auto& [key, value] : values_) document[key] = value;
    const std::string text = document.dump(-1, ' ', false, Json::error_handler_t::replace);

    auto temporary = file_;
    // The PID suffix gives each process its own temporary, the name removeStaleTemporariesLocked()
    // later recognises.
    temporary += kTemporaryMarker + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // With process durability the fsync is skipped: the data reaches the kernel but may be lost on
    // power failure.
    bool ok = writeAll(fd, text) && (durability == Durability::process || ::fsync(fd) == 0);
    // close() runs even after a failed write, so the descriptor is not left open; its error also
    // fails the save.
    ok = (::close(fd) == 0) && ok;
    // rename replaces file_ atomically, so readers see the old or the new content, never a partial
    // file.
    if (ok) ok = ::rename(temporary.c_str(), file_.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    if (durability == Durability::device) syncDirectory(dir);
    dirty_ = false;
    onDevice_ = durability == Durability::device;
    return true;
}

}  // namespace palora
