#include <gtest/gtest.h>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "keys/DeviceProtection.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace std::string_literals;

Profile Plain(std::string address, std::string host = "imap.example.test") {
    return {address, false, {std::move(host), 993, false, address}, {"smtp.example.test", 465, false, address},
            "Compte", "#112233"};
}

AccountSecret Passwords(std::string in, std::string out) { return {nullptr, nullptr, std::move(in), std::move(out)}; }

std::optional<Bytes> StoredBlob(const AccountCache& store, int id) {
    SqliteConnection c = const_cast<AccountCache&>(store).Open();
    SqliteStatement row = c.Prepare("SELECT protected FROM accounts WHERE id=$id");
    row.Bind("$id", id);
    if (!row.Step() || row.IsNull(0)) return std::nullopt;
    return row.Blob(0);
}

void SetBlob(AccountCache& store, int id, const Bytes& blob) {
    SqliteConnection c = store.Open();
    c.Prepare("UPDATE accounts SET protected=$b WHERE id=$id").BindBlob("$b", blob).Bind("$id", id).Run();
}

const Guid kApp = *Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");

class AccountListTest : public ::testing::Test {
protected:
    TempDirectory dir;
    AccountCache store{dir.path()};
};

TEST_F(AccountListTest, PasswordsRoundTripAndLabelsChangeInPlace) {
    const auto a = Passwords("in-secret", "out-secret");
    EXPECT_EQ(store.Save(Plain("alice@example.test"), &a), 0);
    EXPECT_EQ(store.Save(Plain("bob@example.test"), nullptr), 1);
    auto back = store.Unlock(0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->IncomingSecret, "in-secret");
    EXPECT_EQ(back->OutgoingSecret, "out-secret");
    EXPECT_EQ(store.Unlock(1), std::nullopt);

    Profile relabelled = Plain("alice@example.test");
    relabelled.Label = "Perso";
    relabelled.Color = "#445566";
    EXPECT_EQ(store.Save(relabelled, &a), 0);
    EXPECT_EQ(store.Accounts().size(), 2u);
    EXPECT_EQ(store.Accounts()[0], relabelled);
    EXPECT_EQ(AccountCache(dir.path()).Accounts(), store.Accounts());

    // An empty pair is one NUL and reads back as two empty passwords; no secret clears the credentials.
    const auto empty = Passwords("", "");
    store.Save(relabelled, &empty);
    back = store.Unlock(0);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->IncomingSecret + back->OutgoingSecret, "");
    store.Save(relabelled, nullptr);
    EXPECT_EQ(store.Unlock(0), std::nullopt);
}

TEST_F(AccountListTest, PasswordWithNulIsRefusedAndNothingIsWritten) {
    const auto a = Passwords("good", "good");
    store.Save(Plain("alice@example.test"), &a);
    const auto bad = Passwords("pass\0word"s, "x");
    try {
        store.Save(Plain("alice@example.test"), &bad);
        FAIL();
    } catch (const ArgumentException& e) {
        EXPECT_EQ(e.Message(), "Le mot de passe ne peut pas contenir de caractère nul.");
    }
    EXPECT_EQ(store.Unlock(0)->IncomingSecret, "good");
}

TEST_F(AccountListTest, ServersChangeOnlyThroughAVerifiedUpdate) {
    const auto a = Passwords("in", "out");
    store.Save(Plain("alice@example.test"), &a);
    const Profile moved = Plain("alice@example.test", "imap2.example.test");
    try {
        store.Save(moved, &a);
        FAIL();
    } catch (const InvalidOperationException& e) {
        EXPECT_EQ(e.Message(), "Cette adresse est associée à une autre configuration.");
    }
    // Another spelling finds the stored account, so it is the same refusal.
    EXPECT_THROW(store.Save(Plain("ALICE@example.test"), &a), InvalidOperationException);
    EXPECT_EQ(store.Accounts().size(), 1u);

    const Bytes before = *StoredBlob(store, 0);
    EXPECT_EQ(store.UpdateVerified(0, moved, a), 0);
    EXPECT_EQ(store.Accounts()[0], moved);
    EXPECT_EQ(store.Unlock(0)->IncomingSecret, "in");
    // The old blob was sealed for the old servers: it no longer opens for this account.
    SetBlob(store, 0, before);
    EXPECT_EQ(store.Unlock(0), std::nullopt);

    EXPECT_THROW(store.UpdateVerified(0, Plain("Alice@example.test", "imap3.example.test"), a),
                 InvalidOperationException);
    Profile pop = moved;
    pop.Pop = true;
    EXPECT_THROW(store.UpdateVerified(0, pop, a), InvalidOperationException);
}

// The row keeps its address and POP flag on conflict, so a save with an expected index may not change
// them: the list would then describe an account the database does not hold.
TEST_F(AccountListTest, ExpectedIndexKeepsAddressAndPopFlag) {
    const auto a = Passwords("in", "out");
    store.Save(Plain("alice@example.test"), &a);
    Profile otherCase = Plain("Alice@Example.test", "imap2.example.test");
    EXPECT_THROW(store.Save(otherCase, &a, 0), InvalidOperationException);
    Profile pop = Plain("alice@example.test");
    pop.Pop = true;
    pop.Incoming.Port = 995;
    EXPECT_THROW(store.Save(pop, &a, 0), InvalidOperationException);
    EXPECT_EQ(store.Accounts()[0], Plain("alice@example.test"));
    EXPECT_EQ(AccountCache(dir.path()).Accounts(), store.Accounts());
    EXPECT_EQ(store.Unlock(0)->IncomingSecret, "in");
}

