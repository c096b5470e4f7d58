// Text forms of the message records: "Name { Field = value, ... }", as every record prints itself.
#include "store/MessageInfo.h"

namespace tarnwick {

std::string MessageInfo::ToString() const {
    return "MessageInfo { Key = " + Key + ", Date = " + std::to_string(Date) + ", From = " + From +
           ", ReplyTo = " + ReplyTo + ", MessageId = " + MessageId + ", Attached = " + (Attached ? "True" : "False") +
           ", Body = " + Body.value_or("") + ", Recipients = " + Recipients.value_or("") + ", Cc = " + Cc.value_or("") + " }";
}

std::string CachedMail::ToString() const {
    return "CachedMail { Info = " + Info.ToString() + ", Name = " + Name + ", Subject = " + Subject +
           ", Unread = " + (Unread ? "True" : "False") + ", Starred = " + (Starred ? "True" : "False") +
           ", Original = " + (Original ? "byte[" + std::to_string(Original->size()) + "]" : std::string()) + " }";
}

}  // namespace tarnwick
