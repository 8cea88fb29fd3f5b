/*
 * Carries out the dialog operations applications call. Most of them send a request, drop an answer
 * that arrives after the session that sent it has ended, then update the cache in one store
 * transaction and hand the answer on once it commits. fetchDialogs answers from the cache while
 * the last accepted remote list is younger than refreshInterval, and otherwise refreshes the cache
 * from the service before reading it back, filtered to dialogs whose members include the current
 * user. Changes to one dialog share changeDialog, each with its own cache step; lastFetch is the
 * one state kept between calls.
 */
#include "store/KSDialogsManager.hpp"

#include <PaloraCore/KSRequest.hpp>
#include <PaloraCore/KSSDKConstants.hpp>
#include <PaloraCore/KSSDKCore.hpp>
#include <PaloraCore/KSUserSessionManager.hpp>
#include <PaloraCore/KSUtility.hpp>
#include <PaloraCore/MainQueue.hpp>

#include "platform/memory/FreedMemory.hpp"
#include "platform/objectstore/ObjectStore.hpp"
#include "session/SessionGeneration.hpp"
#include "store/DialogTable.hpp"
#include "store/GroupDialogRecord.hpp"
#include "store/KSCoreDataManager.hpp"
#include "store/ServiceDialog.hpp"

#include <algorithm>
#include <memory>

