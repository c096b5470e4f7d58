// Contact writes against the fake Graph: what a card may carry, one contact only after a lost answer
// (found again by its hidden mark), the reservation kept or released by the POST's outcome, the
// smallest change under If-Match with the name shown kept, address objects kept whole, and deletions
// that leave a trash copy only when they happen.
#include <gtest/gtest.h>

#include "graph/tests/GraphSuite.h"
#include "support/KeyringPeer.h"

// Drives MicrosoftOrganizer's contact writes and judges each by what it leaves behind: the
// requests the fake server recorded, the contacts the fake now holds, and the rows in the local
// store. A test usually configures a mailbox, clears the recorded requests, makes one call and
// then reads these back. The server and the store are static and shared by the tests, so SetUp
// empties the cached list and the reservations first. Updates and deletions start from an entry
// that was really read, because the entity tag it carries is what the write is checked against.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using nlohmann::json;
using testing::GraphFake;

// Builds a card from its fields alone, with no address. A creation needs this, as CreationBody
// refuses a card whose Url is set.
ContactCard NewCard(ContactFields fields) { return ContactCard(std::move(fields)); }

class GraphContactWrites : public testing::GraphSuite {
  protected:
    // Without the DELETE a reservation left by one test would change the next: a Create of the
    // same card would search for its mark instead of posting.
    void SetUp() override {
        GraphSuite::SetUp();
        store_->SetDav(kAccount, 0, true, std::vector<DavEntry>{});
        store_->Open().Execute("DELETE FROM graph_contact_creates_v1");
    }
    // The fallback of -1 matches no expected count, so a query that gives no value fails the test
    // instead of passing for an empty table.
    static std::int64_t Reservations() {
        return store_->Open().ScalarInt("SELECT count(*) FROM graph_contact_creates_v1").value_or(-1);
    }
    // The empty key is the main list; folders stand under their ids. The result is a copy, so call
    // again after a write to see its effect.
    static json Contacts() { return graph_->State()["contacts"][""]; }
    // Meant for methods that send JSON, such as POST and PATCH: parsing the empty body of a GET
    // would throw.
    static std::vector<json> Bodies(const std::string& method) {
        std::vector<json> bodies;
        for (const auto& r : graph_->Server().Requests())
            if (r.Method == method) bodies.push_back(json::parse(r.Body));
        return bodies;
    }
    // Gives equal fields at each call. The tests rely on this when they create "the same card"
    // twice and expect the second call to meet the first one's reservation.
    static ContactCard Anne() {
        return NewCard({{"FN", "Anne Martin"}, {"N.0", "Martin"}, {"N.1", "Anne"}, {"EMAIL", "anne@example.test"}});
    }
    // Creates in the main list, as no folder is passed. With checkOnly the call only looks for an
    // earlier attempt and sends no POST. The result is the new contact's address and the contact
    // list after the creation.
    static std::pair<std::string, std::vector<DavEntry>> Create(const ContactCard& card, std::stop_token stop = {},
                                                                bool checkOnly = false) {
        return Organizer().CreateContact(*store_, kAccount, card, stop, checkOnly, std::nullopt);
    }
    // The main list as read now, cached for the account.
    static std::vector<DavEntry> Cached() {
        // The entries come from a real read, so they carry the fake's current entity tags, which
        // updates and deletions need.
        const std::vector<DavEntry> entries = Organizer().ReadContacts({}, false, {}, {}, false);
        store_->SetDav(kAccount, 0, true, entries);
        return entries;
    }
    // Tells three outcomes apart: nullopt, with a test failure, when nothing was thrown; an empty
    // Guid when the exception names no operation, so no new attempt is offered; otherwise the
    // operation that may be tried again. Other exceptions pass through and fail the test.
    static std::optional<Guid> Unconfirmed(const std::function<void()>& call) {
        try {
            call();
        } catch (const MicrosoftOrganizer::UnconfirmedCreation& e) {
            return e.Operation().value_or(Guid{});
        }
        ADD_FAILURE() << "no UnconfirmedCreation";
        return std::nullopt;
    }
};

