// The folder tree's rules without widgets: counters, display names, favourites, nesting and the folder
// menu's items.
#include <gtest/gtest.h>

#include <algorithm>

#include "sidebar/FolderTreeRules.h"

namespace tarnwick {
namespace {

using Rules = FolderTreeRules;
using Kind = FolderTreeRules::MenuItem::Kind;

MailFolder F(int account, std::string path, int slot, int total = 0, int unread = 0,
             std::optional<int> conversations = std::nullopt) {
    return {account, std::move(path), static_cast<FolderSlot>(slot), total, unread, u'/', conversations};
}

TEST(FolderTreeRules, BadgesByCounterMode) {
    const std::vector<MailFolder> trash{F(0, "Trash", 4, 5, 2, 3)};
    const std::vector<MailFolder> two{F(0, "Trash", 4, 5, 2, 3), F(1, "Trash", 4, 4, 1)};
    struct Case {
        FolderSlot slot;
        std::vector<MailFolder> folders;
        int fallback, mode;
        std::string badge;
    } cases[] = {
        {FolderSlot::Trash, trash, 2, 0, "3"},      // one Gmail trash: its conversations
        {FolderSlot::Trash, two, 3, 0, "3"},        // two trash folders: the fallback (their unread)
        {FolderSlot::Trash, trash, 2, 1, "2"},
        {FolderSlot::Trash, two, 0, 2, "9"},
        {FolderSlot::Trash, trash, 2, 3, ""},
        {FolderSlot::Trash, two, 0, 4, "7"},        // conversations where known, else the total
        {FolderSlot::Sent, {F(0, "Sent", 1, 0, 0)}, 0, 2, ""},  // a total of 0 shows nothing
        {FolderSlot::Inbox, {}, 12, 0, "12"},
        {FolderSlot::Inbox, {}, 12, 9, "12"},       // unknown modes are the default
    };
    for (const Case& c : cases)
        EXPECT_EQ(Rules::FolderBadge(c.slot, c.folders, c.fallback, c.mode), c.badge) << c.mode;
}

TEST(FolderTreeRules, FolderDisplayOfGmailAndOtherFolders) {
    struct Case {
        std::string path;
        bool google;
        std::string name, icon;
        int group;
    } cases[] = {
        {"Projets", false, "Projets", "folder", 10},
        {"[Gmail]/Starred", false, "[Gmail]/Starred", "folder", 10},
        {"Clients", true, "Clients", "label", 10},
        {"[Gmail]/Starred", true, "Messages suivis", "star", 0},
        {"[Gmail]/Markiert", true, "Messages suivis", "star", 0},
        {"[Gmail]/Important", true, "Important", "important", 1},
        {"[Google Mail]/Alle Nachrichten", true, "Tous les messages", "allMail", 2},
        {"[Gmail]/Chats", true, "Chats", "mail", 3},
    };
    for (const Case& c : cases) {
        const FolderDisplayInfo d = Rules::FolderDisplay(F(0, c.path, 101), c.google);
        EXPECT_EQ(std::tie(d.Name, d.Icon, d.Group), std::tie(c.name, c.icon, c.group)) << c.path;
    }
}

TEST(FolderTreeRules, FavouritesOrderAndShift) {
    const std::vector<MailFolder> folders{F(0, "INBOX", 0), F(0, "Work", 101), F(1, "Other", 102)};
    std::map<FolderSlot, FolderStyle> styles{{FolderSlot::Sent, {std::nullopt, true}},
                                             {FolderSlot::Archive, {std::nullopt, true}},
                                             {static_cast<FolderSlot>(101), {std::nullopt, true}},
                                             {static_cast<FolderSlot>(150), {std::nullopt, true}}};  // gone
    const auto name = [](FolderSlot s) {
        return s == FolderSlot::Sent ? std::string("Envoyés") : s == FolderSlot::Archive ? "Archives" : "Work";
    };
    const auto less = [](const std::string& a, const std::string& b) { return a < b; };
    FolderPreferences prefs;
    // Without positions: by name; a user slot without a folder drops out.
    EXPECT_EQ(Rules::PinnedOrder(styles, folders, prefs, name, less),
              (std::vector<FolderSlot>{FolderSlot::Archive, FolderSlot::Sent, static_cast<FolderSlot>(101)}));
    prefs["folder.pin.101"] = 0;
    const auto order = Rules::PinnedOrder(styles, folders, prefs, name, less);
    EXPECT_EQ(order.front(), static_cast<FolderSlot>(101));
    const auto all = [](FolderSlot) { return true; };
    EXPECT_TRUE(Rules::ShiftPin(order, order.front(), -1, all, prefs).empty());
    // Hidden favourites are stepped over; only the changed positions are written.
    const auto shown = [](FolderSlot s) { return s != FolderSlot::Archive; };
    EXPECT_EQ(Rules::ShiftPin(order, order.front(), 1, shown, prefs),
              (std::map<std::string, std::int32_t>{{"folder.pin.101", 2}, {"folder.pin.3", 1}, {"folder.pin.1", 0}}));
}

TEST(FolderTreeRules, EntriesNestAndIndentUnderShownParents) {
    std::vector<MailFolder> working{F(0, "INBOX", 0),          F(0, "INBOX/Projets", 101), F(0, "INBOX/Projets/Alpha", 102),
                                    F(0, "Junk", 5, 2, 1),     F(0, "a/b/c/d/e/f/g", 103),   F(0, "Zeta", 104),
                                    F(0, "Work", 105, 0, 0),   F(0, "Work/Sub", 106)};
    FolderPreferences prefs{{"folder.show.101", 2}, {"folder.show.105", 1}};
    const EmptyingSet emptying{{0, FolderSlot::Junk}};
    const Rules::TreeInput in{working, false, 1, prefs, emptying, [](int) { return false; },
                              [](const std::string& a, const std::string& b) { return a < b; }};
    const auto entries = Rules::Entries(in);
    std::vector<std::tuple<std::string, bool, int, Rules::Container>> seen;
    for (const auto& e : entries)
        seen.emplace_back(e.Nested ? e.Leaf : e.Folders.front().Path, e.Nested, e.Indent, e.Place);
    using C = Rules::Container;
    // The hidden parent still leaves the inbox as a shown parent; Work (shown only while unread) hides and
    // its child is drawn by its full path; six delimiters indent 56.
    EXPECT_EQ(seen, (std::vector<std::tuple<std::string, bool, int, Rules::Container>>{
                        {"Junk", false, 0, C::ServerFolders},
                        {"Alpha", true, 28, C::InboxChildren},
                        {"Work/Sub", false, 0, C::ServerFolders},
                        {"Zeta", false, 0, C::ServerFolders},
                        {"a/b/c/d/e/f/g", false, 0, C::ServerFolders}}));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].Count, "…");  // being emptied
    EXPECT_EQ(entries[0].Icon, "shield");
    EXPECT_TRUE(entries[0].Bold);
    const auto alpha = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Leaf == "Alpha"; });
    ASSERT_NE(alpha, entries.end());
    EXPECT_EQ(alpha->Indent, 28);
    EXPECT_EQ(alpha->Place, C::InboxChildren);
    const auto sub = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.Folders.front().Path == "Work/Sub"; });
    ASSERT_NE(sub, entries.end());
    EXPECT_FALSE(sub->Nested);
    EXPECT_EQ(sub->Scope, 1);
    EXPECT_EQ(Rules::Indent(F(0, "a/b/c/d/e/f/g", 103)), 56);
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const auto& e) { return e.Folders.front().Path == "Work"; }));
}

