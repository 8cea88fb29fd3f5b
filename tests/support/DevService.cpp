/*
 * Reads the service's state file once into a process-wide instance, sends control calls to it with
 * libcurl on the calling thread, and gives each ServiceTest an application of its own. SetUp
 * registers that application through the control interface and points the shared library core at
 * the service's URLs and CA. awaitALaterRequest scripts an answer for a fresh path, then sends
 * through the library itself, so it covers both the control side and the library's transport.
 */
#include "support/DevService.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/MainQueue.hpp>

#include <curl/curl.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace palora::test {

namespace {
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Each character comes from std::random_device; the modulo by 36 matches the alphabet's 26 letters
// and 10 digits.
std::string randomText(std::size_t length) {
    static const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += alphabet[device() % 36];
    return text;
}
}  // namespace

DevService& DevService::instance() {
    // Built on first use; if the constructor throws, the next call tries again, as a
    // function-local static does.
    static DevService service;
    return service;
}

DevService::DevService() {
    const char* file = std::getenv("PALORA_DEVSERVICE_STATE");
    if (!file) throw std::runtime_error("PALORA_DEVSERVICE_STATE is not set");
    std::ifstream in(file);
    if (!in) throw std::runtime_error(std::string("no devservice state file at ") + file);
    std::stringstream text;
    text << in.rdbuf();
    // This parse is given no error-handling flags, unlike the response parse in call, so a state
    // file that is not JSON fails here.
    state_ = Json::parse(text.str());
}

Json DevService::call(const std::string& method, const std::string& controlPath, const std::string* body) {
    CURL* curl = curl_easy_init();
    // The control URL from the state file plus the caller's path, for example controlURL +
    // "/apps".
    std::string url = state_.value("controlURL", "") + controlPath;
    std::string response;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Every control call verifies the service against the test CA named in the state file.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    if (method == "POST") {
        // The size goes in before COPYPOSTFIELDS so the copy takes that many bytes; the copy lets
        // the body string go away before perform. POST needs a non-null body, and get passes
        // nullptr only with GET.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->c_str());
    }
    CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Only transport failures throw; an HTTP error status still returns whatever body came back.
    if (result != CURLE_OK)
        throw std::runtime_error("control call " + controlPath + " failed: " + curl_easy_strerror(result));
    return Json::parse(response, nullptr, false);
}

std::pair<long, std::string> DevService::fetch(const std::string& url) {
    CURL* curl = curl_easy_init();
    std::string body;
    long status = 0;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // The status stays 0 when the transfer failed, which is how callers tell that case apart.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return {status, std::move(body)};
}

Json DevService::get(const std::string& controlPath) { return call("GET", controlPath, nullptr); }

Json DevService::post(const std::string& controlPath, const Json& body) {
    std::string text = body.dump();
    return call("POST", controlPath, &text);
}

Json DevService::requests(const std::string& app, const std::string& path) {
    std::string query = "/requests?app=" + app;
    // The path goes into the query as given, without encoding.
    if (!path.empty()) query += "&path=" + path;
    return get(query);
}

void DevService::script(const std::string& app, const std::string& path, const Json& responses,
                        const std::string& method) {
    Json body = {{"app", app}, {"path", path}, {"responses", responses}};
    if (!method.empty()) body["method"] = method;
    post("/script", body);
}

void ServiceTest::SetUp() {
    auto& service = DevService::instance();
    // The pid and eight random characters keep keys apart between test processes sharing one
    // service and between tests in one process.
    appKey = "app-" + std::to_string(::getpid()) + "-" + randomText(8);
    appSecret = "secret-" + randomText(24);
    service.post("/apps", {{"key", appKey}, {"secret", appSecret}});
    auto& core = KSSDKCore::sharedInstance();
    core.configuration.baseURLOverride = service.baseURL();
    core.configuration.chatURLOverride = service.chatURL();
    core.configuration.logCollectorURL = service.logURL();
    core.configuration.caBundle = service.caFile();
    core.applicationKey = appKey;
    core.applicationSecret = appSecret;
}

bool ServiceTest::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return MainQueue::shared().runUntil(done, timeout);
}

void ServiceTest::awaitALaterRequest() {
    // Answered before any check of credentials, as a success: it leaves no failure behind.
    const std::string path = "/users/later-" + randomText(8);
    // The script and the count below use the /api/v3 prefix, while the library is handed the path
    // without it.
    service().script(appKey, "/api/v3" + path, Json::array({{{"status", 200}, {"json", {{"later", true}}}}}));
    // Shared so the completion can still write it if it runs after the wait below has given up.
    auto answered = std::make_shared<bool>(false);
    KSRequest::startRequest("GET", path, false, std::nullopt, std::nullopt,
                            [answered](std::optional<Json>, OptionalError error) {
                                EXPECT_FALSE(error) << error->localizedDescription();
                                *answered = true;
                            });
    ASSERT_TRUE(waitFor([&] { return *answered; }, std::chrono::seconds(30))) << "the later request got no answer";
    // Exactly one record: the service got the request once.
    ASSERT_EQ(service().requests(appKey, "/api/v3" + path).size(), 1u) << "the later request did not reach the service";
}

}  // namespace palora::test
