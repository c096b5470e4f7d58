#pragma once
// The local copy of a message just sent, as the Sent folder's list keeps it: key "sent:" and its
// Message-ID, its date, sender, first To address, the plain text (or the draft's text when it has
// none), the To mailboxes as the row's name, and the whole message (Bcc included) as its source.
#include <string>

#include "store/MessageInfo.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

CachedMail SentRecord(GMimeMessage* message, const std::string& account, const std::string& draftBody, bool attached);

}  // namespace tarnwick