TEST_F(GraphContactWrites, WhatACardMayCarryToGraph) {
    struct Case {
        const char* what;
        ContactFields fields;
        bool supported;
    } cases[] = {
        {"a note with text", {{"FN", "A"}, {"NOTE", "Vu au salon"}}, false},
        {"a blank note", {{"FN", "A"}, {"NOTE", "  "}}, true},
        {"a home telephone", {{"FN", "A"}, {"TEL", "01 02"}, {"TEL:type", "TEL;TYPE=HOME"}}, false},
        {"a mobile", {{"FN", "A"}, {"TEL", "06 07"}, {"TEL:type", "TEL;TYPE=CELL"}}, true},
        {"a fourth address", {{"FN", "A"}, {"EMAIL#3", "d@example.test"}}, false},
        {"a street", {{"FN", "A"}, {"ADR.2", "1 rue Haute"}}, false},
    };
    // The type decides for a telephone: the CELL number passes and the HOME number does not.
    // Addresses count from EMAIL through EMAIL#1 to EMAIL#2, so EMAIL#3 is the fourth and one too
    // many.
    for (const Case& c : cases) EXPECT_EQ(MicrosoftOrganizer::SupportsCreation(NewCard(c.fields)), c.supported) << c.what;

    // The fields are out of order and EMAIL#1 is missing on purpose. The body still has its fixed
    // member order, and the addresses close up: EMAIL and EMAIL#2 become the first and second
    // objects.
    const ContactCard card = NewCard({{"EMAIL#2", "c@example.test"}, {"TEL", "06 07"}, {"TEL:type", "TEL;TYPE=CELL"},
                                      {"ORG.0", "Atelier"}, {"FN", "Anne"}, {"EMAIL", "a@example.test"}});
    EXPECT_EQ(MicrosoftOrganizer::CreationBody(card).dump(),
              R"({"displayName":"Anne","companyName":"Atelier","mobilePhone":"06 07",)"
              R"("emailAddresses":[{"address":"a@example.test"},{"address":"c@example.test"}]})");
    // A name of blanks counts as none, and an e-mail address does not make up for it.
    EXPECT_THROW(MicrosoftOrganizer::CreationBody(NewCard({{"FN", " "}, {"EMAIL", "a@example.test"}})), NotSupportedException);
    ContactCard listed = card;
    listed.Url = "urn:tarnwick:graph:x";
    EXPECT_THROW(MicrosoftOrganizer::CreationBody(listed), NotSupportedException);

    // Gives the key that holds the mobile number, or else the first free one. In the last card TEL
    // is a work number and TEL#1 has no type; neither may be overwritten, so the answer is TEL#2.
    EXPECT_EQ(MicrosoftOrganizer::MobileKey(card), "TEL");
    EXPECT_EQ(MicrosoftOrganizer::MobileKey(NewCard({{"FN", "A"}})), "TEL");
    EXPECT_EQ(MicrosoftOrganizer::MobileKey(NewCard({{"TEL", "1"}, {"TEL:type", "TEL;TYPE=WORK"}, {"TEL#1", "2"}})), "TEL#2");
}

TEST_F(GraphContactWrites, ANewContactCarriesItsMarkAndIsReadBackAndCached) {
    graph_->Configure(Mailbox());
    const auto [url, list] = Create(Anne());
    ASSERT_EQ(Contacts().size(), 1u);
    const json made = Contacts()[0];
    // The address is built from a key derived from Graph's id, not from the id itself.
    EXPECT_EQ(url, "urn:tarnwick:graph:" + Organizer().ItemKey(made["id"].get<std::string>()));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Contact->Url, url);
    EXPECT_EQ(list[0].Title, "Anne Martin");
    const auto posts = Bodies("POST");
    ASSERT_EQ(posts.size(), 1u);
    const json mark = posts[0]["singleValueExtendedProperties"];
    ASSERT_EQ(mark.size(), 1u);
    EXPECT_EQ(mark[0]["id"], std::string(MicrosoftOrganizer::kCreationMark));
    // A Guid has 16 bytes, so it makes 32 lowercase hex digits without hyphens. The later search
    // compares text, so the form written here must be the form searched for.
    EXPECT_EQ(mark[0]["value"].get<std::string>().size(), 32u);
    EXPECT_EQ(mark[0]["value"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto sent = Sent();
    // One POST, then one read of the new contact by its id. The read has to expand the mark by
    // name, since Graph leaves extended properties out of an ordinary answer.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], "GET contacts/" + MicrosoftOrganizer::ItemSegment(made["id"].get<std::string>()) + "?$select=" +
                           std::string(MicrosoftOrganizer::kContactMembers) +
                           "&$expand=singleValueExtendedProperties%28%24filter%3Did%20eq%20%27String%20%7Bd10f313b-"
                           "0380-4b4e-875b-c7447eef2bf5%7D%20Name%20TarnwickCreation%27%29");
    // The contact was read back with success, so nothing remains to be found again and the
    // reservation goes.
    EXPECT_EQ(Reservations(), 0);
    // A check without an earlier attempt has nothing to look for.
    EXPECT_THROW(Create(NewCard({{"FN", "Bruno"}}), {}, true), InvalidOperationException);
}

