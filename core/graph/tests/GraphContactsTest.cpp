// Contact folders and contacts read from the fake Graph: labels of nested folders, the depth and count
// limits, one contact in two places, the second read of a list that held contacts, and the test
// whether an entry can be written back.
#include <gtest/gtest.h>

#include "cloud/VaultJsonReader.h"
#include "graph/tests/GraphSuite.h"
#include "support/KeyringPeer.h"

// Reads folders and contacts through MicrosoftOrganizer from mailboxes built by Book, then checks
// both the entries returned and the exact requests sent. Folder lists are walked level by level
// first; contact reads take the main list and then the chosen folders in turn. Configure replaces
// the fake's whole state, so a test that needs a one-time behaviour again configures it again. The
// last test needs no server and checks static rules only.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;

class GraphContacts : public testing::GraphSuite {
  protected:
    // A null parent makes a top-level folder; otherwise parent is the id of the folder that holds
    // it.
    static json Folder(const std::string& id, const std::string& name, json parent = nullptr) {
        return {{"id", id}, {"displayName", name}, {"parent", parent}};
    }
    // Contacts are keyed by folder id, with the empty key for the main list. Folders without a key
    // of their own hold no contacts.
    static json Book(json folders, json contacts = json::object()) {
        json mailbox = Mailbox();
        mailbox["folders"] = std::move(folders);
        mailbox["contacts"] = std::move(contacts);
        return mailbox;
    }
    // Joins titles in the order read, each followed by a space, so expected texts end in one. A
    // contact from a folder shows it after an @.
    static std::string Names(const std::vector<DavEntry>& entries) {
        std::string text;
        for (const DavEntry& e : entries) text += e.Title + (e.GraphFolder ? "@" + e.GraphFolder->Name : "") + " ";
        return text;
    }
};

TEST_F(GraphContacts, FoldersAreLabelledWithTheirParentsBreadthFirst) {
    graph_->Configure(Book({Folder("F1", "Clients"), Folder("F2", "Fournisseurs"), Folder("F3", "Paris", "F1"),
                            Folder("F4", "Nord", "F3"), Folder("F5", "Paris", "F2")}));
    // F5 comes before F4 although F4 was listed first: F5 is on the second level and F4 on the
    // third. The two folders named Paris are told apart only by their parents' names.
    const std::vector<MicrosoftContactFolder> expected{{"F1", "Clients"},
                                                       {"F2", "Fournisseurs"},
                                                       {"F3", "Clients / Paris"},
                                                       {"F5", "Fournisseurs / Paris"},
                                                       {"F4", "Clients / Paris / Nord"}};
    EXPECT_EQ(Organizer().ContactFolders({}), expected);
    EXPECT_EQ(Sent().front(), "GET contactFolders?$select=id,displayName&$top=100");
    EXPECT_EQ(Sent()[1], "GET contactFolders/F1/childFolders?$select=id,displayName&$top=100");

    // A blank name or one with a control character fails the whole listing; the folder is not
    // skipped.
    for (const json& bad : {Folder("F1", " "), Folder("F1", "a\tb")}) {
        graph_->Configure(Book({bad}));
        EXPECT_THROW(Organizer().ContactFolders({}), InvalidDataException);
    }
    // The same folder listed twice.
    graph_->Configure(Book({Folder("F1", "Clients")}));
    // F1 appears as its own child. Followed without a check, such an answer would send the walk
    // round for ever.
    graph_->Server().Answer("GET", "/v1.0/me/contactFolders/F1/childFolders?$select=id,displayName&$top=100", 200,
                            json{{"value", {{{"id", "F1"}, {"displayName", "Encore"}}}}}.dump());
    EXPECT_THROW(Organizer().ContactFolders({}), InvalidDataException);
}

TEST_F(GraphContacts, DepthAndCountLimits) {
    // Builds one folder per level, each the child of the one before, so the argument is the number
    // of levels.
    const auto chain = [](int levels) {
        json folders = json::array({Folder("L0", "N0")});
        for (int i = 1; i < levels; ++i)
            folders.push_back(Folder("L" + std::to_string(i), "N" + std::to_string(i), "L" + std::to_string(i - 1)));
        return folders;
    };
    graph_->Configure(Book(chain(32)));  // levels 0 to 31
    // 32 levels are accepted and 33 refused. Going over the limit throws instead of returning a
    // shortened list.
    const auto deepest = Organizer().ContactFolders({});
    ASSERT_EQ(deepest.size(), 32u);
    EXPECT_TRUE(deepest.back().Name.ends_with("N30 / N31"));
    graph_->Configure(Book(chain(33)));  // a folder at level 32
    EXPECT_THROW(Organizer().ContactFolders({}), InvalidDataException);

    json many = json::array();
    // All of these are top-level folders, so only the count is tested: 512 pass, and one more
    // makes the read fail.
    for (int i = 0; i < 512; ++i) many.push_back(Folder("M" + std::to_string(i), "Dossier " + std::to_string(i)));
    graph_->Configure(Book(many));
    EXPECT_EQ(Organizer().ContactFolders({}).size(), 512u);
    many.push_back(Folder("M512", "Un de trop"));
    graph_->Configure(Book(many));
    EXPECT_THROW(Organizer().ContactFolders({}), InvalidDataException);
}

