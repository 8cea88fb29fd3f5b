#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/UserDefaults.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace palora {

namespace {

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

void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(KSSDKCore::sharedInstance().configuration.dataDirectory / "UserDefaults.json");
    return defaults;
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

void UserDefaults::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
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
            for (auto& [key, value] : parsed.items()) values_[key] = value;
            return;
        }
        problem = parsed.is_discarded() ? "is not valid JSON" : "does not hold a dictionary";
    }
    // Keep the bad file for inspection and start empty; nothing is overwritten.
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    auto aside = file_;
    aside += ".corrupt-" + std::to_string(millis);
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
    dirty_ = true;
}

void UserDefaults::remove(const std::string& key) { set(key, std::nullopt); }

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    loadLocked();
    if (!dirty_) return true;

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
    temporary += ".tmp." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temporary.c_str(), file_.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncDirectory(dir);
    dirty_ = false;
    return true;
}

}  // namespace palora