TEST_F(GraphContactWrites, ALostAnswerThenTheSameCardFindsTheFirstContactWithoutASecondPost) {
    graph_->Configure(Mailbox());
    // The fake stores the contact, but its answer never reaches the caller. The empty Guid means
    // that no second attempt is offered at this point.
    LosePostAnswer([](std::stop_token stop) { EXPECT_EQ(Unconfirmed([&] { Create(Anne(), stop); }), Guid{}); });
    // This row must outlive the failure: it holds the operation whose mark lets the next call
    // recognise the contact already made.
    EXPECT_EQ(Reservations(), 1);
    ASSERT_EQ(Contacts().size(), 1u);
    // Cleared so that the counts below cover the second call only; otherwise the first POST would
    // be counted too.
    graph_->Server().ClearRequests();

    const auto [url, list] = Create(Anne());
    EXPECT_EQ(Count("POST"), 0u);
    EXPECT_TRUE(Sent().at(0).starts_with("GET contacts?$select=id&$filter=singleValueExtendedProperties%2FAny%28ep"))
        << Sent().at(0);
    EXPECT_EQ(Contacts().size(), 1u);
    EXPECT_EQ(url, "urn:tarnwick:graph:" + Organizer().ItemKey(Contacts()[0]["id"].get<std::string>()));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(Reservations(), 0);
}

TEST_F(GraphContactWrites, ThePostsOutcomeKeepsOrReleasesTheReservation) {
    graph_->Configure(Mailbox());
    // A 403 is a definite refusal. No contact can exist, so the reservation is released and the
    // plain HTTP error reaches the caller.
    graph_->Server().Answer("POST", "/v1.0/me/contacts", 403, R"({"error":{"code":"ErrorAccessDenied"}})");
    try {
        Create(Anne());
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 403);
    }
    EXPECT_EQ(Reservations(), 0);

    // After a 503 the caller cannot know whether the contact was made. The reservation stays,
    // although here the fake holds no contact.
    graph_->Server().Answer("POST", "/v1.0/me/contacts", 503, R"({"error":{"code":"ServiceUnavailable"}})");
    EXPECT_EQ(Unconfirmed([&] { Create(Anne()); }), Guid{});
    EXPECT_EQ(Reservations(), 1);
    EXPECT_TRUE(Contacts().empty());

    // Nothing carries the mark: a new attempt is offered once the reservation is 300 s old, not before.
    graph_->Server().ClearRequests();
    // The limit is inclusive: at 299 s the exception carries no operation, at 300 s it does.
    for (const auto& [age, retry] : {std::pair{299, false}, std::pair{300, true}}) {
        SCOPED_TRACE(age);
        // The age is counted in whole seconds and may grow by one while the call runs, so a round
        // whose age moved proves nothing and is repeated.
        for (int attempt = 0; attempt < 5; ++attempt) {
            store_->Open().Execute("UPDATE graph_contact_creates_v1 SET started=unixepoch()-" + std::to_string(age));
            const std::optional<Guid> operation = Unconfirmed([&] { Create(Anne(), {}, true); });
            // A second that ticked during the call makes the age unknown: once more.
            if (store_->Open().ScalarInt("SELECT unixepoch()-started FROM graph_contact_creates_v1") != age) continue;
            EXPECT_EQ(operation != Guid{}, retry);
            break;
        }
    }
    EXPECT_EQ(Count("POST"), 0u);
    EXPECT_EQ(Reservations(), 1);

    // The mark found on two contacts: which one is the creation cannot be told.
    graph_->Server().ClearRequests();
    store_->Open().Execute("UPDATE graph_contact_creates_v1 SET started=unixepoch()");
    // The store keeps the operation with hyphens and the mark is written without them, so they are
    // removed before the value is planted on the two contacts.
    const std::string operation =
        store_->Open().ScalarText("SELECT replace(operation, '-', '') FROM graph_contact_creates_v1").value_or("");
    json state = graph_->State();
    for (const char* id : {"C1", "C2"}) {
        json contact = GraphFake::Contact(id, "Anne Martin");
        contact["singleValueExtendedProperties"] = {{{"id", MicrosoftOrganizer::kCreationMark}, {"value", operation}}};
        state["contacts"][""].push_back(contact);
    }
    // Configure takes a whole state, hence the edited copy of the current one.
    graph_->Configure(state);
    EXPECT_EQ(Unconfirmed([&] { Create(Anne(), {}, true); }), Guid{});
    EXPECT_EQ(Reservations(), 1);
    // A folder the user does not follow is never written to.
    EXPECT_THROW(Organizer().CreateContact(*store_, kAccount, NewCard({{"FN", "Bruno"}}), {}, false,
                                           MicrosoftContactFolder{"F9", "Autres"}),
                 InvalidOperationException);
    EXPECT_EQ(Count("POST"), 0u);
}

