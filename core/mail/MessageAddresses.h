#pragma once
// The addresses of a composed message as the transport uses them: the sender every send and draft must
// have, and the envelope recipients.
#include <string>
#include <vector>

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

// The one mailbox of From, which must be the account's address exactly (letter case counts);
// otherwise InvalidOperationException.
std::string AccountSender(GMimeMessage* message, const std::string& account);
// The mailboxes of To, then Cc, then Bcc (group members included), each address once (the first
// occurrence kept; letter case counts). An address that could not be written into a command as it is
// (empty, a control character, an angle bracket) is a FormatException.
std::vector<std::string> EnvelopeRecipients(GMimeMessage* message);

}  // namespace tarnwick
