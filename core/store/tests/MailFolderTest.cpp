#include <gtest/gtest.h>

#include <unordered_map>

#include "store/MailFolder.h"

namespace tarnwick {
namespace {

MailFolder Folder(std::string path, std::int32_t view = 101, char16_t delimiter = u'/', std::int32_t account = 0) {
    return {account, std::move(path), FolderSlot{view}, 0, 0, delimiter, std::nullopt};
}

const MailFolder kTop = Folder("", 0);

TEST(MailFolder, GoogleSystemAndLeaf) {
    const std::tuple<const char*, char16_t, bool, const char*> cases[] = {
        {"[Gmail]/Important", u'/', true, "Important"},
        {"[GMAIL]", u'/', true, "[GMAIL]"},
        {"[Google Mail]/Sent", u'/', true, "Sent"},
        {"[googlemail].Spam", u'.', true, "Spam"},
        {"Gmail", u'/', false, "Gmail"},
        {"Archive/[Gmail]", u'/', false, "[Gmail]"},
        {"[Gmail]/x", u'\0', false, "[Gmail]/x"},
        {"Projets/2024/Été", u'/', false, "Été"},
    };
    for (const auto& [path, delimiter, system, leaf] : cases) {
        MailFolder f = Folder(path, 101, delimiter);
        EXPECT_EQ(f.GoogleSystem(), system) << path;
        EXPECT_EQ(f.Leaf(), leaf) << path;
    }
}

TEST(MailFolder, CanMoveTo) {
    const MailFolder projets = Folder("Projets", 101), y2024 = Folder("Projets/2024", 102),
                     autre = Folder("Autre", 103), gmailImportant = Folder("[Gmail]/Important", 104),
                     inbox = Folder("INBOX", 0), sent = Folder("Sent", 1);
    struct Case {
        const MailFolder& folder;
        const MailFolder& target;
        bool google;
        bool allowed;
        const char* why;
    };
    const MailFolder otherAccount = Folder("Autre", 105, u'/', 1);
    const MailFolder dotted = Folder("Autre", 106, u'.');
    const MailFolder flat = Folder("Plat", 107, u'\0');
    const Case cases[] = {
        {y2024, kTop, false, true, "nested folder to the top level"},
        {projets, kTop, false, false, "already at the top level"},
        {projets, y2024, false, false, "under its own descendant"},
        {projets, projets, false, false, "under itself"},
        {y2024, projets, false, false, "already there"},
        {autre, projets, false, true, "user folder under a user folder"},
        {autre, gmailImportant, true, false, "Gmail account: under a Gmail system folder"},
        {autre, gmailImportant, false, true, "other IMAP account: [Gmail] is an ordinary name"},
        {autre, inbox, true, false, "Gmail account: under INBOX"},
        {autre, inbox, false, true, "other IMAP account: under INBOX"},
        {autre, sent, false, false, "under another system folder"},
        {inbox, projets, false, false, "a system folder never moves"},
        {gmailImportant, projets, true, false, "a Gmail system folder never moves"},
        {autre, otherAccount, false, false, "across accounts"},
        {autre, dotted, false, false, "different delimiters"},
        {flat, autre, false, false, "no delimiter"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.folder.CanMoveTo(c.target, c.google), c.allowed) << c.why;
}

TEST(MailFolder, Equality) {
    MailFolder a = Folder("A"), b = Folder("A");
    EXPECT_EQ(a, b);
    b.Conversations = 0;
    EXPECT_NE(a, b);
    EXPECT_EQ((FolderStyle{"#2563EB", true}), (FolderStyle{"#2563EB", true}));
    EXPECT_NE((FolderStyle{std::nullopt, false}), (FolderStyle{"", false}));
}

TEST(MailFolder, MapsKnowAFolderByAccountAndPath) {
    // The same folder read before and after a sync: other counters, the same key.
    MailFolder before = Folder("Projets"), after = Folder("Projets");
    after.Total = 12;
    after.Unread = 3;
    after.Conversations = 2;
    std::unordered_map<MailFolder, int, MailFolder::IdentityHash, MailFolder::SameIdentity> seen;
    ++seen[before];
    ++seen[after];
    ++seen[Folder("Projets", 101, u'/', 1)];  // another account's folder of the same name
    ++seen[Folder("projets")];                // paths compare exactly, as the folder rows do
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.at(before), 2);
    EXPECT_NE(before, after);
}

}  // namespace
}  // namespace tarnwick
