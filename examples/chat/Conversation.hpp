// Where `send` goes: a group dialog, one user or a public channel.
#pragma once

#include <string>

namespace palora::examples {

struct Conversation {
    enum class Kind { dialog, user, channel };

    Kind kind = Kind::dialog;
    std::string id;
    std::string name;  ///< a dialog's name; may be empty

    /// "dialog "room" [id]", "user bob" or "channel lobby".
    std::string describe() const;
};

}  // namespace palora::examples
