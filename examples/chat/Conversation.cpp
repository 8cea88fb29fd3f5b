/*
 * Formats a conversation for printing; a dialog's name appears only when it is known.
 */
#include "chat/Conversation.hpp"

namespace palora::examples {

std::string Conversation::describe() const {
    switch (kind) {
        case Kind::dialog: return name.empty() ? "dialog [" + id + "]" : "dialog \"" + name + "\" [" + id + "]";
        case Kind::user: return "user " + id;
        case Kind::channel: return "channel " + id;
    }
    // Reached only for a Kind value outside the three enumerators.
    return id;
}

}  // namespace palora::examples