namespace palora {

namespace {

// Text of both messages of the error returned when parameters are absent or null.
const std::string kMissingParameters = "Need to provide necessary parameters.";

// Class-wide, main queue only.
std::optional<std::chrono::system_clock::time_point> lastFetch;

// A null completion is skipped, so callers may pass none.
void complete(const RestCompletion& completion, std::optional<Json> value, OptionalError error) {
    if (completion) completion(std::move(value), std::move(error));
}

// Null until KSCoreDataManager::initialize() has made the store.
std::shared_ptr<ObjectStore> openStore() { return KSCoreDataManager::sharedInstance().coreDataStack; }

Error storeNotOpen() { return Error::errorWithPLError(PLError::sdkNotInitialized); }

// An answer that arrives after its user logged out is not cached: the cache is the next user's.
Error sessionEnded() {
    return Error::errorWithPLError(PLError::userNotLoggedIn, "the user logged out before the answer arrived");
}

// A cache step that changes the cached record of `dialogID`, when there is one.
std::function<void(ObjectStoreTransaction&, const std::optional<std::string>&)> updateCachedDialog(
    std::string dialogID, std::function<void(KSDialog&)> change) {
    // The step ignores the user ID; a dialog without a cached record stays uncached rather than
    // being created.
    return [dialogID = std::move(dialogID), change = std::move(change)](ObjectStoreTransaction& transaction,
                                                                        const std::optional<std::string>&) {
        DialogTable dialogs(transaction);
        if (auto record = dialogs.fetchOne(dialogID)) {
            change(record->dialog);
            dialogs.save(*record);
        }
    };
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The "members" array of a member change's parameters, when it is an array of texts.
std::optional<std::vector<std::string>> memberParameter(const std::optional<Json>& parameters) {
    // None when the parameters are not an object or carry no members key; otherwise the key's
    // value decides through ServiceDialog::textArray.
    if (!parameters || !parameters->is_object()) return std::nullopt;
    auto members = parameters->find("members");
    if (members == parameters->end()) return std::nullopt;
    return ServiceDialog::textArray(*members);
}

void send(const std::string& method, const std::string& path, std::optional<Json> parameters,
          RestCompletion completion) {
    KSRequest::startRequest(method, path, /*sendJSONBody=*/false, std::move(parameters), std::nullopt,
                            std::move(completion));
}

}  // namespace

KSDialogsManager& KSDialogsManager::sharedInstance() {
    static KSDialogsManager manager;
    return manager;
}

std::optional<std::chrono::system_clock::time_point> KSDialogsManager::lastDialogsFetchTime() { return lastFetch; }

void KSDialogsManager::fetchDialogs(RestCompletion completion) {
    // Example: with lastFetch set ten seconds ago and a longer refreshInterval, the cache answers
    // without a request; the bound is inclusive, and a wall clock set back also counts as fresh,
    // since the difference is then negative.
    const auto now = MainQueue::shared().clock().wallNow();
    if (lastFetch && now - *lastFetch <= refreshInterval) {
        fetchLocalDialogs(std::move(completion));
        return;
    }
    const auto session = SessionGeneration::current();
    // The remote answer and its error are dropped: after the refresh, whatever its outcome, the
    // caller gets the cached list filtered for the current user.
    fetchRemoteDialogs([this, session, completion = std::move(completion)](std::optional<Json>, OptionalError) {
        // Needed here because the remote step's session error is dropped with its other results.
        if (!SessionGeneration::isCurrent(session)) return complete(completion, std::nullopt, sessionEnded());
        fetchLocalDialogs(completion);
    });
}

void KSDialogsManager::fetchRemoteDialogs(RestCompletion completion) {
    send("GET", "/dialogs", std::nullopt,
         [session = SessionGeneration::current(), completion = std::move(completion)](std::optional<Json> response,
                                                                                      OptionalError error) {
             // Neither the list nor its fetch time: the next user's list is fetched when asked.
             if (!SessionGeneration::isCurrent(session)) return complete(completion, std::nullopt, sessionEnded());
             // A transport or service error passes on with whatever response came with it; nothing
             // is cached and lastFetch stays as it was.
             if (error) return complete(completion, std::move(response), std::move(error));
             if (!response || !response->is_array())
                 return complete(completion, std::move(response),
                                 Error::errorWithPLError(PLError::serverError, "dialog list is not an array"));
             // Stamped before the store check, so a list answered while the store is missing still
             // counts as fetched for refreshInterval.
             lastFetch = MainQueue::shared().clock().wallNow();
             auto store = openStore();
             if (!store) return complete(completion, std::move(response), storeNotOpen());
             // Shared, not copied: the store reads the list, then the caller gets it back.
             auto list = std::make_shared<Json>(std::move(*response));
             // The whole list is one transaction, however long it is.
             store->beginTransaction([list, completion](ObjectStoreTransaction& transaction) {
                 // Each entry that ServiceDialog::fromJSON rejects is skipped; the others are
                 // written in list order, so an ID listed twice ends with its last values.
                 for (const auto& entry : *list) {
                     auto dialog = ServiceDialog::fromJSON(entry);
                     if (!dialog) continue;
                     // The parsed dialog's fields are moved in; each is used only once.
                     GroupDialogRecord::findOrCreateGroupDialog(
                         transaction, std::move(dialog->members), std::move(dialog->name), std::move(dialog->id),
                         KSSDKConstants::kMessageTypeGroup, std::move(dialog->customData), dialog->muted);
                 }
                 // Called whatever the save result: the caller always gets the service's list, not
                 // the cache.
                 transaction.commit([list, completion](ObjectStoreTransaction::SaveResult) {
                     // Counted before the move empties the list.
                     const std::size_t entries = list->size();
                     complete(completion, std::move(*list), std::nullopt);
                     // Unless the application kept it, the list is gone now. Parsed on the main
                     // thread, its pages cannot serve the local list that the store's thread
                     // builds next: given back at once.
                     FreedMemory::returnToSystemAfter(entries);
                 });
             });
         });
}

void KSDialogsManager::fetchLocalDialogs(RestCompletion completion) {
    auto store = openStore();
    if (!store) return complete(completion, std::nullopt, storeNotOpen());
    // Read on the calling queue before the transaction starts, and captured by value.
    auto userID = KSUserSessionManager::sharedInstance().currentUserID();
    store->beginTransaction(
        [userID = std::move(userID), completion = std::move(completion)](ObjectStoreTransaction& transaction) {
            Json list = Json::array();
            // Row by row into the list: the cache is never held a second time beside it.
            const bool read = DialogTable(transaction).forEach([&](KSDialog&& record) {
                // Without a logged-in user every row is skipped and the list comes back empty.
                if (!userID) return;
                Json dialog = std::move(record).toJSON();
                auto members = dialog.find("members");
                // Kept only when the user ID equals one of the member texts; members is present
                // only when toJSON found an array of texts.
                if (members != dialog.end() && std::find(members->begin(), members->end(), *userID) != members->end())
                    list.push_back(std::move(dialog));
            });
            // A failed read answers with neither a list nor an error, on the main queue.
            if (!read)
                return MainQueue::shared().post([completion] { complete(completion, std::nullopt, std::nullopt); });
            MainQueue::shared().post([completion, list = std::move(list)]() mutable {
                const std::size_t entries = list.size();
                complete(completion, std::move(list), std::nullopt);
                // Lists are often asked for again in a row: the next one reuses these pages.
                FreedMemory::returnToSystemWhenQuiet(entries);
            });
        });
}

void KSDialogsManager::fetchDialogInfo(const DialogReference& dialog, RestCompletion completion) {
    send("GET", dialog.path(), std::nullopt,
         [session = SessionGeneration::current(), completion = std::move(completion)](std::optional<Json> response,
                                                                                      OptionalError error) {
             if (!SessionGeneration::isCurrent(session)) return complete(completion, std::nullopt, sessionEnded());
             if (error) return complete(completion, std::move(response), std::move(error));
             // An empty answer without an error completes with neither value nor error, and
             // nothing is cached.
             if (!response) return complete(completion, std::nullopt, std::nullopt);
             auto info = ServiceDialog::fromJSON(*response);
             if (!info || !info->muted)
                 return complete(completion, std::move(response),
                                 Error::errorWithPLError(PLError::serverError, "dialog response is incomplete"));
             auto userID = KSSDKCore::sharedInstance().currentUserID();
             // A dialog that does not list the current user is neither cached nor returned; with
             // no user logged in it is cached.
             if (userID && !contains(info->members, *userID)) return complete(completion, std::nullopt, std::nullopt);
             auto store = openStore();
             if (!store) return complete(completion, std::move(response), storeNotOpen());
             // The parsed dialog moves into the transaction; no copy of the response is kept for
             // it.
             store->beginTransaction([info = std::move(*info), completion](ObjectStoreTransaction& transaction) {
                 // Called in a non-mutable lambda, so info's fields are copied into the by-value
                 // parameters.
                 auto record = GroupDialogRecord::findOrCreateGroupDialog(transaction, info.members, info.name, info.id,
                                                                          KSSDKConstants::kMessageTypeGroup,
                                                                          info.customData, info.muted);
                 transaction.commit(
                     [json = record.dialog.toJSON(), completion](ObjectStoreTransaction::SaveResult) mutable {
                         complete(completion, std::move(json), std::nullopt);
                     });
             });
         });
}

void KSDialogsManager::clearDialogs(ClearCompletion completion) {
    // Cleared first, even without a store, so the next fetchDialogs goes to the service.
    lastFetch.reset();
    auto store = openStore();
    if (!store) {
        if (completion) completion(false);
        return;
    }
    store->beginTransaction([completion = std::move(completion)](ObjectStoreTransaction& transaction) {
        DialogTable(transaction).deleteAll();
        transaction.commit([completion](ObjectStoreTransaction::SaveResult saved) {
            // True only when the commit result converts to true.
            if (completion) completion(static_cast<bool>(saved));
        });
    });
}

void KSDialogsManager::createGroupDialog(Json parameters, RestCompletion completion) {
    send("POST", "/dialogs", std::move(parameters),
         [session = SessionGeneration::current(), completion = std::move(completion)](std::optional<Json> response,
                                                                                      OptionalError error) {
             if (!SessionGeneration::isCurrent(session)) return complete(completion, std::nullopt, sessionEnded());
             if (error) return complete(completion, std::move(response), std::move(error));
             auto created = response ? ServiceDialog::fromJSON(*response) : std::nullopt;
             if (!created || !created->muted)
                 return complete(completion, std::move(response),
                                 Error::errorWithPLError(PLError::serverError, "dialog id is missing"));
             // Cached in a transaction of its own; the completion then gets the service's response
             // together with the cache step's error, which is none once committed and
             // sdkNotInitialized without a store.
             GroupDialogRecord::findOrCreateGroupDialog(
                 std::move(created->members), std::move(created->name), std::move(created->id),
                 KSSDKConstants::kMessageTypeGroup, created->muted,
                 [response = std::move(response), completion](OptionalError cacheError) mutable {
                     complete(completion, std::move(response), std::move(cacheError));
                 });
         });
}

// The shared path of the change operations: the request goes first, and only an answer without
// error, for the session that is still current, runs `step` on the cache.
void KSDialogsManager::changeDialog(const std::string& method, const std::string& path, std::optional<Json> parameters,
                                    CacheStep step, RestCompletion completion) {
    send(method, path, std::move(parameters),
         [step = std::move(step), session = SessionGeneration::current(), completion = std::move(completion)](
             std::optional<Json> response, OptionalError error) {
             if (!SessionGeneration::isCurrent(session)) return complete(completion, std::nullopt, sessionEnded());
             if (error) return complete(completion, std::move(response), std::move(error));
             auto store = openStore();
             if (!store) return complete(completion, std::move(response), storeNotOpen());
             // Read here, on the main queue, where the session lives.
             auto userID = KSSDKCore::sharedInstance().currentUserID();
             store->beginTransaction([step, userID = std::move(userID), response = std::move(response),
                                      completion](ObjectStoreTransaction& transaction) mutable {
                 // The step decides alone what to change; it may find nothing and write nothing.
                 step(transaction, userID);
                 transaction.commit(
                     [response = std::move(response), completion](ObjectStoreTransaction::SaveResult) mutable {
                         // The service's response is handed on whatever the save result; a failed
                         // cache write is not reported.
                         complete(completion, std::move(response), std::nullopt);
                     });
             });
         });
}

void KSDialogsManager::addMembersToDialog(const DialogReference& dialog, std::optional<Json> parameters,
                                          RestCompletion completion) {
    if (!parameters || parameters->is_null())
        return complete(
            completion, std::nullopt,
            Error::plError(KSCoreDataManager::initializationErrorCode, kMissingParameters, kMissingParameters));
    // Read before the parameters are moved into the request.
    auto added = memberParameter(parameters);
    changeDialog(
        "POST", dialog.path("/members"), std::move(parameters),
        [dialogID = dialog.dialogID(), added = std::move(added)](ObjectStoreTransaction& transaction,
                                                                 const std::optional<std::string>&) {
            DialogTable dialogs(transaction);
            // Without a members array in the parameters the cache is not touched at all.
            auto record = added ? dialogs.fetchOne(dialogID) : std::nullopt;
            auto members =
                record && record->dialog.members ? ServiceDialog::textArray(*record->dialog.members) : std::nullopt;
            // Also stops when the dialog is not cached or its cached members are not an array of
            // texts.
            if (!members) return;
            // Order is kept and new members go at the end, each once: cached [a, b] with added [b,
            // c] gives [a, b, c].
            for (const auto& member : *added)
                if (!contains(*members, member)) members->push_back(member);
            record->dialog.members = Json(*members);
            dialogs.save(*record);
        },
        std::move(completion));
}

void KSDialogsManager::removeMembersFromDialog(const DialogReference& dialog, std::optional<Json> parameters,
                                               RestCompletion completion) {
    if (!parameters || parameters->is_null())
        return complete(completion, std::nullopt, Error::errorWithPLError(PLError::invalidParams, kMissingParameters));
    // Taken from the parameters before they go to the request.
    auto removed = memberParameter(parameters);
    changeDialog(
        "DELETE", dialog.path("/members"), std::move(parameters),
        [dialogID = dialog.dialogID(), removed = std::move(removed)](ObjectStoreTransaction& transaction,
                                                                     const std::optional<std::string>& userID) {
            DialogTable dialogs(transaction);
            auto record = removed ? dialogs.fetchOne(dialogID) : std::nullopt;
            auto members =
                record && record->dialog.members ? ServiceDialog::textArray(*record->dialog.members) : std::nullopt;
            if (!members) return;
            // Every cached occurrence of a removed member goes: [a, b, c] less [b] gives [a, c].
            std::erase_if(*members, [&](const std::string& member) { return contains(*removed, member); });
            record->dialog.members = Json(*members);
            dialogs.save(*record);
            // When the current user was removed, the record is saved first and then deleted in the
            // same transaction, so the dialog leaves the cache.
            if (userID && contains(*removed, *userID)) {
                KSUtility::loggingPrint([&] { return "dialog removed: " + dialogID; });
                dialogs.deleteRecord(*record);
            }
        },
        std::move(completion));
}

void KSDialogsManager::muteDialog(const DialogReference& dialog, bool mute, RestCompletion completion) {
    // No body; only the path tells mute from unmute. The cache changes only after the service has
    // answered without error.
    changeDialog("PUT", dialog.path(mute ? "/mute" : "/unmute"), std::nullopt,
                 updateCachedDialog(dialog.dialogID(), [mute](KSDialog& record) { record.muted = mute; }),
                 std::move(completion));
}

void KSDialogsManager::updateDialogName(const DialogReference& dialog, const std::string& dialogName,
                                        RestCompletion completion) {
    // The service gets the new name under "name"; the cache keeps it as the title.
    changeDialog("PUT", dialog.path(), Json{{"name", dialogName}},
                 updateCachedDialog(dialog.dialogID(), [dialogName](KSDialog& record) { record.title = dialogName; }),
                 std::move(completion));
}

void KSDialogsManager::updateDialogCustomData(const DialogReference& dialog, const std::string& customData,
                                              RestCompletion completion) {
    // Sent as "custom_data"; the cache stores the text as given.
    changeDialog(
        "PUT", dialog.path(), Json{{"custom_data", customData}},
        updateCachedDialog(dialog.dialogID(), [customData](KSDialog& record) { record.customData = customData; }),
        std::move(completion));
}

}  // namespace palora