TEST_F(GraphContactWrites, AnUpdateSendsTheChangeAndKeepsWhatItDoesNotChange) {
    // The last argument is the revision: 4 shows up below as the entity tag W/"4".
    json anne = GraphFake::Contact("C1", "Anne Martin", 4);
    anne["surname"] = "Martin";
    anne["givenName"] = "Anne";
    anne["emailAddresses"] = {{{"name", "Anne (travail)"}, {"address", "anne@work.test"}},
                              {{"name", "Anne"}, {"address", "anne@home.test"}}};
    json mailbox = Mailbox();
    mailbox["contacts"] = {{"", {anne}}};
    graph_->Configure(mailbox);
    DavEntry entry = Cached().at(0);

    // Only the surname: the name shown goes along unchanged.
    ContactFields fields = *entry.Contact->Fields;
    fields.Set("N.0", "Martin-Roux");
    ContactCard edited(fields, entry.Contact->Url, entry.Contact->ETag, entry.Contact->Original);
    graph_->Server().ClearRequests();
    entry = Organizer().UpdateContact(entry, edited, {});
    const auto sent = graph_->Server().Requests();
    ASSERT_EQ(Count("PATCH"), 1u);
    EXPECT_EQ(sent[1].Method, "PATCH");
    // The display name is sent though it did not change, because Graph may generate it anew when
    // another name part is updated.
    EXPECT_EQ(sent[1].Body, R"({"surname":"Martin-Roux","displayName":"Anne Martin"})");
    // The tag from the earlier read goes along, so a contact changed since then is refused instead
    // of overwritten.
    EXPECT_EQ(sent[1].Headers.at("if-match"), "W/\"4\"");
    // The returned entry replaces the old one. The next edit has to start from it, as the old
    // entity tag no longer matches.
    EXPECT_EQ(entry.Contact->Get("N.0"), "Martin-Roux");

    // The second address cleared: the first object keeps its name.
    fields = *entry.Contact->Fields;
    fields.Set("EMAIL#1", "");
    graph_->Server().ClearRequests();
    entry = Organizer().UpdateContact(entry, ContactCard(fields, entry.Contact->Url, entry.Contact->ETag,
                                                         entry.Contact->Original), {});
    // A PATCH replaces the whole address list, so the object that stays must be sent complete;
    // sending its address alone would lose "Anne (travail)".
    EXPECT_EQ(Bodies("PATCH").at(0)["emailAddresses"].dump(), R"x([{"address":"anne@work.test","name":"Anne (travail)"}])x");
    EXPECT_EQ(Contacts()[0]["emailAddresses"].size(), 1u);

    // Nothing changed: no request.
    graph_->Server().ClearRequests();
    EXPECT_EQ(Organizer().UpdateContact(entry, *entry.Contact, {}), entry);
    EXPECT_TRUE(Sent().empty());

    // A third address where the card had no second one cannot be written.
    fields = *entry.Contact->Fields;
    fields.Set("EMAIL#2", "c@example.test");
    // A JSON list cannot hold an empty second place. The creation above closes such a gap, but an
    // update refuses it.
    EXPECT_THROW(Organizer().UpdateContact(entry, ContactCard(fields, entry.Contact->Url, entry.Contact->ETag,
                                                              entry.Contact->Original), {}),
                 NotSupportedException);

    // A server that takes the PATCH but shows the same entity tag has not shown the change.
    const json current = Contacts()[0];
    const std::string item = "/v1.0/me/contacts/C1";
    // Both answers are the contact as it stands, so the PATCH succeeds with 200 while tag and
    // content stay as they were. The GET is matched with its query, the PATCH without one.
    graph_->Server().Answer("GET", item + "?$select=" + std::string(MicrosoftOrganizer::kContactMembers), 200, current.dump());
    graph_->Server().Answer("PATCH", item, 200, current.dump());
    fields = *entry.Contact->Fields;
    fields.Set("TITLE", "Trésorière");
    EXPECT_THROW(Organizer().UpdateContact(entry, ContactCard(fields, entry.Contact->Url, entry.Contact->ETag,
                                                              entry.Contact->Original), {}),
                 InvalidDataException);
}

