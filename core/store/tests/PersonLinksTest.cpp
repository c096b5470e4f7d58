/*
 * Groups small sets of contact cards through the store and checks which rows person_links_v1 then
 * holds and which person id each group reports. A link row ties a card's source id to the anchor
 * of its person, and the person id is derived from that anchor. The tests call GroupContacts again
 * after changing, removing or joining cards, so each result also depends on the links left by the
 * call before. Triggers set up by the fixture count row changes, which lets a test tell "nothing
 * written" from "the same rows written again".
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/Encoding.h"
#include "store/tests/OrganizerFixtures.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

// The default card. Cards sharing this name and address end up as one person, so tests split or
// join people by changing the address alone.
const ContactFields kJean = {{"FN", "Jean Dupont"}, {"EMAIL", "jean@example.test"}};

// Tests replace Card on an existing source and go on comparing with ids taken earlier, so they
// rely on the source id not changing with the card's fields.
ContactSource Source(std::string book, std::string id, ContactFields fields = kJean) {
    return {std::move(book), std::move(id), ContactCard(std::move(fields))};
}

// Gives the id in the text form of the source and anchor columns, so it can be compared with them
// directly. The id is dereferenced unchecked: the source must have one.
std::string IdText(const ContactSource& source) { return HexLower(source.SourceId()->Bytes); }

class PersonLinksTest : public testing::OrganizerStoreTest {
protected:
    PersonLinksTest() {
        // The triggers fire for each affected row, even for an update that sets the value already
        // there, so an unchanged count rules out silent rewriting too.
        store.Open().Execute(
            "CREATE TABLE link_writes(n INTEGER);"
            "CREATE TRIGGER link_insert AFTER INSERT ON person_links_v1 BEGIN INSERT INTO link_writes VALUES(1); END;"
            "CREATE TRIGGER link_update AFTER UPDATE ON person_links_v1 BEGIN INSERT INTO link_writes VALUES(1); END;"
            "CREATE TRIGGER link_delete AFTER DELETE ON person_links_v1 BEGIN INSERT INTO link_writes VALUES(1); END;");
    }
    std::int64_t Writes() { return Count("SELECT count(*) FROM link_writes"); }
    std::string Links() { return Text("SELECT group_concat(source||'>'||anchor,' ') FROM person_links_v1"); }
    static std::string Link(const ContactSource& source, const std::string& anchor) {
        return IdText(source) + ">" + anchor;
    }
    // The person id of the group holding the card at that position.
    static std::optional<Guid> PersonOf(const std::vector<ContactGroup>& groups, std::size_t position) {
        // A position is an index into the vector given to GroupContacts, so it shifts when a
        // source is erased before the next call.
        for (const ContactGroup& g : groups)
            if (g.SourceIds.contains(position)) return g.PersonId;
        return std::nullopt;
    }
};

TEST_F(PersonLinksTest, AThreeCardPersonGetsTwoLinksOnceAndKeepsItsIdWithoutItsAnchorCard) {
    std::vector<ContactSource> sources{Source("a", "1"), Source("b", "2"), Source("c", "3"),
                                       Source("d", "4", {{"FN", "Paul"}})};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < 3; ++i) ids.push_back(IdText(sources[i]));
    const std::string smallest = *std::min_element(ids.begin(), ids.end());
    // The anchor is the card with the smallest id, wherever it stands in the list, so its position
    // is computed here and not taken to be 0.
    const std::size_t anchor = static_cast<std::size_t>(std::find(ids.begin(), ids.end(), smallest) - ids.begin());

    const auto first = store.GroupContacts(sources);
    // Two groups: the three Jean cards, and Paul alone. Paul has no link row, yet still gets a
    // person id, from his own source id.
    ASSERT_EQ(first.size(), 2u);
    std::vector<std::string> expected;
    // The anchor card has no row pointing at itself, so three cards give two links. With the
    // anchor at position 1, cards 0 and 2 each link to it.
    for (std::size_t i = 0; i < 3; ++i)
        if (i != anchor) expected.push_back(Link(sources[i], smallest));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Links(), expected[0] + " " + expected[1]);
    const Guid person = *PersonOf(first, 0);
    EXPECT_EQ(person, ContactGrouping::PersonId(*sources[anchor].SourceId()));
    EXPECT_EQ(PersonOf(first, 3), ContactGrouping::PersonId(*sources[3].SourceId()));

    // Unchanged cards: nothing written, the same ids.
    const std::int64_t writes = Writes();
    const auto second = store.GroupContacts(sources);
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(PersonOf(second, 0), person);

    // The anchor card is deleted: the others keep its anchor and the person its id.
    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(anchor));
    // The remaining Jean cards now sit at positions 0 and 1. Their links name an anchor whose card
    // is no longer passed in, and that must neither rewrite the links nor change the person id.
    const auto third = store.GroupContacts(sources);
    EXPECT_EQ(Writes(), writes);
    EXPECT_EQ(PersonOf(third, 0), person);
    EXPECT_EQ(PersonOf(third, 1), person);
}

TEST_F(PersonLinksTest, ASplitLeavesTheAnchorWithItsCardAndTheRestTakesItsSmallestId) {
    std::vector<ContactSource> sources{Source("a", "1"), Source("b", "2"), Source("c", "3")};
    const auto joined = store.GroupContacts(sources);
    const Guid person = *PersonOf(joined, 0);
    std::vector<std::string> ids;
    for (const auto& s : sources) ids.push_back(IdText(s));
    const std::size_t anchor =
        static_cast<std::size_t>(std::min_element(ids.begin(), ids.end()) - ids.begin());

    // The anchor card gets another address: it leaves the person.
    sources[anchor].Card = ContactCard(ContactFields{{"FN", "Jean Dupont"}, {"EMAIL", "autre@example.test"}});
    const auto split = store.GroupContacts(sources);
    // The departing card keeps the person id because that id comes from its own source id. The two
    // cards left behind need a new anchor.
    EXPECT_EQ(PersonOf(split, anchor), person);
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < 3; ++i)
        if (i != anchor) rest.push_back(ids[i]);
    const std::string next = std::min(rest[0], rest[1]);
    // Either remaining card will do, as both are in one group: position 1 when the anchor is at 0,
    // otherwise position 0.
    const std::size_t other = anchor == 0 ? 1 : 0;
    EXPECT_NE(PersonOf(split, other), person);
    EXPECT_EQ(PersonOf(split, other), ContactGrouping::PersonId(*Guid::Parse(next)));
    // One link left: the larger member of the rest points at its smallest.
    EXPECT_EQ(Count("SELECT count(*) FROM person_links_v1"), 1);
    EXPECT_EQ(Text("SELECT anchor FROM person_links_v1"), next);
}

TEST_F(PersonLinksTest, TwoPersonsJoinedTakeTheAnchorOfMostOfTheirCardsOrOnATieTheSmaller) {
    const ContactFields other = {{"FN", "Jean Dupont"}, {"EMAIL", "k@example.test"}};
    // Carries both addresses, so a card with these fields matches the first person by one address
    // and its former companions by the other.
    const ContactFields both = {{"FN", "Jean Dupont"}, {"EMAIL", "k@example.test"}, {"EMAIL#1", "jean@example.test"}};
    // Runs three cards against two, then two against two. The store is shared by both rounds, so
    // the links are cleared first to keep old anchors from influencing the second.
    for (std::size_t first : {3u, 2u}) {
        store.Open().Execute("DELETE FROM person_links_v1");
        std::vector<ContactSource> sources;
        const char* books[] = {"a", "b", "c", "d", "e"};
        for (std::size_t i = 0; i < first + 2; ++i)
            sources.push_back(Source(books[i], std::to_string(i), i < first ? kJean : other));
        const auto apart = store.GroupContacts(sources);
        ASSERT_EQ(apart.size(), 2u);
        const Guid x = *PersonOf(apart, 0), y = *PersonOf(apart, first);
        std::string xAnchor, yAnchor;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // Finds the smallest id on each side, which is the anchor a group takes when no links
            // are stored yet.
            std::string& anchor = i < first ? xAnchor : yAnchor;
            if (anchor.empty() || IdText(sources[i]) < anchor) anchor = IdText(sources[i]);
        }
        // With three against two, the majority's anchor is the larger one: it wins over the smaller.
        if (first == 3) {
            // Were the majority's anchor also the smaller one, both rules would pick x and the
            // round would prove nothing about the majority.
            ASSERT_LT(yAnchor, xAnchor);
        }
        // The second person's cards now share the first one's address: one person of all cards.
        for (std::size_t i = first; i < sources.size(); ++i) sources[i].Card = ContactCard(both);
        const auto joined = store.GroupContacts(sources);
        ASSERT_EQ(joined.size(), 1u) << first;
        // In the tie, two cards stand behind each anchor, so the smaller anchor decides.
        const Guid expected = first == 3 ? x : (xAnchor < yAnchor ? x : y);
        EXPECT_EQ(joined[0].PersonId, expected) << first;
        EXPECT_EQ(Count("SELECT count(DISTINCT anchor) FROM person_links_v1"), 1) << first;
        // Every card but the anchor has a link: first + 2 cards give first + 1 rows, so 4 for five
        // cards and 3 for four.
        EXPECT_EQ(Count("SELECT count(*) FROM person_links_v1"), static_cast<std::int64_t>(first + 1)) << first;
    }
}

TEST_F(PersonLinksTest, DecisionsAreStoredPerPairAndStoredLinksMustRead) {
    // The address is the same but the first names differ, so the two cards are proposed as a match
    // and stay in separate groups until a decision is stored.
    const std::vector<ContactSource> conflict{Source("a", "1", {{"FN", "Jean Dupont"}, {"EMAIL", "j@x.test"}}),
                                              Source("b", "2", {{"FN", "Jacques Dupont"}, {"EMAIL", "j@x.test"}})};
    const auto proposed = store.GroupContacts(conflict);
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_FALSE(proposed[0].Grouped);
    store.SetContactGrouping(proposed[0], true);
    // Two cards form a single pair, so one key holds the decision. It is kept among the
    // preferences as 1 for joined and -1 for kept apart.
    const std::string key = proposed[0].PairKeys.at(0);
    EXPECT_EQ(store.LoadPreferences().at(key), 1);
    const auto joined = store.GroupContacts(conflict);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_TRUE(joined[0].Grouped);
    store.SetContactGrouping(joined[0], false);
    EXPECT_EQ(store.LoadPreferences().at(key), -1);
    EXPECT_EQ(store.GroupContacts(conflict).size(), 2u);

    ContactGroup lonely;
    // A default-constructed group has no pair to store a decision for, and the call throws instead
    // of doing nothing.
    EXPECT_THROW(store.SetContactGrouping(lonely, true), InvalidOperationException);

    store.Open().Execute("INSERT INTO person_links_v1 VALUES('not-hex','0123456789abcdef0123456789abcdef')");
    // Counted after the insert above, because the trigger has recorded that handmade row as well.
    const std::int64_t writes = Writes();
    EXPECT_THROW(store.GroupContacts(conflict), FormatException);
    // The unreadable link must stop the grouping before any link is changed.
    EXPECT_EQ(Writes(), writes);
}

}  // namespace
}  // namespace tarnwick
