#pragma once

#include <PaloraCore/Completions.hpp>
#include <PaloraCore/Json.hpp>

#include "store/DialogReference.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace palora {

class ObjectStoreTransaction;

/// Keeps the local dialog cache in step with the service: reads the user's dialog list and
/// single dialogs, and changes dialogs on the service, applying each accepted change to the
/// cached record in one transaction of the store.
///
/// Threads: call every operation on the main queue. Each completion is called exactly once,
/// on the main queue: the store's thread hands its results over as values. Refusals of bad
/// arguments complete before the operation returns.
///
/// Errors: a transport error is passed on with the service's response. When the store is not
/// open (KSSDKCore::initialize() not called), the store work is skipped and the completion
/// gets sdkNotInitialized, with the service's response where there was one. A response that
/// lacks what the operation needs gives serverError with that response. An answer that
/// arrives after its user logged out changes nothing (no record, no fetch time) and completes
/// with (none, userNotLoggedIn) on the main queue.
///
/// Dialog arguments are DialogReference values: a plain text is an identifier, sent as one
/// percent-encoded path segment.
///
/// Memory: the local list is read row by row into the delivered list. When a list of
/// FreedMemory::largeResultEntries dialogs or more has been delivered and the completion has
/// returned, the memory it left free is given back to the system: at once after a refresh,
/// and after a local list once no other large list came for FreedMemory::quietPeriod.
class KSDialogsManager {
public:
    /// A dialog list older than this is fetched again from the service.
    static constexpr std::chrono::seconds refreshInterval{7200};

    using ClearCompletion = std::function<void(std::optional<bool> saved)>;

    static KSDialogsManager& sharedInstance();
    KSDialogsManager(const KSDialogsManager&) = delete;
    KSDialogsManager& operator=(const KSDialogsManager&) = delete;

    /// When the dialog list was last fetched from the service with success (main clock's wall
    /// time); none before the first fetch of the process and after clearDialogs().
    static std::optional<std::chrono::system_clock::time_point> lastDialogsFetchTime();

    /// The user's cached dialog list, refreshed from the service first when the last fetch is
    /// more than refreshInterval old (or there was none). A failed refresh is not reported;
    /// the cached list is delivered all the same. Completion: as fetchLocalDialogs.
    void fetchDialogs(RestCompletion completion);
    /// GET "/dialogs" and, in one transaction, find-or-create a record for every entry that
    /// has "id", "name" and "members" (others are skipped), writing its "custom_data" and
    /// "muted" (a missing one clears the stored value). Records of dialogs no longer listed
    /// are kept. Completion: (response, none) once the list is stored, whatever the save
    /// result; (response, transport error); (response, serverError) when the response is not
    /// an array.
    void fetchRemoteDialogs(RestCompletion completion);
    /// The cached dialogs whose members include the current user, as KSDialog::toJSON()
    /// dictionaries in store order; empty when nobody is logged in. Completion: (list, none),
    /// or (none, none) when the store could not be read.
    void fetchLocalDialogs(RestCompletion completion);
    /// GET "/dialogs/<id>", cached with type "g". Completion: (the stored record's
    /// dictionary, none); (none, none) when the current user is not a member (nothing is
    /// stored); (response, serverError) when "id", "name", "members" or "muted" is missing;
    /// (response, transport error).
    void fetchDialogInfo(const DialogReference& dialog, RestCompletion completion);
    /// Empties the cache and forgets the last fetch time, so that the next fetchDialogs() asks
    /// the service. Completion with whether the deletion was saved (false at once when the
    /// store is not open).
    void clearDialogs(ClearCompletion completion = {});

    /// POST "/dialogs" with `parameters`; the created dialog is cached with type "g", the
    /// service's "muted" and no custom data. Completion: (response, none) once it is cached;
    /// (response, serverError "dialog id is missing") when "id", "name", "members" or "muted"
    /// is missing; (response, transport error).
    void createGroupDialog(Json parameters, RestCompletion completion);
    /// POST "/dialogs/<id>/members" with `parameters`; the identifiers in their "members"
    /// are appended, in order and once each, to the cached members. Without parameters:
    /// (none, error 1000 "Need to provide necessary parameters.") at once, nothing sent.
    void addMembersToDialog(const DialogReference& dialog, std::optional<Json> parameters, RestCompletion completion);
    /// DELETE "/dialogs/<id>/members" with `parameters`; the identifiers in their "members"
    /// are removed from the cached members, and the record is deleted when the current user
    /// is among them. Without parameters: (none, invalidParams) at once, nothing sent.
    void removeMembersFromDialog(const DialogReference& dialog, std::optional<Json> parameters,
                                 RestCompletion completion);
    /// PUT "/dialogs/<id>/mute" or ".../unmute"; the cached record's muted follows.
    void muteDialog(const DialogReference& dialog, bool mute, RestCompletion completion);
    /// PUT "/dialogs/<id>" with "name"; the cached record's title follows.
    void updateDialogName(const DialogReference& dialog, const std::string& dialogName, RestCompletion completion);
    /// PUT "/dialogs/<id>" with "custom_data"; the cached record's customData follows.
    void updateDialogCustomData(const DialogReference& dialog, const std::string& customData,
                                RestCompletion completion);
    // The five changes above complete with (response, none) once the cache step is committed,
    // also when the dialog is not cached; with (response, transport error) when the service
    // refused the change (the cache is untouched).

private:
    using CacheStep = std::function<void(ObjectStoreTransaction&, const std::optional<std::string>& currentUserID)>;

    KSDialogsManager() = default;
    /// Sends a change; when the service accepts it, applies `step` in one transaction.
    static void changeDialog(const std::string& method, const std::string& path, std::optional<Json> parameters,
                             CacheStep step, RestCompletion completion);
};

}  // namespace palora