TEST_F(GraphContactWrites, AddressesGraphHoldsMoreOfThanTheEditorCannotBeEdited) {
    json many = GraphFake::Contact("C2", "Bruno", 2);
    many["emailAddresses"] = json::array();
    for (const char* a : {"a@x.test", "b@x.test", "c@x.test", "d@x.test"}) many["emailAddresses"].push_back({{"address", a}});
    ContactFields fields{{"EMAIL", "z@x.test"}};
    // Four addresses stand against the three the editor has places for. Even a change to the first
    // is refused, since the list is written whole.
    EXPECT_THROW(MicrosoftOrganizer::EditedAddresses(many, ContactCard(fields)), NotSupportedException);
    // A blank address among the others is refused too, even though the count is within the limit.
    many["emailAddresses"] = {{{"address", "a@x.test"}}, {{"address", " "}}};
    EXPECT_THROW(MicrosoftOrganizer::EditedAddresses(many, ContactCard(fields)), NotSupportedException);
    // A null list counts as empty, so the new address becomes its only object, without a name.
    many["emailAddresses"] = nullptr;
    EXPECT_EQ(MicrosoftOrganizer::EditedAddresses(many, ContactCard(fields)).dump(), R"([{"address":"z@x.test"}])");
}

TEST_F(GraphContactWrites, ADeletionLeavesATrashCopyOnlyWhenItHappens) {
    json mailbox = Mailbox();
    mailbox["contacts"] = {{"", {GraphFake::Contact("C1", "Anne"), GraphFake::Contact("C2", "Bruno")}}};
    graph_->Configure(mailbox);
    const std::vector<DavEntry> entries = Cached();
    // SetUp does not empty the trash, so the test compares with this count instead of with zero.
    const std::int32_t before = store_->TrashCount();

    // Bruno changed on the server since the last read.
    json state = graph_->State();
    state["contacts"][""][1]["displayName"] = "Bruno Petit";
    graph_->Configure(state);
    try {
        Organizer().DeleteContact(*store_, kAccount, entries[1], false, {});
        ADD_FAILURE();
    } catch (const HttpRequestException& e) {
        EXPECT_EQ(e.StatusCode(), 412);
    }
    // A refused deletion changes nothing on either side: no copy in the trash and both contacts
    // still on the server.
    EXPECT_EQ(store_->TrashCount(), before);
    EXPECT_EQ(Contacts().size(), 2u);

    // The flag passed as true is the favourite mark. It is kept with the trash copy, as the check
    // on Favorite shows.
    Organizer().DeleteContact(*store_, kAccount, entries[0], true, {});
    EXPECT_EQ(Contacts().size(), 1u);
    const auto trash = store_->DeletedContacts();
    ASSERT_EQ(static_cast<std::int32_t>(trash.size()), before + 1);
    EXPECT_TRUE(trash.front().Confirmed);
    EXPECT_TRUE(trash.front().Favorite);
    EXPECT_EQ(trash.front().Card.Get("FN"), "Anne");
}

}  // namespace
}  // namespace tarnwick
