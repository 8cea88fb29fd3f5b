/*
 * Routes the facade's REST requests. A path beginning with "/dialogs" is first checked so it
 * cannot be rewritten on the way out, then offered to five processors. Each processor matches its
 * own pattern through KSUtility::processURLString and either calls a KSDialogsManager operation or
 * sends the request unchanged. Every other path goes straight to KSRequest. A dialogs request that
 * no processor takes ends with an invalid-parameters error that names the method and path.
 */
#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "store/DialogReference.hpp"
#include "store/KSDialogsManager.hpp"

#include <map>
#include <string_view>

namespace palora {

namespace {

using Variables = std::map<std::string, std::string>;

// `variables` stays empty unless the callback reports a match. A match with no captured names
// gives an empty map, which is still distinct from "no match". The result is read right after the
// call, so only what the callback set before processURLString returned counts.
std::optional<Variables> match(const std::string& path, const std::string& pattern) {
    std::optional<Variables> variables;
    KSUtility::processURLString(path, pattern, [&](bool matched, std::optional<Variables> found) {
        if (matched) variables = found.value_or(Variables{});
    });
    return variables;
}

// Segments are sent as received, so the path must reach the endpoint it was matched as: a
// query or fragment would end the path early, and a dot segment is collapsed on the way out.
bool isSentAsMatched(std::string_view path) {
    if (path.find_first_of("?#") != std::string_view::npos) return false;
    // Using `<=` also visits the empty segment after a trailing slash. For example, "/dialogs/./x"
    // splits into "", "dialogs", "." and "x", and the "." makes it fail.
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// at() throws if "id" was not captured; every pattern passed here has an :id segment.
DialogReference dialogOf(const Variables& variables) { return DialogReference::fromPathSegment(variables.at("id")); }

// The value of `key` when the parameters are a dictionary holding it as a text.
std::optional<std::string> textParameter(const std::optional<Json>& parameters, const char* key) {
    // For example, {"name": 5} gives none here, so the PUT handler below moves on to
    // "custom_data".
    if (!parameters || !parameters->is_object()) return std::nullopt;
    auto it = parameters->find(key);
    if (it == parameters->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void sendAsIs(const std::string& method, const std::string& path, const std::optional<Json>& parameters,
              const RestCompletion& completion) {
    // With sendJSONBody false, the parameters go as request parameters and no separate body is
    // passed.
    KSRequest::startRequest(method, path, /*sendJSONBody=*/false, parameters, std::nullopt, completion);
}

}  // namespace

void KSSDKCore::startRequest(const std::string& httpMethod, const std::string& path, std::optional<Json> parameters,
                             RestCompletion completion) {
    // This is a plain prefix test, so any path beginning with these characters takes the dialogs
    // route.
    if (path.starts_with("/dialogs")) {
        handleDialogsRequest(path, httpMethod, parameters, completion);
        return;
    }
    sendAsIs(httpMethod, path, parameters, completion);
}

void KSSDKCore::handleDialogsRequest(const std::string& path, const std::string& method,
                                     const std::optional<Json>& parameters, const RestCompletion& completion) {
    // This rejection is posted to the main queue and runs after this call returns. The
    // no-operation error at the end is reported directly, before it returns.
    if (!isSentAsMatched(path)) {
        if (completion)
            MainQueue::shared().post([completion, path] {
                completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams,
                                                                 "A dialogs path cannot hold \"?\", \"#\" or a dot "
                                                                 "segment: " +
                                                                     path));
            });
        return;
    }
    // At most one processor takes a request: patterns differ in segment count or literals.
    bool taken = processDialogEventRequests(path, method, parameters, completion);
    // Each processor call comes before `||`, so every processor is tried even after one has taken
    // the request. Writing `taken ||` first would skip the later ones.
    taken = processDialogsRootRequests(path, method, parameters, completion) || taken;
    taken = processSingleDialogRequest(path, method, parameters, completion) || taken;
    taken = processDialogMuteRequest(path, method, parameters, completion) || taken;
    taken = processDialogMemberChangeRequest(path, method, parameters, completion) || taken;
    if (!taken && completion)
        completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams,
                                                         "No dialogs operation takes " + method + " " + path));
}

