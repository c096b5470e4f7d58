#include <gtest/gtest.h>

#include <climits>

#include "contacts/Person.h"

namespace tarnwick {
namespace {

Person Row(std::string name, std::string card, std::optional<int> account = std::nullopt,
           std::optional<std::string> url = std::nullopt) {
    Person p;
    p.Name = std::move(name);
    p.Account = account;
    if (!card.empty()) p.Card = ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\n" + card + "END:VCARD\r\n", url);
    return p;
}

TEST(Person, FilterTabsReadOrganisationAndTypes) {
    struct Case {
        const char* what;
        std::string card;
        bool business, personal;
    } cases[] = {
        {"home and work in one type", "FN:A\r\nTEL;TYPE=HOME,WORK:1\r\n", true, true},
        {"quoted work type", "FN:A\r\nEMAIL;TYPE=\"work\":a@b.test\r\n", true, false},
        {"organisation only", "FN:A\r\nORG:Acme\r\n", true, false},
        {"blank organisation", "FN:A\r\nORG: \r\n", false, true},
        {"no organisation, no type", "FN:A\r\nEMAIL:a@b.test\r\n", false, true},
        {"home type beside an organisation", "FN:A\r\nORG:Acme\r\nADR;TYPE=home:;;1 rue;;;;\r\n", true, true},
        {"row without card", "", false, true},
    };
    for (const Case& c : cases) {
        const Person p = Row("A", c.card);
        EXPECT_EQ(MatchesContactFilter(p, ContactFilter::Business), c.business) << c.what;
        EXPECT_EQ(MatchesContactFilter(p, ContactFilter::Personal), c.personal) << c.what;
        EXPECT_TRUE(MatchesContactFilter(p, ContactFilter::All)) << c.what;
        EXPECT_FALSE(MatchesContactFilter(p, ContactFilter::Favorites)) << c.what;
    }
    Person star = Row("S", "");
    star.Star = true;
    EXPECT_TRUE(MatchesContactFilter(star, ContactFilter::Favorites));
}

TEST(Person, SearchFoldsCaseFullyAndSkipsTypeKeys) {
    Person p = Row("Jürgen Straße", "FN:Jürgen Straße\r\nTEL;TYPE=WORK:0612\r\nNOTE:Rencontré à Lyon\r\n");
    p.Address = "j@ex.test";
    struct Case {
        const char* query;
        bool found;
    } cases[] = {{"", true},          {"STRASSE", true}, {"jÜrg", true},    {"J@EX", true},
                 {"RENCONTRÉ", true}, {"0612", true},    {"WORK", false},   {"type", false},
                 {"Jurgen", false}};
    for (const Case& c : cases) EXPECT_EQ(p.Matches(c.query), c.found) << c.query;
    // Without a card only the name and the address are searched.
    EXPECT_TRUE(Row("Zoé", "").Matches("ZOÉ"));
    EXPECT_FALSE(Row("Zoé", "").Matches("FN"));
}

TEST(Person, KeysAndTheRememberedSelectionSurviveRebuiltRows) {
    auto load = [] {
        std::vector<Person> rows;
        rows.push_back(Row("Moi", ""));
        rows.back().LocalId = "me";
        rows.push_back(Row("Bea", "FN:Bea\r\n", 0, "https://dav.test/b.vcf"));
        rows.push_back(Row("Bea", "FN:Bea\r\n", 1, "https://dav.test/b.vcf"));
        rows.push_back(Row("Nobody", ""));  // no local id: remembered by value
        return rows;
    };
    const std::vector<Person> first = load();
    EXPECT_EQ(ContactKey(first[0]), PersonKey("me", -1));
    EXPECT_EQ(ContactKey(first[2]), PersonKey("https://dav.test/b.vcf", 1));
    EXPECT_EQ(ContactKey(Row("X", "", 3)), PersonKey("", 3));
    EXPECT_EQ(ContactKey(Row("X", "")), PersonKey(std::nullopt, -1));

    std::vector<Person> reloaded = load();
    std::rotate(reloaded.begin(), reloaded.begin() + 1, reloaded.end());  // every row moved, every card new
    PersonSelection selection;
    selection.Set(first, 2);
    EXPECT_EQ(selection.Get(first), 2);
    EXPECT_EQ(selection.Get(reloaded), 1);
    selection.Set(first, 3);
    EXPECT_EQ(selection.Get(reloaded), 2);  // the same value, another place
    selection.Set(first, 0);
    EXPECT_EQ(selection.Get(reloaded), 3);
    reloaded.pop_back();
    EXPECT_EQ(selection.Get(reloaded), -1);
    selection.Set(first, 9);
    EXPECT_EQ(selection.Get(first), -1);
}

TEST(Person, OrderFollowsTheCultureAndIsStable) {
    const std::vector<Person> rows = {Row("émile", ""), Row("Zoé", ""), Row("Emile", ""), Row("eva", ""),
                                      Row("Émile", ""), Row("emile", "")};
    std::vector<const Person*> pointers;
    for (const Person& p : rows) pointers.push_back(&p);
    // Accents order at secondary strength; letter case alone makes none, so those keep the list's order.
    EXPECT_EQ(OrderPeople(pointers, "fr", false), (std::vector<std::size_t>{2, 5, 0, 4, 3, 1}));
    EXPECT_EQ(OrderPeople(pointers, "fr", true), (std::vector<std::size_t>{1, 3, 4, 0, 5, 2}));
}

TEST(Person, AvatarVariantStaysInRangeForEveryHash) {
    for (std::int32_t hash : {INT32_MIN, INT32_MIN + 1, -1, 0, 7, INT32_MAX}) {
        const int v = AvatarVariantOfHash(hash);
        EXPECT_GE(v, 0) << hash;
        EXPECT_LE(v, 4) << hash;
    }
    EXPECT_EQ(AvatarVariant("Claire Martin"), AvatarVariant("Claire Martin"));
}

}  // namespace
}  // namespace tarnwick
