/*
 * Turns the mail folders of one or more accounts into what the side bar's tree and its menus show.
 * Entries groups folders by slot, sorts the groups and gives each resulting entry an icon,
 * counter, indent and container. PinnedOrder and ShiftPin handle the order of the favourites, and
 * Menu builds the items for one slot, using MoveTargets' kind of test only through a callback. The
 * functions keep no state: folders, preferences, styles and the callbacks that answer questions
 * about accounts come in as arguments, and results go back by value. Changes are left to the
 * caller, so ShiftPin returns the positions to store instead of writing them.
 */
#include "sidebar/FolderTreeRules.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using Item = FolderTreeRules::MenuItem;
using Kind = FolderTreeRules::MenuItem::Kind;

// Yields an empty string for a folder without a delimiter. Searching a path for an empty string
// matches at once and does not advance, so callers that loop over a path test the delimiter for
// NUL first.
std::string DelimiterText(char16_t delimiter) {
    return delimiter == u'\0' ? std::string() : ToUtf8(std::u16string_view(&delimiter, 1));
}

// An exact comparison, so the caller lower-cases the text and the names in the list must be lower
// case too.
bool OneOf(const std::string& text, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return text == n; });
}

// "account/path" keys of the folders a folder may be drawn below, with the parent's delimiter.
std::string ParentKey(int account, const std::string& pathWithDelimiter) {
    // The control character keeps the account's digits from running into the path: without it,
    // account 1 with path "2/" and account 12 with path "/" would give the same key.
    return std::to_string(account) + '\x1f' + pathWithDelimiter;
}

// The base of the other menu items. Code, Folder and Numbers keep their defaults until the caller
// sets them.
Item Line(Kind kind, std::string label, std::string icon, bool enabled = true) {
    Item item;
    item.What = kind;
    item.Label = std::move(label);
    item.Icon = std::move(icon);
    item.Enabled = enabled;
    return item;
}

// The prompts share one Kind, so Code is what tells the action apart: Menu uses 3 to delete a
// folder and 8 to delete a label, for example. The folder is copied because Menu passes elements
// of a local vector that is gone once it returns.
Item Prompt(std::string label, std::string icon, int code, const MailFolder& folder, bool enabled) {
    Item item = Line(Kind::Prompt, std::move(label), std::move(icon), enabled);
    item.Code = code;
    item.Folder = folder;
    return item;
}

}  // namespace

// Looks up without inserting, so a missing key stays distinguishable: the caller picks the value
// that stands for "not stored".
std::int32_t FolderTreeRules::Preference(const FolderPreferences& preferences, const std::string& key,
                                         std::int32_t absent) {
    const auto found = preferences.find(key);
    return found == preferences.end() ? absent : found->second;
}

// Google's own folders are recognised by the lower-cased leaf in a few languages, so the parent's
// name does not matter. The group number serves twice in Entries: it sorts user slots (0, 1, 2, 3,
// then 10 for ordinary folders and labels), and groups 0 and 1 go to the Google views. A system
// folder with an unlisted name keeps its leaf and falls into group 3.
FolderDisplayInfo FolderTreeRules::FolderDisplay(const MailFolder& folder, bool googleAccount) {
    if (!googleAccount) return {folder.Path, "folder", 10, false};
    if (!folder.GoogleSystem()) return {folder.Path, "label", 10, false};
    const std::string leaf = LowerInvariant(folder.Leaf());
    if (OneOf(leaf, {"starred", "speciali", "markiert", "messages suivis"})) return {"Messages suivis", "star", 0, true};
    if (OneOf(leaf, {"important", "wichtig", "importanti"})) return {"Important", "important", 1, true};
    if (OneOf(leaf, {"all mail", "alle nachrichten", "tutti i messaggi", "tous les messages"}))
        return {"Tous les messages", "allMail", 2, true};
    return {folder.Leaf(), "mail", 3, false};
}

int FolderTreeRules::UnreadSum(const std::vector<MailFolder>& folders) {
    int sum = 0;
    for (const MailFolder& f : folders) sum += f.Unread;
    return sum;
}

int FolderTreeRules::TotalSum(const std::vector<MailFolder>& folders) {
    int sum = 0;
    for (const MailFolder& f : folders) sum += f.Total;
    return sum;
}

