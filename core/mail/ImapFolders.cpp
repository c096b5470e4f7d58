#include "mail/ImapFolders.h"

#include <libetpan/libetpan.h>

#include <algorithm>

#include "mail/ImapFetch.h"
#include "mail/ImapNames.h"
#include "text/Case.h"

namespace tarnwick {

std::optional<ServerFolder> FindFolder(ImapClient& client, const std::string& path, std::stop_token stop) {
    const bool inbox = EqualsAsciiIgnoreCase(path, "INBOX");
    for (ServerFolder& folder : ListMatching(client, path, stop))
        if (folder.FullName == path || (inbox && EqualsAsciiIgnoreCase(folder.FullName, "INBOX")))
            return std::move(folder);
    return std::nullopt;
}

std::string LeafName(const ServerFolder& folder) {
    if (folder.Delimiter == '\0') return folder.FullName;
    const std::size_t at = folder.FullName.rfind(folder.Delimiter);
    return at == std::string::npos ? folder.FullName : folder.FullName.substr(at + 1);
}

ServerFolder ParentOf(const ServerFolder& folder) {
    ServerFolder parent;
    parent.Delimiter = folder.Delimiter;
    if (folder.Delimiter != '\0')
        if (const std::size_t at = folder.FullName.rfind(folder.Delimiter); at != std::string::npos)
            parent.FullName = folder.FullName.substr(0, at);
    return parent;
}

bool HasAttribute(const ServerFolder& folder, std::string_view attribute) {
    return std::any_of(folder.Attributes.begin(), folder.Attributes.end(),
                       [&](const std::string& a) { return EqualsAsciiIgnoreCase(a, attribute); });
}

void CreateMailbox(ImapClient& client, const std::string& path, std::stop_token stop) {
    const std::string name = EncodeMailboxName(path);
    client.Run(stop, "CREATE", [&] { return mailimap_create(client.Session(), name.c_str()); });
}

void RenameMailbox(ImapClient& client, const std::string& from, const std::string& to, std::stop_token stop) {
    const std::string old = EncodeMailboxName(from), renamed = EncodeMailboxName(to);
    client.Run(stop, "RENAME",
               [&] { return mailimap_rename(client.Session(), old.c_str(), renamed.c_str()); });
}

void DeleteMailbox(ImapClient& client, const std::string& path, std::stop_token stop) {
    const std::string name = EncodeMailboxName(path);
    client.Run(stop, "DELETE", [&] { return mailimap_delete(client.Session(), name.c_str()); });
}

}  // namespace tarnwick