TEST_F(AccountListTest, BlobCopiedToAnotherAccountDoesNotUnlock) {
    const auto a = Passwords("alice-in", "alice-out"), b = Passwords("bob-in", "bob-out");
    store.Save(Plain("alice@example.test"), &a);
    store.Save(Plain("bob@example.test"), &b);
    SetBlob(store, 1, *StoredBlob(store, 0));
    EXPECT_EQ(store.Unlock(1), std::nullopt);
    EXPECT_EQ(store.Unlock(0)->IncomingSecret, "alice-in");
}

TEST_F(AccountListTest, GoogleSessionRoundTrip) {
    const Profile gmail = GoogleMail::ProfileFor("jean@gmail.com");
    AccountSecret secret{std::make_shared<GoogleSession>("id.apps.googleusercontent.com", "refresh-token",
                                                         std::nullopt, std::string(GoogleMail::kScopeMail)),
                         nullptr, {}, {}};
    EXPECT_THROW(store.Save(Plain("alice@example.test"), &secret), InvalidOperationException);
    EXPECT_TRUE(store.Accounts().empty());
    store.Save(gmail, &secret);
    auto back = store.Unlock(0);
    ASSERT_TRUE(back && back->Google);
    EXPECT_FALSE(back->Microsoft);
    EXPECT_EQ(back->Google->Serialize(), secret.Google->Serialize());
    EXPECT_TRUE(back->Google->Granted(GoogleMail::kScopeMail));
    EXPECT_EQ(back->IncomingSecret, "");
}

TEST_F(AccountListTest, MicrosoftSessionRoundTripAndWriteBack) {
    const Profile work = MicrosoftMail::ProfileFor("anne@contoso.example", false);
    auto session = std::make_shared<MicrosoftSession>("anne@contoso.example", kApp, ToBytes("cache-1"));
    AccountSecret secret{nullptr, session, {}, {}};
    auto foreign = std::make_shared<MicrosoftSession>("bob@contoso.example", kApp, ToBytes("x"));
    AccountSecret wrong{nullptr, foreign, {}, {}};
    EXPECT_THROW(store.Save(work, &wrong), InvalidOperationException);
    store.Save(work, &secret);

    auto back = store.Unlock(0);
    ASSERT_TRUE(back && back->Microsoft);
    EXPECT_EQ(back->Microsoft->ClientId(), kApp);
    EXPECT_EQ(*back->Microsoft->TokenCache(), ToBytes("cache-1"));

    // A refreshed cache is written back, and read by the next unlock.
    back->Microsoft->Adopt(ToBytes("cache-2"));
    EXPECT_EQ(*store.Unlock(0)->Microsoft->TokenCache(), ToBytes("cache-2"));
    back->Microsoft->Adopt(ToBytes("cache-3"));
    EXPECT_EQ(*store.Unlock(0)->Microsoft->TokenCache(), ToBytes("cache-3"));

    // The account is saved anew (a new sign-in): the old session's write-back is stale and changes nothing.
    auto renewed = std::make_shared<MicrosoftSession>("anne@contoso.example", kApp, ToBytes("cache-new"));
    AccountSecret again{nullptr, renewed, {}, {}};
    store.Save(work, &again);
    const Bytes current = *StoredBlob(store, 0);
    back->Microsoft->Adopt(ToBytes("cache-stale"));
    EXPECT_EQ(*StoredBlob(store, 0), current);
    EXPECT_EQ(*store.Unlock(0)->Microsoft->TokenCache(), ToBytes("cache-new"));
    // The session bound by the save still writes back.
    renewed->Adopt(ToBytes("cache-new-2"));
    EXPECT_EQ(*store.Unlock(0)->Microsoft->TokenCache(), ToBytes("cache-new-2"));
}

TEST_F(AccountListTest, SessionTextOfTheWrongProviderReadsAsNone) {
    store.Save(Plain("alice@example.test"), nullptr);
    std::string text = "google-oauth-v2\0id\0refresh\0scope"s;
    SetBlob(store, 0, DeviceProtection::Protect(ToBytes(text), AccountCache::Binding(store.Accounts()[0])));
    EXPECT_EQ(store.Unlock(0), std::nullopt);
    text = "msal-v1\0"s + kApp.ToString() + "\0not base64!"s;
    const Profile work = MicrosoftMail::ProfileFor("anne@contoso.example", false);
    store.Save(work, nullptr);
    SetBlob(store, 1, DeviceProtection::Protect(ToBytes(text), AccountCache::Binding(work)));
    EXPECT_EQ(store.Unlock(1), std::nullopt);
}

TEST_F(AccountListTest, SaveInsideTheCallersTransaction) {
    const auto a = Passwords("in", "out");
    {
        SqliteConnection c = store.Open();
        SqliteTransaction transaction(c);
        EXPECT_EQ(store.Save(Plain("alice@example.test"), &a, std::nullopt, &transaction), 0);
        transaction.Commit();
    }
    EXPECT_EQ(AccountCache(dir.path()).Accounts().size(), 1u);
    EXPECT_EQ(store.Unlock(0)->OutgoingSecret, "out");
}

TEST_F(AccountListTest, KeysOfAnAccount) {
    store.Save(Plain("alice@example.test"), nullptr);
    store.Save(Plain("bob@example.test"), nullptr);
    EXPECT_TRUE(store.Keys(0).empty());
    SqliteConnection c = store.Open();
    c.Execute("INSERT INTO messages(account,remote) VALUES(0,'7:1'),(0,'pop:a'),(1,'7:2')");
    EXPECT_EQ(store.Keys(0), (std::unordered_set<std::string>{"7:1", "pop:a"}));
    EXPECT_EQ(store.Keys(1), (std::unordered_set<std::string>{"7:2"}));
}

}  // namespace
}  // namespace tarnwick
