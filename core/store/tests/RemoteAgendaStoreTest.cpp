#include <gtest/gtest.h>

#include "calendar/DavJson.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

constexpr int kMicrosoft = 1, kGoogle = 2;

std::vector<std::string> Names(const std::vector<AgendaBook>& books) {
    std::vector<std::string> names;
    for (const auto& b : books) names.push_back(b.Agenda.Name);
    return names;
}

class RemoteAgendas : public testing::OrganizerStoreTest {
protected:
    // Counts the writes to the books table from here on.
    void CountWrites() {
        store.AgendaBooks(kGoogle, std::nullopt, false, std::nullopt);  // makes the table
        store.Open().Execute(
            "CREATE TABLE book_writes(n INTEGER);"
            "CREATE TRIGGER w1 AFTER INSERT ON google_books BEGIN INSERT INTO book_writes VALUES(1); END;"
            "CREATE TRIGGER w2 AFTER UPDATE ON google_books BEGIN INSERT INTO book_writes VALUES(1); END;"
            "CREATE TRIGGER w3 AFTER DELETE ON google_books BEGIN INSERT INTO book_writes VALUES(1); END;");
    }
    std::int64_t Writes() { return Count("SELECT count(*) FROM book_writes"); }
};

TEST_F(RemoteAgendas, SelectionsAreKeptPerProviderAndAddress) {
    EXPECT_EQ(store.SelectionKey(kMicrosoft), "graph:bob@outlook.com");
    EXPECT_EQ(store.SelectionKey(kGoogle), "carol@gmail.com");
    EXPECT_THROW(store.SelectionKey(3), ArgumentOutOfRangeException);
    EXPECT_THROW(store.AgendaSelection(-1), ArgumentOutOfRangeException);
    // Nothing saved: the default calendar of a Microsoft account, no choice for a Google account.
    EXPECT_EQ(store.AgendaSelection(kMicrosoft), (std::set<std::string>{""}));
    EXPECT_EQ(store.AgendaSelection(kGoogle), std::nullopt);

    const std::vector<std::string> ids{"b", "a", "b", "A"};
    store.SaveAgendaSelection(kGoogle, ids);
    EXPECT_EQ(Text("SELECT selected FROM google_selection WHERE address='carol@gmail.com'"), R"(["b","a","A"])");
    EXPECT_EQ(store.AgendaSelection(kGoogle), (std::set<std::string>{"A", "a", "b"}));
    store.SaveAgendaSelection(kGoogle, std::vector<std::string>{});
    EXPECT_EQ(store.AgendaSelection(kGoogle), std::set<std::string>{});
    // A Google row under the same address does not stand for the Microsoft account.
    store.Open().Execute("INSERT INTO google_selection VALUES('BOB@outlook.com','[\"x\"]')");
    EXPECT_EQ(store.AgendaSelection(kMicrosoft), (std::set<std::string>{""}));
    store.SaveAgendaSelection(kMicrosoft, std::vector<std::string>{"", "cal"});
    EXPECT_EQ(store.AgendaSelection(kMicrosoft), (std::set<std::string>{"", "cal"}));
    EXPECT_EQ(Count("SELECT count(*) FROM google_selection"), 3);
}

