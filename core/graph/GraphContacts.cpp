// Reading a Microsoft account's contacts: the contact folders at every depth, and the contacts of the
// main list and of the folders the user chose, as cached list entries.
#include <deque>
#include <optional>
#include <set>

#include "graph/MicrosoftOrganizer.h"

#include "cloud/VaultJsonReader.h"
#include "graph/GraphText.h"
#include "contacts/ContactCard.h"

namespace tarnwick {
namespace {

using nlohmann::json;
using graph::HasControl;
using graph::Member;

}  // namespace

// No folder stands for the main contact list, the same convention ReadContacts uses for the first
// of its lists.
std::string MicrosoftOrganizer::ContactsPath(const std::optional<MicrosoftContactFolder>& folder) {
    return folder ? "contactFolders/" + ItemSegment(folder->Id) + "/contacts" : std::string("contacts");
}

// Walks the folder tree breadth first with a queue, so a parent precedes its children in the
// result. Labels carry the whole path: a folder Clients inside Work is listed as "Work / Clients".
// One unusable folder throws and discards the whole list.
std::vector<MicrosoftContactFolder> MicrosoftOrganizer::ContactFolders(std::stop_token stop) const {
    const graph::HeldToken held(Access(kContacts, false, false, stop));
    const std::string& token = held.text;
    struct Pending {
        std::string Path;
        std::string Prefix;
        std::size_t Depth;
    };
    std::deque<Pending> queue{{"contactFolders", "", 0}};
    std::set<std::string> seen;
    std::vector<MicrosoftContactFolder> folders;
    while (!queue.empty()) {
        // Moved out before pop_front, since the callback below needs the prefix and depth while it
        // appends to the same queue.
        const Pending read = std::move(queue.front());
        queue.pop_front();
        ThrowIfCancelled(stop);
        ReadPages(Address(read.Path + "?$select=id,displayName&$top=100"), token, stop,
                  [&](const json& folder, const std::string& id) {
                      const std::string name = Text(folder, "displayName");
                      if (name.empty() || HasControl(name)) throw InvalidDataException();
                      // An id met twice, which a cycle in the tree would produce, fails the read
                      // instead of looping. Top-level folders are read at depth 0, so a folder is
                      // refused once it has kMaxFolderDepth ancestors.
                      if (!seen.insert(id).second || seen.size() > kMaxFolders || read.Depth >= kMaxFolderDepth)
                          throw InvalidDataException();
                      const std::string label = read.Prefix + name;
                      folders.push_back({id, label});
                      queue.push_back({"contactFolders/" + ItemSegment(id) + "/childFolders", label + " / ",
                                       read.Depth + 1});
                  });
    }
    return folders;
}

std::vector<DavEntry> MicrosoftOrganizer::ReadContacts(std::span<const MicrosoftContactFolder> folders,
                                                       bool interactive, const std::vector<DavEntry>& previous,
                                                       std::stop_token stop, bool confirmEmpty) const {
    const graph::HeldToken held(Access(kContacts, interactive, false, stop));
    const std::string& token = held.text;
    // Shared by all the lists: a contact turning up in two of them, or a folder given twice that
    // holds contacts, throws, and kMaxItems limits the total, not each list.
    std::set<std::string> ids;
    std::vector<DavEntry> entries;
    // A list that held contacts last time and answers empty is asked once more before it is believed.
    std::set<std::optional<std::string>> reread;
    for (const DavEntry& entry : previous)
        reread.insert(entry.GraphFolder ? std::optional<std::string>(entry.GraphFolder->Id) : std::nullopt);
    // previous brings in the main list only if it has an entry without a folder; confirmEmpty asks
    // for the second look even when it has none.
    if (confirmEmpty) reread.insert(std::nullopt);

    std::vector<std::optional<MicrosoftContactFolder>> lists{std::nullopt};
    for (const MicrosoftContactFolder& folder : folders) lists.emplace_back(folder);
    for (const auto& folder : lists) {
        const std::string address =
            Address(ContactsPath(folder) + "?$top=200&$select=" + std::string(kContactMembers));
        const auto readOnce = [&] {
            const std::size_t before = entries.size();
            ReadPages(address, token, stop, [&](const json& contact, const std::string& id) {
                if (!ids.insert(id).second || ids.size() > kMaxItems) throw InvalidDataException();
                DavEntry entry = Contact(contact, ItemKey(id));
                entry.GraphFolder = folder;
                entries.push_back(std::move(entry));
            });
            return entries.size() > before;
        };
        // An empty first answer has added nothing to ids, so the second read cannot trip the
        // duplicate check on its account. If that is empty too, the list counts as empty.
        if (!readOnce() && reread.contains(folder ? std::optional<std::string>(folder->Id) : std::nullopt))
            readOnce();
    }
    return entries;
}

DavEntry MicrosoftOrganizer::Contact(const json& contact, std::string_view key) {
    ContactCard card = ContactCard::GraphContact(contact, key);
    DavEntry entry;
    entry.Title = card.Display();
    entry.Detail = card.Summary();
    entry.GraphContactId = Text(contact, "id");
    // Last, because Display and Summary must read the card before it is moved away.
    entry.Contact = std::move(card);
    return entry;
}

bool MicrosoftOrganizer::CanEdit(const DavEntry& entry) {
    return entry.GraphContactId && !entry.GraphContactId->empty() && entry.Contact && entry.Contact->ETag &&
           !entry.Contact->ETag->empty() && Versioned(entry.Contact->ETag);
}

}  // namespace tarnwick
