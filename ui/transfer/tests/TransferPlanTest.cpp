// What the import and export page counts from memory: duplicates against the book and within the
// file, event UIDs against the calendar and the files read before, invitations left out of an account's
// calendar but kept for a local one, every book for "all", and the preview's "…" past four items.
#include <gtest/gtest.h>

#include "transfer/TransferPlan.h"

namespace tarnwick {
namespace {

ContactCard Card(const std::string& name, const std::string& email) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL:" + email + "\r\nEND:VCARD\r\n");
}

CalendarFile Event(const std::string& uid, const std::string& title, bool attendee = false) {
    return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
                        "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270110T090000Z\r\nDTEND:20270110T100000Z\r\nSUMMARY:" +
                        title + "\r\n" + (attendee ? "ORGANIZER:mailto:o@ex.test\r\nATTENDEE:mailto:a@ex.test\r\n" : "") +
                        "END:VEVENT\r\nEND:VCALENDAR\r\n");
}

Person Row(const std::string& name, const std::string& email, std::optional<int> account) {
    return Person{name, email, false, account, Card(name, email), account ? std::nullopt : std::optional<std::string>("id")};
}

TEST(TransferPlan, CardsAlreadyInTheBookOrTwiceInTheFileAreDuplicates) {
    const std::vector<Person> people{Row("Anne", "anne@ex.test", std::nullopt), Row("Bob", "bob@ex.test", std::nullopt),
                                     Row("Carl", "carl@ex.test", 0)};
    Transfer t;
    t.Source = -1;
    t.Cards = {Card("Anne", "anne@ex.test"), Card("Bob", "bob@ex.test")};
    TransferPlan plan = TransferPlan::Of(t, true, people, {});
    EXPECT_EQ(plan.Items, 0);
    EXPECT_EQ(plan.Duplicates, 2);

    t.Cards = {Card("Dora", "dora@ex.test"), Card("Dora", "dora@ex.test"), Card("Carl", "carl@ex.test")};
    plan = TransferPlan::Of(t, true, people, {});
    EXPECT_EQ(plan.Items, 2) << "Carl is in another book";
    EXPECT_EQ(plan.Duplicates, 1);
    t.Source = 0;
    EXPECT_EQ(TransferPlan::Of(t, true, people, {}).Items, 1);
}

TEST(TransferPlan, EventsByUidAndInvitationsOnlyLocally) {
    const auto calendars = [](const auto& each) {
        each(-1, Event("here", "Déjà là"));
        each(-3, Event("other-local", "Ailleurs"));
        each(0, Event("server", "Serveur"));
    };
    Transfer t;
    t.Events = {Event("here", "a"), Event("other-local", "b"), Event("server", "c"), Event("new", "d"),
                Event("new", "d again"), Event("invite", "e", true)};
    struct Case {
        int source, items, duplicates, invitations;
    };
    const Case cases[] = {
        {-1, 3, 3, 0},  // any local calendar counts for a local import; the invitation is kept
        {-3, 3, 3, 0},
        {0, 3, 2, 1},   // an account's calendar: its own events only, the invitation left out
    };
    for (const Case& c : cases) {
        t.Source = c.source;
        const TransferPlan plan = TransferPlan::Of(t, false, {}, calendars);
        EXPECT_EQ(plan.Items, c.items) << c.source;
        EXPECT_EQ(plan.Duplicates, c.duplicates) << c.source;
        EXPECT_EQ(plan.Invitations, c.invitations) << c.source;
    }
}

TEST(TransferPlan, EventIdsReadTheWayTheModelReadsThem) {
    // Each pair: the calendar's event and a file's event; whether the second is a duplicate.
    const auto ics = [](const std::string& inside) {
        return CalendarFile("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\n" + inside +
                            "DTSTART:20270110T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    };
    struct Case {
        const char* what;
        std::string calendar, file;
        bool duplicate;
    };
    const Case cases[] = {
        {"same line", "UID:a\r\n", "UID:a\r\n", true},
        {"folded in the file", "UID:abcdef\r\n", "UID:abc\r\n def\r\n", true},
        {"lower-case name", "UID:a\r\n", "uid:a\r\n", true},
        // The model takes the block's first UID line, an alarm's included; the page agrees with it.
        {"an alarm's UID first", "UID:alarm\r\n", "BEGIN:VALARM\r\nUID:alarm\r\nEND:VALARM\r\nUID:a\r\n", true},
        {"another id", "UID:a\r\n", "UID:b\r\n", false},
    };
    for (const Case& c : cases) {
        Transfer t;
        t.Source = -1;
        t.Events = {ics(c.file)};
        const auto calendars = [&](const auto& each) { each(-1, ics(c.calendar)); };
        EXPECT_EQ(TransferPlan::Of(t, false, {}, calendars).Duplicates, c.duplicate ? 1 : 0) << c.what;
    }
}

TEST(TransferPlan, ExportsTakeTheWholeBookOrEveryBook) {
    const std::vector<Person> people{Row("Anne", "a@ex.test", std::nullopt), Row("Bob", "b@ex.test", 0),
                                     Row("Carl", "c@ex.test", 1)};
    Transfer t;
    t.Import = false;
    t.Source = -2;
    EXPECT_EQ(TransferPlan::Of(t, true, people, {}).Items, 3);
    t.Source = 0;
    EXPECT_EQ(TransferPlan::Of(t, true, people, {}).Items, 1);
    t.Source = -1;
    const Person bare{"Zoé", "zoe@ex.test", false, std::nullopt, std::nullopt, std::string("z")};
    const TransferPlan plan = TransferPlan::Of(t, true, {bare}, {});
    ASSERT_EQ(plan.Cards.size(), 1u);
    EXPECT_EQ(plan.Cards[0].Display(), "Zoé") << "a row without card exports its name and address";
    EXPECT_NE(plan.Cards[0].Export().find("zoe@ex.test"), std::string::npos);
}

TEST(TransferPlan, ThePreviewEndsWithAnEllipsisPastFourItems) {
    Transfer t;
    t.Source = -1;
    for (int i = 0; i < 4; ++i) t.Events.push_back(Event("u" + std::to_string(i), "Titre " + std::to_string(i)));
    EXPECT_EQ(TransferPlan::Of(t, false, {}, {}).Preview(),
              (std::vector<std::string>{"Titre 0", "Titre 1", "Titre 2", "Titre 3"}));
    t.Events.push_back(Event("u4", "Titre 4"));
    EXPECT_EQ(TransferPlan::Of(t, false, {}, {}).Preview(),
              (std::vector<std::string>{"Titre 0", "Titre 1", "Titre 2", "Titre 3", "…"}));
}

}  // namespace
}  // namespace tarnwick
