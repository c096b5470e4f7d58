#include <gtest/gtest.h>

#include "base/Errors.h"
#include "cloud/PausedAccounts.h"
#include "cloud/VaultJson.h"

namespace tarnwick {
namespace {

const std::string kKey(PausedAccounts::kKey);

std::string Key(const TextList& parts) { return VaultJson::Serialize(parts); }

CloudAccount Account(const std::string& address) {
    CloudAccount a;
    a.Address = address;
    a.Label = address;
    a.IncomingSecret = "secret-" + address;
    return a;
}

// Two accounts, A and B, with records of both and records that belong to no account.
CloudSettings TwoAccounts() {
    CloudSettings s;
    s.Schema = 2;
    s.Accounts = std::vector<CloudAccount>{Account("a@x.test"), Account("b@x.test")};
    s.Publisher = "poste";
    s.Records = TextMap{
        {Key({"account", "a@x.test"}), "{}"},
        {Key({"account", "b@x.test"}), "{}"},
        {Key({"folder", "b@x.test", "INBOX/Factures"}), "{}"},
        {Key({"folder", "a@x.test", "INBOX"}), "{}"},
        {Key({"pref", "compact"}), "1"},
        {Key({"contact", "me"}), "{}"},
        {Key({"calendar", "default"}), "{}"},
        {Key({"Account", "b@x.test"}), "{}"},
    };
    return s;
}

TEST(PausedAccounts, SelectParksTheOtherAccountsAndExpandBringsThemBack) {
    const CloudSettings all = TwoAccounts();
    // The active set ignores case: "A@X.TEST" keeps a@x.test.
    const CloudSettings selected = PausedAccounts::Select(all, AddressSet{"A@X.TEST"});
    ASSERT_EQ(selected.Accounts->size(), 1u);
    EXPECT_EQ((*selected.Accounts)[0].Address, "a@x.test");
    EXPECT_EQ(selected.Publisher, "poste");
    TextMap expected = *all.Records;
    expected.erase(Key({"account", "b@x.test"}));
    expected.erase(Key({"folder", "b@x.test", "INBOX/Factures"}));
    const std::string recordText = selected.Records->at(kKey);
    expected[kKey] = recordText;
    EXPECT_EQ(*selected.Records, expected);

    const std::optional<PausedAccounts> record = PausedAccounts::Read(selected);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->Active, TextList{"A@X.TEST"});
    ASSERT_EQ(record->Accounts->size(), 1u);
    EXPECT_EQ((*record->Accounts)[0], Account("b@x.test"));  // complete, secrets included
    EXPECT_EQ(*record->Records, (TextMap{{Key({"account", "b@x.test"}), "{}"},
                                         {Key({"folder", "b@x.test", "INBOX/Factures"}), "{}"}}));