TEST_F(RemoteAgendas, AFreshListUpdatesOnlyWhatChangedAndKeepsIdsAndEvents) {
    CountWrites();
    std::vector<RemoteAgenda> fresh{{"work", "Travail", "#111111", true}, {"home", "Maison", "#222222", false},
                                    {"team", "Équipe", "#333333", true}};
    auto books = store.AgendaBooks(kGoogle, fresh, true, std::nullopt);
    EXPECT_EQ(Writes(), 3);
    ASSERT_EQ(Names(books), (std::vector<std::string>{"Maison", "Travail", "Équipe"}));  // binary order
    EXPECT_EQ(books[1].Agenda, fresh[0]);
    EXPECT_GT(books[1].Id, 1'000'000'000);
    const std::int32_t workId = books[1].Id;
    const std::vector<DavEntry> events{testing::LocalEvent("e@x").Master()};
    store.SaveAgendaEvents(kGoogle, workId, events);

    // The same list again writes nothing; and a fresh list hands out no events even when asked.
    books = store.AgendaBooks(kGoogle, fresh, true, std::nullopt);
    EXPECT_EQ(Writes(), 4);  // the events above
    for (const auto& b : books) EXPECT_TRUE(b.Items.empty());

    // Renamed at the provider: only that row, which keeps its id and events; a calendar no longer
    // listed loses its row.
    fresh[0].Name = "Bureau";
    fresh.pop_back();
    books = store.AgendaBooks(kGoogle, fresh, false, std::nullopt);
    EXPECT_EQ(Writes(), 6);
    EXPECT_EQ(Names(books), (std::vector<std::string>{"Bureau", "Maison"}));
    EXPECT_EQ(books[0].Id, workId);
    books = store.AgendaBooks(kGoogle, std::nullopt, true, std::nullopt);
    EXPECT_EQ(DavJson::Write(books[0].Items), DavJson::Write(events));
    EXPECT_TRUE(books[1].Items.empty());
    // A filter that does not name a calendar gives it no events, and still the book.
    books = store.AgendaBooks(kGoogle, std::nullopt, true, std::set<std::string>{"home"});
    EXPECT_EQ(books.size(), 2u);
    EXPECT_TRUE(books[0].Items.empty());
    books = store.AgendaBooks(kGoogle, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(books[0].Items.empty());
}

TEST_F(RemoteAgendas, BooksBelongToOneProviderOfOneAccount) {
    store.AgendaBooks(kMicrosoft, std::vector<RemoteAgenda>{{"", "Calendrier", "#000000", true}}, false, std::nullopt);
    const auto google = store.AgendaBooks(kGoogle, std::vector<RemoteAgenda>{{"", "Agenda", "#000000", true}}, false,
                                          std::nullopt);
    EXPECT_EQ(Text("SELECT group_concat(owner) FROM (SELECT owner FROM google_books ORDER BY owner)"), "-2,2");
    EXPECT_EQ(Names(store.AgendaBooks(kMicrosoft, std::nullopt, false, std::nullopt)),
              std::vector<std::string>{"Calendrier"});
    // Events of another account's book, or of a book that is gone, are refused.
    EXPECT_THROW(store.SaveAgendaEvents(kMicrosoft, google[0].Id, {}), InvalidOperationException);
    store.AgendaBooks(kGoogle, std::vector<RemoteAgenda>{}, false, std::nullopt);
    EXPECT_THROW(store.SaveAgendaEvents(kGoogle, google[0].Id, {}), InvalidOperationException);
    EXPECT_THROW(store.AgendaBooks(5, std::nullopt, false, std::nullopt), ArgumentOutOfRangeException);
}

TEST_F(RemoteAgendas, StoredEventsBeforeTheFirstListAndBeyondTheIdRange) {
    // No table yet: no such book.
    EXPECT_THROW(store.SaveAgendaEvents(kGoogle, 1'000'000'001, {}), InvalidOperationException);
    store.AgendaBooks(kGoogle, std::nullopt, false, std::nullopt);
    store.Open().Execute(
        "INSERT INTO google_books(id,owner,remote,label,color,writable,items) VALUES(1147483647,2,'a','A','#0',1,"
        "'null')");
    const auto books = store.AgendaBooks(kGoogle, std::nullopt, true, std::nullopt);
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].Id, 2147483647);
    EXPECT_TRUE(books[0].Items.empty());
    store.Open().Execute(
        "INSERT INTO google_books(id,owner,remote,label,color,writable) VALUES(1147483648,2,'b','B','#0',1)");
    EXPECT_THROW(store.AgendaBooks(kGoogle, std::nullopt, false, std::nullopt), OverflowException);
}

}  // namespace
}  // namespace tarnwick