TEST(FolderTreeRules, MenuItemsAndTheirStates) {
    const std::vector<MailFolder> all{F(0, "INBOX", 0, 3, 3), F(0, "Trash", 4, 2, 0), F(0, "Junk", 5, 0, 0),
                                      F(0, "Trash/Old", 101, 1, 0), F(0, "Work", 102, 4, 1), F(1, "INBOX", 0),
                                      F(1, "Trash", 4, 1, 0)};
    const std::map<FolderSlot, FolderStyle> styles;
    const EmptyingSet none;
    const std::vector<FolderSlot> rows;
    const auto menu = [&](int slot, std::optional<int> account, bool unlocked = true) {
        const Rules::MenuInput in{static_cast<FolderSlot>(slot), account, all, styles, none, rows,
                                  [unlocked](int) { return unlocked; }, [](int) { return false; },
                                  [](int a) { return "u" + std::to_string(a) + "@example.test"; },
                                  [](const MailFolder&) { return true; }};
        std::vector<std::string> texts;
        for (const auto& item : Rules::Menu(in))
            if (item.What != Kind::Separator) texts.push_back(item.Label + (item.Enabled ? "" : " (off)"));
        return texts;
    };
    const auto has = [](const std::vector<std::string>& texts, const std::string& t) {
        return std::find(texts.begin(), texts.end(), t) != texts.end();
    };
    // The starred view: open, search and refresh only.
    EXPECT_EQ(menu(-1, std::nullopt), (std::vector<std::string>{"Ouvrir", "Rechercher dans ce dossier", "Actualiser"}));
    // The unified trash: one emptying item on top, addresses, no per-account emptying.
    const auto unified = menu(4, std::nullopt);
    EXPECT_EQ(unified[1], "Vider la corbeille…");
    EXPECT_TRUE(has(unified, "u1@example.test (off)"));
    EXPECT_EQ(std::count(unified.begin(), unified.end(), "Vider la corbeille…"), 1);
    // One account: its own emptying item; junk without messages cannot be emptied.
    EXPECT_TRUE(has(menu(4, 0), "Vider la corbeille…"));
    EXPECT_FALSE(has(menu(4, 0), "u0@example.test (off)"));
    EXPECT_TRUE(has(menu(5, 0), "Vider les pourriels… (off)"));
    // A folder in the trash is restored, not deleted; an inbox with only unread messages cannot be marked unread.
    EXPECT_TRUE(has(menu(101, 0), "Restaurer à la racine…"));
    EXPECT_TRUE(has(menu(102, 0), "Supprimer…"));
    EXPECT_TRUE(has(menu(0, 0), "Tout marquer comme non lu… (off)"));
    EXPECT_TRUE(has(menu(0, 0), "Tout marquer comme lu…"));
    // A locked account: reconnect instead of the creation and marking items; editing items stay, off.
    const auto locked = menu(102, 0, false);
    EXPECT_TRUE(has(locked, "Reconnecter"));
    EXPECT_TRUE(has(locked, "Renommer… (off)"));
    EXPECT_FALSE(has(locked, "Tout marquer comme lu…"));
    // A slot no account has: no counts, no per-folder items, the appearance group still.
    const auto nobody = menu(6, 0);
    EXPECT_EQ(nobody.front(), "Ouvrir");
    EXPECT_TRUE(has(nobody, "Ajouter aux favoris"));
    EXPECT_FALSE(has(nobody, "Reconnecter"));
}

TEST(FolderTreeRules, MoveTargets) {
    const std::vector<MailFolder> all{F(0, "INBOX", 0), F(0, "Sent", 1), F(0, "A", 101), F(0, "A/B", 102),
                                      F(0, "C", 103), F(1, "D", 104)};
    const auto paths = [&](const MailFolder& folder) {
        std::vector<std::string> out;
        for (const MailFolder& t : Rules::MoveTargets(folder, all, false)) out.push_back(t.Path);
        return out;
    };
    EXPECT_EQ(paths(all[2]), (std::vector<std::string>{"INBOX", "C"}));      // not into itself or below
    EXPECT_EQ(paths(all[3]), (std::vector<std::string>{"", "INBOX", "C"}));  // top level first; not where it is
    EXPECT_TRUE(Rules::MoveTargets(all[0], all, false).empty());            // system folders do not move
}

}  // namespace
}  // namespace tarnwick
