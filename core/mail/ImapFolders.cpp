#include "mail/ImapFolders.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>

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

namespace {

// Reads IMAP's astring or nstring at the position (a quoted string, a literal "{n}" and its bytes, an
// atom, NIL); none when there is none. Moves the position past it.
std::optional<std::string> ReadString(std::string_view text, std::size_t& at, bool* nil = nullptr) {
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '"') {
        std::string out;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            if (text[at] == '\\' && at + 1 < text.size()) ++at;
            out += text[at];
        }
        if (at >= text.size()) return std::nullopt;
        ++at;
        return out;
    }
    if (text[at] == '{') {
        const std::size_t close = text.find('}', at);
        if (close == std::string_view::npos) return std::nullopt;
        std::size_t size = 0;
        const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + close, size);
        if (error != std::errc() || (end != text.data() + close && *end != '+')) return std::nullopt;
        std::size_t start = close + 1;
        if (text.substr(start, 2) == "\r\n") start += 2;
        else if (text.substr(start, 1) == "\n") start += 1;
        if (start + size > text.size()) return std::nullopt;
        at = start + size;
        return std::string(text.substr(start, size));
    }
    const std::size_t end = text.find_first_of(" ()\r\n", at);
    std::string atom(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    at = end == std::string_view::npos ? text.size() : end;
    if (nil != nullptr) *nil = EqualsAsciiIgnoreCase(atom, "NIL");
    if (atom.empty()) return std::nullopt;
    return atom;
}

}  // namespace

std::vector<ListedFolder> ReadListWithStatus(std::string_view answer) {
    std::vector<ListedFolder> out;
    std::unordered_map<std::string, ImapMailbox> statuses;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t start = at;
        // The response ends at the line end that is not inside a literal: read it token by token.
        if (StartsWithAsciiIgnoreCase(answer.substr(at), "* LIST (")) {
            at += 8;
            const std::size_t close = answer.find(')', at);
            if (close == std::string_view::npos) break;
            ServerFolder folder;
            for (std::string_view flags = answer.substr(at, close - at); !flags.empty();) {
                const std::size_t space = flags.find(' ');
                if (space != 0) folder.Attributes.emplace_back(flags.substr(0, space));
                flags = space == std::string_view::npos ? std::string_view() : flags.substr(space + 1);
            }
            at = close + 1;
            if (at < answer.size() && answer[at] == ' ') ++at;
            bool nil = false;
            const std::optional<std::string> delimiter = ReadString(answer, at, &nil);
            folder.Delimiter = nil || !delimiter || delimiter->empty() ? '\0' : delimiter->front();
            if (at < answer.size() && answer[at] == ' ') ++at;
            if (const std::optional<std::string> name = ReadString(answer, at)) {
                folder.FullName = DecodeMailboxName(*name);
                out.push_back(ListedFolder{std::move(folder), std::nullopt});
            }
        } else if (StartsWithAsciiIgnoreCase(answer.substr(at), "* STATUS ")) {
            at += 9;
            const std::optional<std::string> name = ReadString(answer, at);
            const std::size_t end = answer.find('\n', at);
            const std::string_view rest = answer.substr(at, end == std::string_view::npos ? end : end - at);
            // ReadStatus reads the values of one STATUS line.
            if (name)
                if (std::optional<ImapMailbox> box = ReadStatus("* STATUS x " + std::string(rest), true)) {
                    box->Path = DecodeMailboxName(*name);
                    statuses[box->Path] = *box;
                }
        }
        const std::size_t end = answer.find('\n', std::max(at, start));
        at = end == std::string_view::npos ? answer.size() : end + 1;
    }
    for (ListedFolder& listed : out)
        if (auto found = statuses.find(listed.Folder.FullName); found != statuses.end()) listed.Status = found->second;
    return out;
}

std::vector<ListedFolder> ListWithStatus(ImapClient& client, const std::string& prefix, std::stop_token stop) {
    std::string pattern = "\"";
    for (char c : EncodeMailboxName(prefix + "*")) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) throw ArgumentException();
        if (c == '"' || c == '\\') pattern += '\\';
        pattern += c;
    }
    pattern += '"';
    const bool modseq = client.Has("CONDSTORE") || client.Has("QRESYNC");
    return ReadListWithStatus(client.Command(stop, "LIST",
                                             "LIST \"\" " + pattern + " RETURN (STATUS (MESSAGES UIDNEXT UIDVALIDITY" +
                                                 (modseq ? " HIGHESTMODSEQ))" : "))")));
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