TEST_F(GraphContacts, MainListThenChosenFolders) {
    using testing::GraphFake;
    // The equals sign in the id is there to show that it is percent-encoded in the request path,
    // as F%3D1 below.
    const MicrosoftContactFolder clients{"F=1", "Clients"};
    graph_->Configure(Book({Folder("F=1", "Clients"), Folder("F2", "Autres")},
                           {{"", {GraphFake::Contact("C1", "Anne"), GraphFake::Contact("C2", "Bruno")}},
                            {"F=1", {GraphFake::Contact("C3", "Chloé")}},
                            {"F2", {GraphFake::Contact("C4", "Denis")}}}));
    const std::vector<MicrosoftContactFolder> chosen{clients};
    const auto entries = Organizer().ReadContacts(chosen, false, {}, {}, false);
    // The main list comes first and its entries carry no folder. Denis is absent because his
    // folder was not chosen.
    EXPECT_EQ(Names(entries), "Anne Bruno Chloé@Clients ");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2].GraphContactId, "C3");
    EXPECT_EQ(entries[2].GraphFolder, clients);
    EXPECT_EQ(entries[0].Contact->Url, "urn:tarnwick:graph:" + Organizer().ItemKey("C1"));
    // The exported card's UID uses the same key as the address, so both come from one Graph id.
    EXPECT_NE(entries[0].Contact->Export().find("UID:" + Organizer().ItemKey("C1") + "@graph.tarnwick"),
              std::string::npos);
    EXPECT_TRUE(MicrosoftOrganizer::CanEdit(entries[0]));
    EXPECT_EQ(Sent()[0], "GET contacts?$top=200&$select=" + std::string(MicrosoftOrganizer::kContactMembers));
    EXPECT_TRUE(Sent()[1].starts_with("GET contactFolders/F%3D1/contacts?$top=200&$select=id,changeKey,"));

    // With no folder chosen only the main list is read.
    graph_->Server().ClearRequests();
    // Kind 0 reads contacts. The second flag, false here, would ask for a second read of an empty
    // main list.
    EXPECT_EQ(Organizer().Read(0, false, false, {}).size(), 2u);
    EXPECT_EQ(Sent().size(), 1u);

    // One contact in two places fails the whole read.
    graph_->Configure(Book({Folder("F=1", "Clients")}, {{"", {GraphFake::Contact("C1", "Anne")}},
                                                        {"F=1", {GraphFake::Contact("C1", "Anne")}}}));
    EXPECT_THROW(Organizer().ReadContacts(chosen, false, {}, {}, false), InvalidDataException);
    // A folder whose id no longer makes a path.
    const std::vector<MicrosoftContactFolder> broken{{"..", "Cassé"}};
    EXPECT_THROW(Organizer().ReadContacts(broken, false, {}, {}, false), InvalidDataException);
}

TEST_F(GraphContacts, AnEmptyListIsReadTwiceOnlyWhenItHeldContacts) {
    using testing::GraphFake;
    const MicrosoftContactFolder clients{"F1", "Clients"}, others{"F2", "Autres"};
    const std::vector<MicrosoftContactFolder> chosen{clients, others};
    const json book = Book({Folder("F1", "Clients"), Folder("F2", "Autres")},
                           {{"", {GraphFake::Contact("C1", "Anne")}}, {"F1", {GraphFake::Contact("C3", "Chloé")}}});
    // Last time Clients held Chloé and Autres nothing; both answer empty first now.
    json once = book;
    // Lists named here answer empty at their first read and with their real content afterwards.
    once["empty_once"] = {"F1", "F2"};
    graph_->Configure(once);
    DavEntry previous;
    previous.Title = "Chloé";
    previous.GraphFolder = clients;
    // One previous entry in Clients is enough to make an empty answer doubtful. F1 is asked twice
    // and gives Chloé; F2 had no previous entry, so its first empty answer stands.
    const auto entries = Organizer().ReadContacts(chosen, false, {previous}, {}, false);
    EXPECT_EQ(Names(entries), "Anne Chloé@Clients ");
    const auto sent = Sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.starts_with("GET contactFolders/F1/"); }), 2);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.starts_with("GET contactFolders/F2/"); }), 1);

    // The main list with the second-read flag; without it an empty answer is believed.
    once = book;
    once["empty_once"] = {""};
    graph_->Configure(once);
    EXPECT_EQ(Organizer().Read(0, false, true, {}).size(), 1u);
    // Configured again because the read before has used up the one empty answer.
    graph_->Configure(once);
    EXPECT_TRUE(Organizer().Read(0, false, false, {}).empty());
}

TEST(GraphContactRules, OnlyEntriesWithAnIdAndAUsableTagCanBeEdited) {
    const auto entry = [](std::optional<std::string> id, std::optional<std::string> etag) {
        DavEntry e;
        e.GraphContactId = std::move(id);
        e.Contact = ContactCard({{"FN", "Anne"}}, "urn:tarnwick:graph:x", std::move(etag));
        return e;
    };
    EXPECT_TRUE(MicrosoftOrganizer::CanEdit(entry("C1", "W/\"1\"")));
    // In an If-Match header * matches whatever version exists, so a write with it could overwrite
    // a change made elsewhere. It counts as no tag.
    EXPECT_FALSE(MicrosoftOrganizer::CanEdit(entry("C1", "*")));
    EXPECT_FALSE(MicrosoftOrganizer::CanEdit(entry("C1", std::nullopt)));
    EXPECT_FALSE(MicrosoftOrganizer::CanEdit(entry("C1", "")));
    EXPECT_FALSE(MicrosoftOrganizer::CanEdit(entry("", "W/\"1\"")));
    EXPECT_FALSE(MicrosoftOrganizer::CanEdit(entry(std::nullopt, "W/\"1\"")));
    EXPECT_EQ(MicrosoftOrganizer::ContactsPath(std::nullopt), "contacts");
    // The slash inside the id has to be encoded, or it would split the id into two path segments.
    EXPECT_EQ(MicrosoftOrganizer::ContactsPath(MicrosoftContactFolder{"a/b", "x"}), "contactFolders/a%2Fb/contacts");
}

}  // namespace
}  // namespace tarnwick