// The fallback is used for mode 0 and for unknown modes, except that a lone Trash folder with a
// conversation count shows that count in mode 0. Mode 4 adds conversations where known and
// messages elsewhere: folders with 7 conversations and with an unknown count but 5 messages give
// "12". Zero gives an empty text, so no counter reads "0".
std::string FolderTreeRules::FolderBadge(FolderSlot slot, const std::vector<MailFolder>& folders, int fallback,
                                         int mode) {
    long long n = 0;
    if (folders.size() == 1 && folders.front().Conversations && mode == 0 && slot == FolderSlot::Trash) {
        n = *folders.front().Conversations;
    } else {
        switch (mode) {
            case 1: n = UnreadSum(folders); break;
            case 2: n = TotalSum(folders); break;
            case 3: return {};
            case 4:
                for (const MailFolder& f : folders) n += f.Conversations.value_or(f.Total);
                break;
            default: n = fallback; break;
        }
    }
    return n == 0 ? std::string() : std::to_string(n);
}

// Counts the delimiters in the path, 14 per level and at most four levels: "a/b/c" gives 28, and
// anything deeper than four levels stays at 56.
int FolderTreeRules::Indent(const MailFolder& folder) {
    if (folder.Delimiter == u'\0') return 0;
    const std::string d = DelimiterText(folder.Delimiter);
    int count = 0;
    for (std::size_t at = folder.Path.find(d); at != std::string::npos && count < 4; at = folder.Path.find(d, at + d.size()))
        ++count;
    return 14 * count;
}

// A pinned slot from User upwards is listed only while a folder uses it, whereas a lower slot
// stays listed without one. Slots without a stored position share kLastPin and are ordered among
// themselves by name. The sort is stable, so equal positions and names keep the order of the
// styles map.
std::vector<FolderSlot> FolderTreeRules::PinnedOrder(
    const std::map<FolderSlot, FolderStyle>& styles, const std::vector<MailFolder>& folders,
    const FolderPreferences& preferences, const std::function<std::string(FolderSlot)>& name,
    const std::function<bool(const std::string&, const std::string&)>& less) {
    std::unordered_set<std::int32_t> present;
    for (const MailFolder& f : folders) present.insert(SlotNumber(f.View));
    struct Pin {
        FolderSlot Slot;
        std::int32_t Position;
        std::string Name;
    };
    std::vector<Pin> pins;
    for (const auto& [slot, style] : styles) {
        if (!style.Pinned || SlotNumber(slot) < 0) continue;
        if (slot >= FolderSlot::User && !present.contains(SlotNumber(slot))) continue;
        pins.push_back({slot, Preference(preferences, PinKey(slot), kLastPin), name(slot)});
    }
    std::stable_sort(pins.begin(), pins.end(), [&](const Pin& a, const Pin& b) {
        if (a.Position != b.Position) return a.Position < b.Position;
        return less(a.Name, b.Name);
    });
    std::vector<FolderSlot> order;
    for (const Pin& p : pins) order.push_back(p.Slot);
    return order;
}

// Moves a favourite one visible place; only the sign of step counts. It swaps with the nearest
// shown neighbour, so hidden slots in between keep their places: moving A down in A, B, C with B
// hidden gives C, B, A. An empty result means there is nothing to store, for instance because the
// slot is unknown or has no shown neighbour on that side.
std::map<std::string, std::int32_t> FolderTreeRules::ShiftPin(const std::vector<FolderSlot>& order, FolderSlot slot,
                                                              int step, const std::function<bool(FolderSlot)>& shown,
                                                              const FolderPreferences& preferences) {
    const auto at = std::find(order.begin(), order.end(), slot);
    if (at == order.end() || step == 0) return {};
    const long from = at - order.begin();
    long to = from + (step < 0 ? -1 : 1);
    while (to >= 0 && to < static_cast<long>(order.size()) && !shown(order[static_cast<std::size_t>(to)]))
        to += step < 0 ? -1 : 1;
    if (to < 0 || to >= static_cast<long>(order.size())) return {};
    std::vector<FolderSlot> moved = order;
    std::swap(moved[static_cast<std::size_t>(from)], moved[static_cast<std::size_t>(to)]);
    std::map<std::string, std::int32_t> writes;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const std::string key = PinKey(moved[i]);
        // Positions are renumbered from 0 along the whole order, not just for the swapped pair,
        // since slots without a stored position would otherwise still sort by name. The default of
        // -1 equals no index, so those slots are written too.
        if (Preference(preferences, key, -1) != static_cast<std::int32_t>(i)) writes[key] = static_cast<std::int32_t>(i);
    }
    return writes;
}

