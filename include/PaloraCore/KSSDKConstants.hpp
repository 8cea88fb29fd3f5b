#pragma once

#include <string>

namespace palora {

/// Texts shared by the library and the application: user-information keys, persisted keys,
/// message type codes and notification names.
class KSSDKConstants {
public:
    static inline const std::string kUserName = "user_name";
    static inline const std::string kUserAvatar = "avatar";
    static inline const std::string kUserID = "id";
    static inline const std::string kUserEmail = "Email";
    static inline const std::string kUserRealName = "real_name";
    static inline const std::string kCustomData = "custom_data";
    static inline const std::string kPaloraPushCategory = "plpm";
    static inline const std::string kPaloraAccessTokenKey = "kPaloraAccessTokenKey";
    static inline const std::string kPaloraUserIDKey = "kPaloraUserIDKey";
    static inline const std::string kPaloraUserNameKey = "kPaloraUserNameKey";
    static inline const std::string kPaloraUserAvatarKey = "kPaloraUserAvatarKey";
    static inline const std::string kPaloraDeviceIDKey = "kPaloraDeviceIDKey";
    static inline const std::string kMessageTypeGroup = "g";
    static inline const std::string kMessageTypeIndividual = "i";
    static inline const std::string kMessageTypeChannel = "c";
    static inline const std::string kMessageTypeSystem = "s";
    static inline const std::string kNotificationDuplicatedSession = "kNotificationDuplicatedSession";

    /// "kPendingSyncKey_<user ID>", or the empty text when no user ID is known.
    static std::string kPendingSyncKey();
    /// "kSyncKeys_<user ID>", or the empty text when no user ID is known.
    static std::string kSyncKeys();
};

}  // namespace palora