    const CloudSettings expanded = PausedAccounts::Expand(selected);
    EXPECT_EQ(expanded, all);
    // Without a selection nothing changes, and a value without the record expands to itself.
    EXPECT_EQ(PausedAccounts::Select(all, std::nullopt), all);
    EXPECT_EQ(PausedAccounts::Expand(all), all);
    // The record may not be added twice: callers select from an expanded value.
    EXPECT_THROW(PausedAccounts::Select(selected, AddressSet{"a@x.test"}), ArgumentException);
}

TEST(PausedAccounts, SelectingEveryAccountStillRecordsTheChoiceInOrdinalOrder) {
    const CloudSettings all = TwoAccounts();
    const CloudSettings selected = PausedAccounts::Select(all, AddressSet{"b@x.test", "a@x.test", "Z@x.test"});
    EXPECT_EQ(selected.Records->at(kKey), R"({"Active":["Z@x.test","a@x.test","b@x.test"],"Accounts":[],"Records":{}})");
    EXPECT_EQ(*selected.Accounts, *all.Accounts);
    EXPECT_EQ(PausedAccounts::Read(selected)->Active, (TextList{"Z@x.test", "a@x.test", "b@x.test"}));
    EXPECT_EQ(PausedAccounts::Expand(selected), all);
}

TEST(PausedAccounts, ReadIsAbsentWithoutTheRecord) {
    CloudSettings none = TwoAccounts();
    EXPECT_EQ(PausedAccounts::Read(none), std::nullopt);
    none.Records.reset();
    EXPECT_EQ(PausedAccounts::Read(none), std::nullopt);
    EXPECT_EQ(PausedAccounts::Expand(none), none);
}

TEST(PausedAccounts, ReadRefusesAnInconsistentRecord) {
    const CloudSettings selected = PausedAccounts::Select(TwoAccounts(), AddressSet{"a@x.test"});
    const std::string paused = R"("Accounts":[{"Address":"b@x.test"}])";
    const std::string parked = R"("Records":{"[\"account\",\"b@x.test\"]":"{}"})";
    const struct {
        const char* why;
        std::string record;
    } cases[] = {
        {"the literal null", "null"},
        {"no Active", "{" + paused + "," + parked + "}"},
        {"no Accounts", R"({"Active":["a@x.test"],)" + parked + "}"},
        {"no Records", R"({"Active":["a@x.test"],)" + paused + "}"},
        {"an address twice in another case", R"({"Active":["a@x.test","A@x.test"],)" + paused + "," + parked + "}"},
        {"a blank address", R"({"Active":["a@x.test"," "],)" + paused + "," + parked + "}"},
        {"an active account missing from Active", R"({"Active":["c@x.test"],)" + paused + "," + parked + "}"},
        {"a paused account also active", R"({"Active":["a@x.test","B@x.test"],)" + paused + "," + parked + "}"},
        {"a paused account twice",
         R"({"Active":["a@x.test"],"Accounts":[{"Address":"b@x.test"},{"Address":"B@X.test"}],)" + parked + "}"},
        {"a record of no account", R"({"Active":["a@x.test"],)" + paused + R"(,"Records":{"[\"pref\",\"x\"]":"1"}})"},
        {"a record of an active account",
         R"({"Active":["a@x.test"],)" + paused + R"(,"Records":{"[\"rule\",\"A@x.test\",\"r\"]":"1"}})"},
        {"a record key that is null", R"({"Active":["a@x.test"],)" + paused + R"(,"Records":{"null":"1"}})"},
        {"a record also among the normal ones",
         R"({"Active":["a@x.test"],)" + paused + R"(,"Records":{"[\"folder\",\"a@x.test\",\"INBOX\"]":"{}"}})"},
    };
    for (const auto& c : cases) {
        CloudSettings s = selected;
        (*s.Records)[kKey] = c.record;
        EXPECT_THROW(PausedAccounts::Read(s), InvalidDataException) << c.why;
        EXPECT_THROW(PausedAccounts::Expand(s), InvalidDataException) << c.why;
    }
    // A key that is no JSON at all is the reader's own failure.
    CloudSettings s = selected;
    (*s.Records)[kKey] = R"({"Active":["a@x.test"],)" + paused + R"(,"Records":{"[rule":"1"}})";
    EXPECT_THROW(PausedAccounts::Read(s), JsonException);
}

TEST(PausedAccounts, OnlyTheNineAccountKindsAreScoped) {
    for (const char* kind : {"dav", "rule", "alert", "image", "folder", "account", "favorite", "signature", "hiddenAccount"})
        EXPECT_TRUE(PausedAccounts::Scoped({kind, "a@x.test"})) << kind;
    for (const TextList& parts : {TextList{"account"}, TextList{}, TextList{"Account", "a@x.test"},
                                  TextList{"pref", "compact"}, TextList{"pausedAccounts", "1"}, TextList{"contact", "me"}})
        EXPECT_FALSE(PausedAccounts::Scoped(parts)) << VaultJson::Serialize(parts);
}

}  // namespace
}  // namespace tarnwick