// A first pass collects the groups, the possible parents and the inbox of each account; the groups
// are then sorted and turned into entries. Parents must be complete before any entry is built,
// because a child may come before its parent in the input.
std::vector<FolderTreeRules::Entry> FolderTreeRules::Entries(const TreeInput& in) {
    // Groups by slot, in the order the list first names them.
    std::vector<std::vector<MailFolder>> groups;
    std::unordered_map<std::int32_t, std::size_t> groupOf;
    std::unordered_set<std::string> parents;
    std::unordered_map<int, const MailFolder*> inboxes;
    for (const MailFolder& f : in.Working) {
        if (f.View == FolderSlot::Inbox && !inboxes.contains(f.Account)) inboxes[f.Account] = &f;
        const bool user = f.View >= FolderSlot::User;
        // A user folder counts as a parent only with show preference 0. One shown just while it
        // has unread mail (1) does not count even when it is visible, so its children do not
        // change their layout as mail is read.
        if ((user && Preference(in.Preferences, ShowKey(f.View), 0) == 0) || (!in.GmailView && f.View == FolderSlot::Inbox))
            parents.insert(ParentKey(f.Account, f.Path + DelimiterText(f.Delimiter)));
        // Tested after the lines above, so a folder that gets no entry here can still serve as a
        // parent or as its account's inbox.
        if (f.View <= FolderSlot::Trash) continue;
        // The size before the insertion is the index the new group receives from emplace_back, so
        // the two steps belong together.
        const auto [found, added] = groupOf.try_emplace(SlotNumber(f.View), groups.size());
        if (added) groups.emplace_back();
        groups[found->second].push_back(f);
    }
    struct Sorted {
        std::vector<MailFolder>* Folders;
        std::int32_t Rank;
        int Group;
    };
    std::vector<Sorted> order;
    order.reserve(groups.size());
    // The sorted records point into groups, which must not grow or be reordered from here on.
    for (auto& g : groups) {
        const MailFolder& first = g.front();
        const bool google = in.GoogleAccount && in.GoogleAccount(first.Account);
        // Slots below User keep their numeric order, while those from User upwards are capped to
        // one shared rank. Without the cap, their slot numbers would decide before the group and
        // the path could.
        order.push_back({&g, std::min(SlotNumber(first.View), SlotNumber(FolderSlot::User)),
                         FolderDisplay(first, google).Group});
    }
    std::stable_sort(order.begin(), order.end(), [&](const Sorted& a, const Sorted& b) {
        if (a.Rank != b.Rank) return a.Rank < b.Rank;
        if (a.Group != b.Group) return a.Group < b.Group;
        return in.PathLess(a.Folders->front().Path, b.Folders->front().Path);
    });

    std::vector<Entry> entries;
    entries.reserve(order.size());
    for (const Sorted& s : order) {
        std::vector<MailFolder>& g = *s.Folders;
        const MailFolder& first = g.front();
        const bool user = first.View >= FolderSlot::User;
        const int unread = UnreadSum(g);
        if (user) {
            const int show = Preference(in.Preferences, ShowKey(first.View), 0);
            // Preference 0 shows the folder, 1 shows it while it has unread mail and 2 hides it.
            // Slots below User skip this test.
            if (show == 2 || (show == 1 && unread == 0)) continue;
        }
        const bool google = in.GoogleAccount && in.GoogleAccount(first.Account);
        const bool label = in.GmailView && user && !first.GoogleSystem();
        Entry e;
        e.Slot = first.View;
        // A user folder opens in its own account, whose scope is the account number plus one:
        // account 2 gives scope 3. Other slots keep the tree's current scope.
        e.Scope = user ? first.Account + 1 : in.Scope;
        if (user && (label || !in.GmailView) && first.Delimiter != u'\0') {
            const std::string d = DelimiterText(first.Delimiter);
            // Tries each ancestor prefix, delimiter included: "Work/2024/Q1" is tested as "Work/"
            // and then "Work/2024/". One listed ancestor is enough, even if those between are
            // hidden; the indent still counts the full depth, here 28.
            for (std::size_t at = first.Path.find(d); at != std::string::npos; at = first.Path.find(d, at + d.size()))
                if (parents.contains(ParentKey(first.Account, first.Path.substr(0, at + d.size())))) {
                    e.Nested = true;
                    break;
                }
        }
        if (e.Nested) {
            e.Leaf = first.Leaf();
            e.Indent = Indent(first);
        }
        const FolderDisplayInfo display = FolderDisplay(first, google);
        e.Icon = first.View == FolderSlot::Junk ? "shield" : first.View == FolderSlot::Templates ? "pen" : display.Icon;
        // The unified Junk entry may span several accounts, and emptying one of them is enough to
        // replace the counter with the ellipsis.
        const bool emptying = first.View == FolderSlot::Junk &&
                              std::any_of(g.begin(), g.end(), [&](const MailFolder& f) {
                                  return in.Emptying.contains({f.Account, FolderSlot::Junk});
                              });
        e.Count = emptying ? "…" : FolderBadge(first.View, g, unread, CountMode(in.Preferences, first.View));
        // Follows the unread mail rather than the counter, so the entry is bold even when its mode
        // shows totals or nothing.
        e.Bold = unread > 0;
        bool belowInbox = false;
        if (user && !in.GmailView)
            if (const auto inbox = inboxes.find(first.Account); inbox != inboxes.end())
                belowInbox = first.IsBelow(*inbox->second);
        // The order of the tests decides: a folder below the inbox goes there first, which can
        // happen only outside the Gmail view, and a label can occur only inside it. Slots below
        // User end up among the server folders.
        e.Place = belowInbox ? Container::InboxChildren
                  : label    ? Container::Labels
                  : user && display.Group <= 1 ? Container::GoogleViews
                                               : Container::ServerFolders;
        // Left until the end, because the move empties the group that the badge and the emptying
        // test above still read.
        e.Folders = std::move(g);
        entries.push_back(std::move(e));
    }
    return entries;
}

