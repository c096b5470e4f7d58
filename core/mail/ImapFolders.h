#pragma once
// The folder commands of IMAP (RFC 3501) on a logged-in client: LIST of one folder by its path,
// CREATE, RENAME and DELETE. Paths are UTF-8 here and modified UTF-7 on the wire. A refused command
// throws ImapCommandException; a broken connection or a stop throws the connection's own failure.
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ImapClient.h"

namespace tarnwick {

// The folder at exactly this path as the server lists it (the INBOX in any letter case); none when the
// server lists no such folder. Wildcards in the path only widen the listing, never the answer.
std::optional<ServerFolder> FindFolder(ImapClient& client, const std::string& path, std::stop_token stop);
// The last name of the folder's path (its whole path when the server has no hierarchy).
std::string LeafName(const ServerFolder& folder);
// The folder's server parent: the path before its last delimiter, or the hierarchy's root (an empty
// name) for a folder at the top.
ServerFolder ParentOf(const ServerFolder& folder);
// Whether the folder carries the attribute (letter case ignored).
bool HasAttribute(const ServerFolder& folder, std::string_view attribute);

// LIST of every folder below the prefix with RETURN (STATUS (MESSAGES UIDNEXT UIDVALIDITY
// HIGHESTMODSEQ)) of RFC 5819, for a server that announces LIST-STATUS: the folders as ListFolders gives
// them, each with its STATUS values when the server sent them whole (ReadStatus). One command for
// what would be a STATUS per folder.
struct ListedFolder {
    ServerFolder Folder;
    std::optional<ImapMailbox> Status;
};
std::vector<ListedFolder> ListWithStatus(ImapClient& client, const std::string& prefix, std::stop_token stop);
// The LIST and STATUS answers of such a listing (the untagged lines, literals inline); what cannot be
// read is left out.
std::vector<ListedFolder> ReadListWithStatus(std::string_view answer);

void CreateMailbox(ImapClient& client, const std::string& path, std::stop_token stop);
void RenameMailbox(ImapClient& client, const std::string& from, const std::string& to, std::stop_token stop);
void DeleteMailbox(ImapClient& client, const std::string& path, std::stop_token stop);

}  // namespace tarnwick
