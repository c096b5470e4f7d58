// The composer's address book: which card addresses are usable suggestions, how the matches of a query
// rank under the window's language.
#include <gtest/gtest.h>

#include "mail/RecipientBook.h"
#include "mail/tests/RecipientSamples.h"

namespace tarnwick {
namespace {

// The name goes both into the row and into the card's FN, while the row's own address stays empty.
// Whatever address a test finds for such a person must therefore come from the card's properties.
Person Local(const std::string& name, ContactFields fields, bool star = false, std::optional<int> account = {}) {
    fields.Set("FN", name);
    return Person{name, "", star, account, ContactCard(std::move(fields)), std::nullopt};
}

std::vector<std::string> Addresses(const std::vector<Recipient>& book) {
    std::vector<std::string> out;
    for (const Recipient& r : book) out.push_back(r.Address);
    return out;
}

TEST(RecipientBook, OnlyBareValidAddressesOfEveryEmailPropertyAreOffered) {
    const std::vector<Person> persons = {
        Local("Léa Martin",
              {{"EMAIL", " lea@martin.test "},
               {"EMAIL:type", "EMAIL;TYPE=WORK"},
               {"EMAIL#1", "Léa <lea2@martin.test>"},
               {"EMAIL#2", "no-at-sign"},
               {"EMAIL#3", "ctl\x01@martin.test"},
               {"EMAIL#4", "a@b.c, d@e.f"},
               {"EMAIL#5", "last@martin.test"},
               {"TEL", "x@tel.test"},
               {"ORG.0", "Acme"},
               {"N.1", "Léa"},
               {"N.0", "Martin"}},
              true, 2),
        // Without a card: the row's own name and address.
        Person{"Bob", "bob@example.test", false, 1, std::nullopt, std::nullopt},
    };
    const std::vector<Recipient> book = RecipientBook(persons, 2);
    EXPECT_EQ(Addresses(book), (std::vector<std::string>{"lea@martin.test", "last@martin.test", "bob@example.test"}));
    EXPECT_EQ(book[0].Name, "Léa Martin");
    EXPECT_TRUE(book[0].Star);
    EXPECT_TRUE(book[0].SameAccount);
    // Léa fills indexes 0 and 1 with her two addresses, so Bob is at 2. His row has account 1 and
    // the book was asked for account 2.
    EXPECT_FALSE(book[2].SameAccount) << "another account's card";
    // The search text is name, full name and organisation joined by single spaces. Empty pieces
    // keep their separators, which is why Bob's text ends in two spaces.
    EXPECT_EQ(book[0].Search, "Léa Martin " + persons[0].Card->FullName() + " Acme");
    EXPECT_EQ(book[2].Search, "Bob  ") << "no full name, no organisation";
    ASSERT_TRUE(book[2].Card);
    EXPECT_EQ(book[2].Card->Get("EMAIL"), "bob@example.test");
}

std::vector<std::string> Names(const std::vector<Recipient>& found) {
    std::vector<std::string> out;
    for (const Recipient& r : found) out.push_back(r.Name);
    return out;
}

TEST(RecipientBook, SuggestionsRankPrefixesThenFavouritesThenTheAccountThenNames) {
    // The query "mar" matches nine distinct addresses here, but at most five names come back. A
    // prefix means the start of the whole name or address: "Marc" leads, while "Léa Marchand",
    // where only the second word matches, falls behind and is cut off.
    const std::vector<Recipient> book = testing::SampleBook();
    // Prefix matches (address or name), then favourites, then the sending account's, then by name.
    EXPECT_EQ(Names(RankSuggestions(book, "mar", {}, "fr-CH")),
              (std::vector<std::string>{"Marc", "Ana Mar", "Carl Omar", "Bob Amar", "Dan Demar"}));
    // Excluded addresses ignore case; each address once; names in the language's order ignoring case.
    EXPECT_EQ(Names(RankSuggestions(book, "MAR", {"MARC@example.test", "ana@example.test", "carl@omar.test"}, "fr-CH")),
              (std::vector<std::string>{"Bob Amar", "Dan Demar", "émile", "Eve Lamar", "Léa Marchand"}));
    EXPECT_EQ(Names(RankSuggestions(book, "zoe", {}, "fr-CH")), std::vector<std::string>{"Zoé Martin"});
    EXPECT_EQ(Names(RankSuggestions(book, "EMI", {}, "de-CH")), std::vector<std::string>{"émile"});
    EXPECT_TRUE(RankSuggestions(book, "ZOE@martin.test", {}, "fr-CH").empty()) << "the query itself";
    // The accent is in the query and not in the stored "Acme", so the query is folded too. The
    // match comes from the search text alone, as neither name nor address holds the word.
    EXPECT_EQ(Names(RankSuggestions(book, "acmé", {}, "fr-CH")), std::vector<std::string>{"Ana Mar"});
    // Dan Demar is stored under two addresses that differ only in letter case, and these count as
    // one.
    EXPECT_EQ(RankSuggestions(book, "demar", {}, "fr-CH").size(), 1u);
    EXPECT_TRUE(RankSuggestions(book, "xyz", {}, "fr-CH").empty());
}

}  // namespace
}  // namespace tarnwick