// The top level is represented by a copy of the folder with an empty path and comes first when
// allowed. With firstOnly the search stops at the first match, which is enough to learn whether
// the folder can move at all.
std::vector<MailFolder> FolderTreeRules::MoveTargets(const MailFolder& folder, const std::vector<MailFolder>& all,
                                                     bool googleAccount, bool firstOnly) {
    std::vector<MailFolder> targets;
    MailFolder top = folder;
    top.Path.clear();
    if (folder.CanMoveTo(top, googleAccount)) {
        targets.push_back(top);
        if (firstOnly) return targets;
    }
    for (const MailFolder& f : all)
        if (folder.CanMoveTo(f, googleAccount)) {
            targets.push_back(f);
            if (firstOnly) break;
        }
    return targets;
}

// Builds items for the slot as a whole first, then a section for each matching folder. Without an
// account, the slot's folders from all accounts take part, so a unified slot yields several
// sections.
std::vector<FolderTreeRules::MenuItem> FolderTreeRules::Menu(const MenuInput& in) {
    std::vector<MailFolder> folders;
    for (const MailFolder& f : in.All)
        if (f.View == in.Slot && (!in.Account || f.Account == *in.Account)) folders.push_back(f);
    // A callback that is not set counts as "no": the account is then treated as locked and as not
    // Google's.
    const auto unlocked = [&](int account) { return in.Unlocked && in.Unlocked(account); };
    const auto google = [&](int account) { return in.GoogleAccount && in.GoogleAccount(account); };
    const auto emptying = [&](int account, FolderSlot slot) { return in.Emptying.contains({account, slot}); };

    std::vector<Item> items;
    if (!folders.empty()) {
        Item info = Line(Kind::Info, "{0} message(s) · {1} non lu(s)", {}, false);
        // The label keeps its {0} and {1}; the values travel separately in the same order.
        info.Numbers = {TotalSum(folders), UnreadSum(folders)};
        items.push_back(std::move(info));
    }
    if (folders.size() == 1 && folders.front().Conversations) {
        Item info = Line(Kind::Info, "{0} conversations · {1} messages", {}, false);
        info.Numbers = {*folders.front().Conversations, folders.front().Total};
        items.push_back(std::move(info));
    }
    // Trash spanning at least two folders gets one common item to empty it, which is disabled
    // while any of them is being emptied. The sections below then leave out their own item.
    const bool unified = in.Slot == FolderSlot::Trash && !in.Account && folders.size() >= 2;
    if (unified)
        items.push_back(Line(Kind::EmptyUnified, "Vider la corbeille…", "trash",
                             std::none_of(folders.begin(), folders.end(), [&](const MailFolder& f) {
                                 return emptying(f.Account, FolderSlot::Trash);
                             })));
    items.push_back(Line(Kind::Open, "Ouvrir", "folder"));
    items.push_back(Line(Kind::Search, "Rechercher dans ce dossier", "search"));
    Item refresh = Line(Kind::Refresh, "Actualiser", "refresh");
    // With several folders, or a locked account, the item carries no particular folder.
    if (folders.size() == 1 && unlocked(folders.front().Account)) refresh.Folder = folders.front();
    items.push_back(std::move(refresh));

    if (SlotNumber(in.Slot) >= 0) {
        items.push_back(Line(Kind::Separator, {}, {}));
        const auto style = in.Styles.find(in.Slot);
        const bool pinned = style != in.Styles.end() && style->second.Pinned;
        items.push_back(Line(Kind::Favourite, pinned ? "Retirer des favoris" : "Ajouter aux favoris", "star"));
        const auto row = std::find(in.FavouriteRows.begin(), in.FavouriteRows.end(), in.Slot);
        // Moving needs a second visible favourite. The first row gets no "up" and the last no
        // "down": with three rows, just the middle one gets both.
        if (pinned && row != in.FavouriteRows.end() && in.FavouriteRows.size() > 1) {
            if (row != in.FavouriteRows.begin()) items.push_back(Line(Kind::PinUp, "Monter dans les favoris", "up"));
            if (row + 1 != in.FavouriteRows.end())
                items.push_back(Line(Kind::PinDown, "Descendre dans les favoris", "down"));
        }
        items.push_back(Line(Kind::Colour, "Changer la couleur", "folder"));
        Item count = Line(Kind::Count, "Compteur du dossier", "settings");
        count.Code = folders.size() == 1 && google(folders.front().Account) ? 5 : 4;
        items.push_back(std::move(count));
        // Entries reads the show preference for slots from User upwards only, so the choice would
        // have no effect on others.
        if (in.Slot >= FolderSlot::User) items.push_back(Line(Kind::Show, "Dans la barre latérale", "settings"));
        if (folders.size() == 1) {
            Item manage = Line(Kind::ManageFolders, "Gérer les dossiers", "settings");
            manage.Folder = folders.front();
            items.push_back(std::move(manage));
        }
    }

    for (const MailFolder& folder : folders) {
        items.push_back(Line(Kind::Separator, {}, {}));
        const int account = folder.Account;
        const bool open = unlocked(account), gmail = google(account);
        if (folders.size() >= 2) {
            Item address = Line(Kind::Info, in.Address ? in.Address(account) : std::string(), {}, false);
            address.Literal = true;
            items.push_back(std::move(address));
        }
        // Searched among all folders, since the list built above holds just the menu's slot. Null
        // means the account has no Trash, which disables deleting a folder and emptying Junk.
        const MailFolder* trash = nullptr;
        for (const MailFolder& f : in.All)
            if (f.Account == account && f.View == FolderSlot::Trash) {
                trash = &f;
                break;
            }
        const bool editable = Editable(folder, gmail);
        if (editable) {
            items.push_back(Prompt("Déplacer vers…", "branch", 7, folder, open && in.CanMove && in.CanMove(folder)));
            items.push_back(Prompt("Renommer…", "pen", 2, folder, open));
            // A label that has others below it cannot be deleted, so its item is shown disabled.
            // Elsewhere, a folder already below Trash is offered a way back to the root instead of
            // a deletion.
            if (gmail) {
                const bool parent = std::any_of(in.All.begin(), in.All.end(),
                                                [&](const MailFolder& f) { return f.IsBelow(folder); });
                items.push_back(Prompt("Supprimer le libellé…", "trash", 8, folder, open && !parent));
            } else if (trash && folder.IsBelow(*trash)) {
                items.push_back(Prompt("Restaurer à la racine…", "back", 4, folder, open));
            } else {
                items.push_back(Prompt("Supprimer…", "trash", 3, folder, open && trash));
            }
        }
        // For a locked account the editing items above stay visible but disabled, and the section
        // ends with the item to reconnect. The items below can therefore assume an unlocked
        // account.
        if (!open) {
            Item reconnect = Line(Kind::Reconnect, "Reconnecter", "settings");
            reconnect.Folder = folder;
            items.push_back(std::move(reconnect));
            continue;
        }
        if (folder.View == FolderSlot::Junk)
            items.push_back(Prompt("Vider les pourriels…", "trash", 5, folder,
                                   !emptying(account, FolderSlot::Junk) && folder.Total > 0 && trash));
        if (folder.View == FolderSlot::Trash && !unified)
            items.push_back(Prompt("Vider la corbeille…", "trash", 10, folder,
                                   folder.Total > 0 && !emptying(account, FolderSlot::Trash)));
        items.push_back(Prompt(gmail ? "Créer un libellé" : "Nouveau dossier à la racine…", "plus", 6, folder, true));
        // On a Google account only an editable label can receive a sub-label; on other accounts
        // every folder is offered a sub-folder.
        if (editable || !gmail)
            items.push_back(Prompt(gmail ? "Créer un sous-libellé…" : "Créer un sous-dossier…", "plus", 0, folder, true));
        // Each of the two marks is enabled only if it would change something: with 10 messages,
        // all unread, marking as read is possible and marking as unread is not.
        items.push_back(Prompt("Tout marquer comme lu…", "check", 1, folder, folder.Unread > 0));
        items.push_back(Prompt("Tout marquer comme non lu…", "mail", 9, folder, folder.Unread < folder.Total));
    }
    return items;
}

}  // namespace tarnwick