bool KSSDKCore::processDialogEventRequests(const std::string& path, const std::string& method,
                                           const std::optional<Json>& parameters, const RestCompletion& completion) {
    if (!match(path, "/dialogs/:id/events")) return false;
    sendAsIs(method, path, parameters, completion);
    return true;
}

bool KSSDKCore::processDialogsRootRequests(const std::string& path, const std::string& method,
                                           const std::optional<Json>& parameters, const RestCompletion& completion) {
    if (!match(path, "/dialogs")) return false;
    auto& dialogs = KSDialogsManager::sharedInstance();
    // On the root path only GET and POST are handled; other methods fall through and get the
    // no-operation error.
    if (method == "GET") {
        dialogs.fetchDialogs(completion);
        return true;
    }
    // A POST whose parameters are missing or not an object is not taken, so the caller gets "No
    // dialogs operation takes POST /dialogs".
    if (method == "POST" && parameters && parameters->is_object()) {
        dialogs.createGroupDialog(*parameters, completion);
        return true;
    }
    return false;
}

bool KSSDKCore::processSingleDialogRequest(const std::string& path, const std::string& method,
                                           const std::optional<Json>& parameters, const RestCompletion& completion) {
    auto variables = match(path, "/dialogs/:id");
    if (!variables) return false;
    auto& dialogs = KSDialogsManager::sharedInstance();
    if (method == "GET") {
        dialogs.fetchDialogInfo(dialogOf(*variables), completion);
        return true;
    }
    // Only GET and PUT are handled on a single dialog.
    if (method != "PUT") return false;
    // When both texts are given, for example {"name":"a","custom_data":"b"}, only the name is
    // updated.
    if (auto name = textParameter(parameters, "name"))
        dialogs.updateDialogName(dialogOf(*variables), *name, completion);
    else if (auto customData = textParameter(parameters, "custom_data"))
        dialogs.updateDialogCustomData(dialogOf(*variables), *customData, completion);
    else if (completion)
        completion(std::nullopt, Error::errorWithPLError(PLError::invalidParams, "Invalid parameters supplied."));
    // A matched PUT always counts as taken, even with unusable parameters. That way the caller
    // gets "Invalid parameters supplied." rather than the no-operation error.
    return true;
}

bool KSSDKCore::processDialogMuteRequest(const std::string& path, const std::string& method,
                                         const std::optional<Json>& parameters, const RestCompletion& completion) {
    (void)parameters;
    if (method != "PUT") return false;
    // The mute pattern is tried first, then unmute; the flag passed on is the one whose pattern
    // matched.
    for (bool mute : {true, false}) {
        if (auto variables = match(path, mute ? "/dialogs/:id/mute" : "/dialogs/:id/unmute")) {
            KSDialogsManager::sharedInstance().muteDialog(dialogOf(*variables), mute, completion);
            return true;
        }
    }
    return false;
}

bool KSSDKCore::processDialogMemberChangeRequest(const std::string& path, const std::string& method,
                                                 const std::optional<Json>& parameters,
                                                 const RestCompletion& completion) {
    // Parameters are passed to add and remove unchecked, including when there are none.
    auto variables = match(path, "/dialogs/:id/members");
    if (!variables) return false;
    auto& dialogs = KSDialogsManager::sharedInstance();
    if (method == "POST") {
        dialogs.addMembersToDialog(dialogOf(*variables), parameters, completion);
        return true;
    }
    if (method == "DELETE") {
        dialogs.removeMembersFromDialog(dialogOf(*variables), parameters, completion);
        return true;
    }
    return false;
}

}  // namespace palora
