/*
 * Runs AccountCache::Apply against a real profile in a temporary directory and compares the SQLite
 * rows afterwards with expected text. A test flattens the profile into a local map, edits a copy
 * of it into the merged map, lists the touched keys and passes all three to Apply with the base
 * revision and sync stamp it expects to find. Most behaviours are entries in one table, each run
 * on a fresh profile; a good apply has to move the base revision from 0 to 1, a refused one has to
 * leave stamp, base and rows alone. Separate tests cover a store that changed after the snapshot,
 * the stored base with its pages and index, reading applied records back through a new snapshot,
 * and the appearance settings.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/GoogleMail.h"
#include "accounts/MicrosoftMail.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/VaultJson.h"
#include "store/AccountCache.h"
#include "store/tests/MessageFixtures.h"
#include "store/tests/OrganizerFixtures.h"
#include "store/tests/StoreFixtures.h"
#include "support/KeyringPeer.h"

// Account credentials are sealed under the key store's master key: a private keyring.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing;

// The ten low bits set (1023 = 2^10 - 1), so no part among those bits is masked out. The snapshot
// and Apply both take such a mask.
constexpr std::int32_t kEverything = 1023;
const std::string kSpace = "space-1";
const Guid kApp = *Guid::Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
// The same text goes into map values, into TrashKey and between single quotes in SQL, so it must
// hold no single quote, and all uses must stay identical for keys and rows to match.
const std::string kCard = R"({"Fields":{"FN":"Anne"},"Url":null,"ETag":null,"Original":null})";
// No calendar of the fixture has this portable id, so a calendar record under it has to create
// one. It is spliced unescaped into JSON and SQL.
const std::string kPortable = "0123456789abcdef0123456789abcdef";

// Gives map keys the form Flatten uses, so a lookup in a local map finds its record. The case with
// an unreadable key passes a raw string instead.
std::string K(const TextList& parts) { return AccountCache::Key(parts); }

// A profile with a password account (0), a Microsoft account (1) and a Google account (2), each with
// the credentials it signs in with, and only the built-in calendar.
class Profiles {
public:
    // The order of the three saves fixes the ids 0, 1 and 2, which the cases rely on in calls such
    // as Unlock(2) and in names such as mail.1.rate.
    Profiles() {
        const AccountSecret passwords{nullptr, nullptr, "alice-in", "alice-out"};
        store.Save(ImapAccount("alice@example.test"), &passwords);
        // The token cache bytes "cache-1" are read back by later cases to show that the session
        // outlived an apply.
        const AccountSecret microsoft{
            nullptr, std::make_shared<MicrosoftSession>("bob@contoso.example", kApp, ToBytes("cache-1")), {}, {}};
        store.Save(MicrosoftMail::ProfileFor("bob@contoso.example", false), &microsoft);
        const AccountSecret google{std::make_shared<GoogleSession>("id.apps.googleusercontent.com", "refresh-token",
                                                                   std::nullopt, std::string(GoogleMail::kScopeMail)),
                                   nullptr, {}, {}};
        store.Save(GoogleMail::ProfileFor("carol@gmail.com"), &google);
    }

    // The scan gets no earlier records and revision 0, so it has nothing to reuse; the paging test
    // below builds a scan with both instead.
    TextMap Local(std::int32_t parts = kEverything) {
        ObjectScan scan(kSpace, std::nullopt, 0);
        return AccountCache::Flatten(store.Snapshot(parts, scan, true, std::nullopt));
    }
    // Gives 0 when no base is stored, which makes the first apply go from 0 to 1. The query names
    // no space, so it suits a profile with at most one base row.
    std::int64_t BaseRevision() { return store.Open().ScalarInt("SELECT revision FROM sync_base").value_or(0); }
    // A query without a result shows up as "(none)" in the compared text rather than ending the
    // test.
    std::string Text(const std::string& sql) { return store.Open().ScalarText(sql).value_or("(none)"); }
    // Calendar ids are negative here: -1 is the built-in calendar and the first ones added get -3
    // and -4. Records name a calendar by this portable text, not by its id.
    std::string Portable(int id) { return Text("SELECT portable FROM calendar_keys WHERE id=" + std::to_string(id)); }

    // One apply on the profile as it is now, with a small stand-in for the sealed base.
    std::int64_t Apply(const TextMap& local, const TextMap& merged, const std::vector<std::string>& keys,
                       std::int32_t parts = kEverything) {
        const AccountCache::Baseline baseline{ToBytes("base-header"), {ToBytes("page-0")}};
        // Base revision and sync stamp are both read just before the call, so this helper never
        // presents outdated ones. The test for a changed store calls store.Apply directly for that
        // reason.
        const std::int64_t base = BaseRevision();
        return store.Apply(local, merged, keys, DeviceIdentity{kSpace}, base, base + 1, baseline, store.SyncStamp(),
                           parts);
    }

    // The account record of the local map, changed by `edit`.
    static std::string Account(const TextMap& local, const std::string& address,
                               const std::function<void(CloudAccount&)>& edit) {
        // at() throws when the address has no record, so a new account is made by copying an
        // existing address: Dora starts with Alice's servers, label and colour. The map itself is
        // not changed; the caller passes the returned text to Set.
        CloudAccount account = VaultJson::Parse<CloudAccount>(local.at(K({"account", address})));
        edit(account);
        return VaultJson::Serialize(account);
    }

    // Must stay declared before the store: members are built in this order and destroyed in
    // reverse, so the directory exists for as long as the store does.
    TempDirectory dir;
    AccountCache store{dir.path()};
    std::string before;  // what a case's setup noted, for its check
};

// One row of the table. The test calls setup, takes the local map, calls edit, applies, and then
// compares the failure text and the rows, in that order.
struct Case {
    const char* name;
    // Runs before the local map is taken, so what it writes is in both the local and the merged
    // map and does not count as a late change.
    std::function<void(Profiles&)> setup;
    // Changes the merged map (a copy of the local one) and names the keys to apply.
    std::function<void(Profiles&, TextMap& merged, std::vector<std::string>& keys)> edit;
    // "(no failure)" or the failure's kind and sentence.
    std::string failure;
    // The rows afterwards, as one text.
    std::function<std::string(Profiles&)> rows;
    // Compared after refused applies as well, where it describes the untouched rows.
    std::string expected;
    // Narrows the apply only; the local map is still taken with every part. It is last and has a
    // default so that entries can leave it out.
    std::int32_t parts = kEverything;
};

// Adds or overwrites the record and lists its key. Order in the list is kept and repeats are not
// filtered, which lets a case list a dependent record before the one it needs.
void Set(TextMap& merged, std::vector<std::string>& keys, const std::string& key, const std::string& value) {
    merged[key] = value;
    keys.push_back(key);
}

// A removal is a listed key with no record in the merged map. Erasing a key that was never there
// is harmless, so cases can also ask to remove something unknown.
void Remove(TextMap& merged, std::vector<std::string>& keys, const std::string& key) {
    merged.erase(key);
    keys.push_back(key);
}

// In SQL a null column makes the whole joined text null and group_concat then drops that row, so
// an account with a null in one of these columns would be missing from the result.
std::string AccountRows(Profiles& p) {
    return p.Text("SELECT group_concat(id||' '||address||' '||pop||' '||label||' '||color,', ') FROM accounts");
}

// What AccountRows gives for the untouched fixture. The refused account cases expect exactly this,
// so a label or colour that slipped through would show.
const std::string kThreeAccounts =
    "0 alice@example.test 0 Compte #112233, 1 bob@contoso.example 0 bob@contoso.example #2563EB, "
    "2 carol@gmail.com 0 carol@gmail.com #2563EB";

// For cases that start from the fixture as it is.
const auto nothing = [](Profiles&) {};

// True when a removal of this item is on record. The table holds a fingerprint as a blob, so the
// lookup has to derive the same bytes with RemovalKey instead of searching for the id.
bool Remembered(Profiles& p, std::string_view kind, std::string_view id) {
    SqliteConnection c = p.store.Open();
    SqliteStatement s = c.Prepare("SELECT 1 FROM restore_exclusions_v1 WHERE fingerprint=$k");
    s.BindBlob("$k", AccountCache::RemovalKey(kind, id));
    return s.Step();
}

// The lambdas capture nothing: they reach only constants with static storage and the profile they
// are given. The returned entries therefore stay valid after the local strings here are gone.
std::vector<Case> Cases() {
    const std::string none = "(no failure)";
    const std::string invalid = "InvalidDataException: ";
    return {
        {"two calendars exchange their names",
         [](Profiles& p) {
             // These become calendars -3 and -4, in this order.
             p.store.SaveCalendar(std::nullopt, "Travail", "#112244");
             p.store.SaveCalendar(std::nullopt, "Maison", "#332211");
         },
         [](Profiles& p, TextMap& m, std::vector<std::string>& k) {
             // Calendar -3 asks for a name that -4 still holds apart from its capital, so for a
             // moment the two records overlap. The colours stay with their ids: -3 keeps #112244
             // and -4 keeps #332211.
             Set(m, k, K({"calendar", p.Portable(-3)}), R"(["maison","#112244"])");
             Set(m, k, K({"calendar", p.Portable(-4)}), R"(["Travail","#332211"])");
         },
         none, [](Profiles& p) { return p.Text("SELECT group_concat(id||'='||name||color,' ') FROM local_calendars"); },
         "-4=Travail#332211 -3=maison#112244 -1=Sur ce PC#2563EB"},
        {"a new portable id makes calendar -3 and its key", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // A calendar record's value is its name and colour. No row has this portable id, so
             // both a calendar and a calendar key must appear.
             Set(m, k, K({"calendar", kPortable}), R"(["Loisirs","#00AA00"])");
             // Its event, written after it although listed first.
             Set(m, k, K({"event", "e1@test"}), R"([")" + kPortable + R"(","BEGIN:VCALENDAR"])");
             // The list now reads event, calendar. Taken in that order, the event would name a
             // calendar that has no row yet, which is what the unknown calendar case below is
             // refused for.
             std::swap(k[0], k[1]);
         },
         none,
         [](Profiles& p) {
             // The joins yield text only if key, calendar and event agree on one id, so "-3" at
             // both ends shows that the event was filed under the new calendar and not under its
             // portable text.
             return p.Text("SELECT k.id||' '||c.name||' '||c.color||' '||e.calendar FROM calendar_keys k JOIN "
                           "local_calendars c USING(id) JOIN local_events e ON e.calendar=c.id WHERE k.portable='" +
                           kPortable + "'");
         },
         "-3 Loisirs #00AA00 -3"},
        {"a removed dav switch stays as enabled 0", [](Profiles& p) { p.store.SetDav(0, 0, true, std::nullopt); },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Remove(m, k, K({"dav", "alice@example.test", "0"})); },
         none, [](Profiles& p) { return p.Text("SELECT group_concat(account||service||enabled) FROM dav"); }, "000"},
        {"a removed look of a missing folder is skipped", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // Neither folder is registered, and both a removal and a new look are tried. A
             // missing folder is passed over without failure, whereas a missing account or
             // calendar refuses the whole apply.
             Remove(m, k, K({"folder", "alice@example.test", "Disparu"}));
             Set(m, k, K({"folder", "alice@example.test", "Disparu aussi"}), R"(["#AA0000","1"])");
         },
         none, [](Profiles& p) { return p.Text("SELECT count(*) FROM folder_styles"); }, "0"},
        {"a folder look lands on the folder's slot, a style on its own",
         [](Profiles& p) {
             // A registered folder's slot is its row id plus 100, so the first folder uses slot
             // 101. Slots 5 and 3 in this case are addressed directly by style records.
             p.store.Register(0, "Archives", std::nullopt, u'/');
             p.store.SetFolderStyle(static_cast<FolderSlot>(5), "#AA0000", true);
         },
         [](Profiles& p, TextMap& m, std::vector<std::string>& k) {
             // The two values are colour and pinned. A null colour must reach the column as null,
             // which the check prints as the word "null".
             Set(m, k, K({"folder", "alice@example.test", "Archives"}), R"([null,"1"])");
             Remove(m, k, K({"style", "5"}));
             Set(m, k, K({"style", "3"}), R"(["#00AA00","0"])");
             // Notes the slot from the folder's real id. It only reads, so the sync stamp taken
             // after this edit is not affected.
             p.before = p.Text("SELECT id+100 FROM imap_folders");
         },
         none,
         [](Profiles& p) {
             return p.Text("SELECT group_concat(slot||' '||coalesce(color,'null')||' '||pinned,', ') FROM folder_styles") +
                    " / " + p.before;
         },
         "3 #00AA00 0, 101 null 1 / 101"},
        {"a trash entry without account is stored with a null account and replaced",
         [](Profiles& p) {
             // Inserted directly so that the account column is truly null.
             p.store.Open().Execute("INSERT INTO contact_trash(deleted,account,original,card,favorite,confirmed) "
                                    "VALUES(1700000000,NULL,'me','" + kCard + "',0,1)");
         },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // The null account is written as an empty text in the key. The assertion proves that
             // the snapshot built the same key; if it failed, it would leave this lambda only and
             // the case would go on with no keys.
             const std::string key = AccountCache::TrashKey("1700000000", "", "me", kCard);
             ASSERT_TRUE(m.contains(key));
             Set(m, k, key, VaultJson::Serialize(TextList{kCard, "1"}));
         },
         none,
         [](Profiles& p) {
             // A second row would add a second entry after a comma, so the single entry also shows
             // that the old row was replaced. The final "11" is favorite, changed from 0 to 1,
             // followed by confirmed.
             return p.Text("SELECT group_concat(deleted||' '||coalesce(account,'null')||' '||original||' '||favorite||"
                           "confirmed) FROM contact_trash");
         },
         "1700000000 null me 11"},
        {"a removed trash entry is matched by its local card",
         [](Profiles& p) {
             // The two rows differ only in confirmed. Removing the entry must take the confirmed
             // row and leave the other, hence the expected "0".
             p.store.Open().Execute("INSERT INTO contact_trash(deleted,account,original,card,favorite,confirmed) "
                                    "VALUES(5,'0','x','" + kCard + "',0,1),(5,'0','x','" + kCard + "',0,0)");
         },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Remove(m, k, AccountCache::TrashKey("5", "0", "x", kCard));
         },
         none, [](Profiles& p) { return p.Text("SELECT group_concat(confirmed) FROM contact_trash"); }, "0"},
        {"an alert rate becomes the account's mail setting", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // The spaces around 15 are dropped before storing, and the address turns into the
             // account id: bob is account 1, giving mail.1.rate=15.
             Set(m, k, K({"alert", "bob@contoso.example", "rate"}), " 15 ");
             Set(m, k, K({"hiddenAccount", "carol@gmail.com"}), "1");
             // "default" is the portable id of the built-in calendar, so the row is named after id
             // -1. The value -1 is kept as it is and has nothing to do with that id.
             Set(m, k, K({"hidden", "default"}), "-1");
         },
         none,
         [](Profiles& p) {
             // The inner ORDER BY gives group_concat a fixed order, and the name filter keeps
             // other preferences out of the comparison.
             return p.Text("SELECT group_concat(name||'='||value,' ') FROM (SELECT * FROM preferences WHERE name LIKE "
                           "'mail.%' OR name LIKE 'calendar.hidden.%' ORDER BY name)");
         },
         "calendar.hidden.-1=-1 calendar.hidden.2=1 mail.1.rate=15"},
        {"a removed contact or event goes and is remembered",
         [](Profiles& p) {
             // Both are saved before the snapshot, so their records are in the local map and the
             // removals below concern rows that exist.
             p.store.SaveLocalContact("anne", ContactCard({{"FN", "Anne"}}), true);
             p.store.SaveEvent(LocalEvent("e1@test"), std::nullopt, -1);
         },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Remove(m, k, K({"contact", "anne"}));
             Remove(m, k, K({"event", "e1@test"}));
             Set(m, k, K({"contact", "paul"}), VaultJson::Serialize(TextList{kCard, "0"}));
         },
         none,
         [](Profiles& p) {
             // The digits are the three lookups in turn: 110 means that anne and the event are
             // remembered as removed, while paul, who was only written, is not.
             return p.Text("SELECT group_concat(id) FROM contacts") + " " +
                    p.Text("SELECT count(*) FROM local_events") + " remembered " +
                    std::to_string(Remembered(p, "contact", "anne")) + std::to_string(Remembered(p, "event", "e1@test")) +
                    std::to_string(Remembered(p, "contact", "paul"));
         },
         "paul 0 remembered 110"},
        {"a signature and a contact link are written", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // The three flags come back as UseHtml, NewMessages and Replies, so true, false, true
             // reads as 101 in the check.
             Set(m, k, K({"signature", "carol@gmail.com"}),
                 VaultJson::Serialize(CloudSignature{"Carol", "<p>Carol</p>", true, false, true}));
             // A link is stored as a preference named contact.pair. plus the id. The tests see -1
             // and 1 accepted, while 0 is refused and a link cannot be removed.
             Set(m, k, K({"contactLink", std::string(64, 'A')}), "-1");
         },
         none,
         [](Profiles& p) {
             const SignatureSettings s = p.store.GetSignature(2);
             return s.Text + s.Html + std::to_string(s.UseHtml) + std::to_string(s.NewMessages) +
                    std::to_string(s.Replies) + " " +
                    p.Text("SELECT value FROM preferences WHERE name='contact.pair." + std::string(64, 'A') + "'");
         },
         "Carol<p>Carol</p>101 -1"},
        {"a new account with its passwords is appended", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // Listed before its account on purpose: the rule needs an account id that exists only
             // once the account is added, so accounts have to be written first whatever the list
             // order.
             Set(m, k, K({"rule", "dora@example.test", "Factures"}), R"(["from","billing@","Archives",null])");
             Set(m, k, K({"account", "dora@example.test"}),
                 Profiles::Account(m, "alice@example.test", [](CloudAccount& a) {
                     // The keys spell the address in lower case and the record has a capital D. A
                     // new account keeps the record's spelling, and the rule still finds it; for a
                     // stored account a changed spelling is refused, as a later case shows.
                     a.Address = a.Incoming.Login = a.Outgoing.Login = "Dora@example.test";
                     a.IncomingSecret = "dora-in";
                     a.OutgoingSecret = "dora-out";
                 }));
         },
         "(no failure)",
         [](Profiles& p) {
             // The new account gets id 3. Unlocking it shows that the passwords from the record
             // were sealed with the account and not just accepted.
             const std::optional<AccountSecret> secret = p.store.Unlock(3);
             return p.Text("SELECT address||' '||account||' '||name||' '||coalesce(enabled,'null') FROM accounts "
                           "JOIN mail_rules ON account=id") +
                    " " + (secret ? secret->IncomingSecret + "/" + secret->OutgoingSecret : "none");
         },
         "Dora@example.test 3 Factures null dora-in/dora-out"},
        {"an account whose POP flag differs is refused", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "alice@example.test"}), Profiles::Account(m, "alice@example.test", [](CloudAccount& a) {
                     // The incoming server changes along with the flag, so the record is a
                     // consistent POP account and the conflict lies with the stored row, whose
                     // flag is 0.
                     a.Pop = true;
                     a.Incoming = {"pop.example.test", 995, false, a.Address};
                 }));
         },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"an account without secrets over stored passwords is refused", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "alice@example.test"}), Profiles::Account(m, "alice@example.test", [](CloudAccount& a) {
                     // The label changes too, and the expected rows still say "Compte": a refused
                     // record is dropped whole, not applied in part.
                     a.Label = "Perso";
                     a.IncomingSecret.reset();
                     a.OutgoingSecret.reset();
                 }));
         },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"an account without secrets over a Google account keeps the session", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // No password is cleared here because this account signs in with a session, which the
             // check expects to find unchanged on the profile.
             Set(m, k, K({"account", "carol@gmail.com"}),
                 Profiles::Account(m, "carol@gmail.com", [](CloudAccount& a) { a.Label = "Perso"; }));
         },
         none,
         [](Profiles& p) {
             const std::optional<AccountSecret> secret = p.store.Unlock(2);
             // The label is read from both Accounts() and the table, so the store's own list and
             // the row cannot drift apart unnoticed.
             return p.store.Accounts()[2].Label + " " + p.Text("SELECT label FROM accounts WHERE id=2") + " " +
                    (secret && secret->Google ? secret->Google->Serialize() : "no session");
         },
         "Perso Perso " + GoogleSession("id.apps.googleusercontent.com", "refresh-token", std::nullopt,
                                        std::string(GoogleMail::kScopeMail))
                              .Serialize()},
        {"a Google account moved to other servers is refused", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // A session account accepts a new label but not a foreign host, unlike an account
             // with passwords, whose server may change when the password comes with it, as the
             // read-back test does.
             Set(m, k, K({"account", "carol@gmail.com"}),
                 Profiles::Account(m, "carol@gmail.com", [](CloudAccount& a) { a.Incoming.Host = "imap.example.test"; }));
         },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"a Microsoft account with a new label and colour changes those two columns",
         [](Profiles& p) { p.before = p.Text("SELECT hex(protected) FROM accounts WHERE id=1"); },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "bob@contoso.example"}), Profiles::Account(m, "bob@contoso.example", [](CloudAccount& a) {
                     a.Label = "Travail";
                     a.Color = "#445566";
                 }));
         },
         none,
         [](Profiles& p) {
             const std::optional<AccountSecret> secret = p.store.Unlock(1);
             // An identical blob means the credentials were not sealed again. A change of label
             // and colour has to leave that column alone.
             const bool same = p.Text("SELECT hex(protected) FROM accounts WHERE id=1") == p.before;
             return p.store.Accounts()[1].Label + " " +
                    p.Text("SELECT label||color||ih||ip||it||iu||oh||op||ot||ou FROM accounts WHERE id=1") +
                    (same ? " same blob " : " new blob ") +
                    (secret && secret->Microsoft ? ToString(*secret->Microsoft->TokenCache()) : "no session");
         },
         "Travail Travail#445566outlook.office365.com9930bob@contoso.examplesmtp.office365.com5871bob@contoso.example "
         "same blob cache-1"},
        {"a Microsoft account on its other mail server is saved with its session",
         [](Profiles& p) { p.before = p.Text("SELECT hex(protected) FROM accounts WHERE id=1"); },
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "bob@contoso.example"}), Profiles::Account(m, "bob@contoso.example", [](CloudAccount& a) {
                     // The one host change a Microsoft account accepts in these cases: to the
                     // provider's other SMTP server.
                     a.Outgoing.Host = std::string(MicrosoftMail::kConsumerSmtpHost);
                 }));
         },
         none,
         [](Profiles& p) {
             const std::optional<AccountSecret> secret = p.store.Unlock(1);
             // Here the blob must differ from the one noted, yet still hold "cache-1": the account
             // is saved again and its existing session goes along.
             const bool same = p.Text("SELECT hex(protected) FROM accounts WHERE id=1") == p.before;
             return p.store.Accounts()[1].Outgoing.Host + " " + p.Text("SELECT oh FROM accounts WHERE id=1") +
                    (same ? " same blob " : " new blob ") +
                    (secret && secret->Microsoft ? ToString(*secret->Microsoft->TokenCache()) : "no session");
         },
         "smtp-mail.outlook.com smtp-mail.outlook.com new blob cache-1"},
        {"a Microsoft account moved to other servers is refused", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "bob@contoso.example"}), Profiles::Account(m, "bob@contoso.example", [](CloudAccount& a) {
                     a.Incoming.Host = "imap.example.test";
                 }));
         },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"an account spelt with other capitals is refused", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             Set(m, k, K({"account", "alice@example.test"}), Profiles::Account(m, "alice@example.test", [](CloudAccount& a) {
                     // Address and both logins change together, so the record agrees with itself
                     // and differs from the stored account only in its capital.
                     a.Address = a.Incoming.Login = a.Outgoing.Login = "Alice@example.test";
                 }));
         },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"mask 16 writes only the contact index row", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // With mask 16 only the contact kind gets an index row, at the new revision 1. The
             // paging test applies the default parts and finds an event row as well.
             Set(m, k, K({"contact", "paul"}), VaultJson::Serialize(TextList{kCard, "0"}));
         },
         none, [](Profiles& p) { return p.Text("SELECT group_concat(space||' '||kind||' '||revision) FROM sync_index_v1"); },
         "space-1 contact 1", 16},
        // Refusals and unreadable input: nothing of the apply stays.
        {"a pref outside the nine", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // A good preference comes first, so the count of 0 shows that a write made before the
             // failure is taken back, not merely that the bad key was skipped.
             Set(m, k, K({"pref", "theme"}), "2");
             Set(m, k, K({"pref", "colour"}), "1");
         },
         invalid, [](Profiles& p) { return p.Text("SELECT count(*) FROM preferences"); }, "0"},
        {"a new account before a failure leaves the list as it was", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // The account record is meant to be good and the alert value to fail. The account
             // list must then be back to three entries as well as the table, so the check looks at
             // both.
             Set(m, k, K({"alert", "dora@example.test", "sound"}), "x");
             Set(m, k, K({"account", "dora@example.test"}),
                 Profiles::Account(m, "alice@example.test", [](CloudAccount& a) {
                     a.Address = a.Incoming.Login = a.Outgoing.Login = "dora@example.test";
                 }));
         },
         invalid, [](Profiles& p) { return AccountRows(p) + " " + std::to_string(p.store.Accounts().size()); },
         kThreeAccounts + " 3"},
        {"an alert field outside the eight", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Set(m, k, K({"alert", "alice@example.test", "colour"}), "1"); },
         invalid, AccountRows, kThreeAccounts},
        {"an alert of an unknown account", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Set(m, k, K({"alert", "x@example.test", "sound"}), "1"); },
         invalid, AccountRows, kThreeAccounts},
        {"an unknown kind", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Set(m, k, K({"pausedAccounts", "1"}), "[]"); }, invalid,
         AccountRows, kThreeAccounts},
        {"a value that does not read", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // The contact is valid and must vanish with the failure. The dav value is refused
             // because it holds the number 1; the read-back test writes the same kind of record
             // with the text "1".
             Set(m, k, K({"contact", "paul"}), VaultJson::Serialize(TextList{kCard, "0"}));
             Set(m, k, K({"dav", "alice@example.test", "1"}), R"([1])");
         },
         invalid, [](Profiles& p) { return p.Text("SELECT count(*) FROM contacts"); }, "0"},
        {"a key that does not read", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Set(m, k, "[\"pref\",", "1"); }, invalid, AccountRows,
         kThreeAccounts},
        {"an event of an unknown calendar", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) {
             // No calendar record or row has this id, so the event has nowhere to go and fails the
             // apply instead of falling back to the built-in calendar.
             Set(m, k, K({"event", "e1@test"}), R"(["nowhere","BEGIN:VCALENDAR"])");
         },
         invalid, [](Profiles& p) { return p.Text("SELECT count(*) FROM local_events"); }, "0"},
        {"a removed account", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Remove(m, k, K({"account", "alice@example.test"})); },
         "InvalidOperationException: account", AccountRows, kThreeAccounts},
        {"a removed calendar", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Remove(m, k, K({"calendar", "default"})); },
         "InvalidOperationException: calendar", [](Profiles& p) { return p.Text("SELECT count(*) FROM local_calendars"); },
         "1"},
        {"a removed signature", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Remove(m, k, K({"signature", "alice@example.test"})); },
         invalid, AccountRows, kThreeAccounts},
        {"a removed contact link", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Remove(m, k, K({"contactLink", std::string(64, 'A')})); },
         invalid, AccountRows, kThreeAccounts},
        {"a contact link that is not a decision", nothing,
         [](Profiles&, TextMap& m, std::vector<std::string>& k) { Set(m, k, K({"contactLink", std::string(64, 'A')}), "0"); },
         invalid, AccountRows, kThreeAccounts},
    };
}

// Uses EXPECT checks throughout, so one failing case does not hide the ones after it.
TEST(ProfileApplyTest, EachCaseLandsOnTheRowsOrChangesNothing) {
    for (const Case& c : Cases()) {
        // Adds the case's name to each failure message, since all the cases share the same checks.
        SCOPED_TRACE(c.name);
        // A new profile for each case keeps ids and revisions predictable: the first added
        // calendar is again -3 and the base starts at 0.
        Profiles p;
        c.setup(p);
        const TextMap local = p.Local();
        TextMap merged = local;
        std::vector<std::string> keys;
        c.edit(p, merged, keys);
        // Taken after setup and edit, so a difference later can only come from the apply.
        const std::int64_t stamp = p.store.SyncStamp();
        std::int64_t result = 0;
        // If Apply throws, result stays 0 and the failure's text is compared; otherwise the text
        // is "(no failure)" and result holds the new stamp.
        EXPECT_EQ(FailureOf<Exception>([&] { result = p.Apply(local, merged, keys, c.parts); }), c.failure);
        if (c.failure == "(no failure)") {
            EXPECT_EQ(result, p.store.SyncStamp());
            // An equal stamp is allowed because an apply may have nothing to write for its keys,
            // as with the looks of missing folders.
            EXPECT_GE(result, stamp);
            EXPECT_EQ(p.BaseRevision(), 1);
        } else {
            EXPECT_EQ(p.store.SyncStamp(), stamp);
            EXPECT_EQ(p.BaseRevision(), 0);
        }
        EXPECT_EQ(c.rows(p), c.expected);
    }
}

// Two separate signs of a late change are tried, an old stamp and an old base revision. Both are
// reported by returning -1, not by an exception, and neither may write anything.
TEST(ProfileApplyTest, AStoreChangedAfterTheSnapshotIsLeftAlone) {
    Profiles p;
    const TextMap local = p.Local();
    TextMap merged = local;
    std::vector<std::string> keys;
    Set(merged, keys, K({"pref", "theme"}), "2");
    // Must be read before the preference below is written; reading it afterwards would make the
    // apply look up to date.
    const std::int64_t stamp = p.store.SyncStamp();
    const AccountCache::Baseline baseline{ToBytes("header"), {}};
    // A row written between the snapshot and the apply.
    p.store.SetPreference("textSize", 3);
    EXPECT_EQ(p.store.Apply(local, merged, keys, DeviceIdentity{kSpace}, 0, 1, baseline, stamp, kEverything), -1);
    EXPECT_EQ(p.BaseRevision(), 0);
    // The count names the theme because the table already holds the textSize row written in
    // between.
    EXPECT_EQ(p.Text("SELECT count(*) FROM preferences WHERE name='theme'"), "0");

    // A base another run stored meanwhile.
    p.store.Open().Execute("INSERT INTO sync_base VALUES('space-1',4,x'00')");
    // The stamp is fresh this time, so only the base can cause the refusal: the call expects
    // revision 3 and the table holds 4. The stored 4 must stay and not become 5.
    EXPECT_EQ(p.store.Apply(local, merged, keys, DeviceIdentity{kSpace}, 3, 5, baseline, p.store.SyncStamp(),
                            kEverything),
              -1);
    EXPECT_EQ(p.BaseRevision(), 4);
    EXPECT_EQ(p.Text("SELECT count(*) FROM preferences WHERE name='theme'"), "0");
}

// Starts from a profile in the middle of a sync, with an old base, old pages and open journal
// rows, and checks that one apply replaces or clears them all.
TEST(ProfileApplyTest, StoresTheBaseItsPagesAndTheIndexAndClearsTheJournal) {
    Profiles p;
    {
        // The block closes this connection before the store is used again.
        SqliteConnection c = p.store.Open();
        // Each leftover has its purpose: a page numbered 7 and a pending page must not survive
        // beside the new ones, and the row of space-2 shows that clearing is limited to the
        // applied space.
        c.Execute("INSERT INTO sync_base VALUES('space-1',6,x'00');"
                  "INSERT INTO sync_pages_v1 VALUES('space-1',0,0,x'01'),('space-1',0,7,x'02'),('space-1',1,0,x'03');"
                  "INSERT INTO sync_incoming_v1 VALUES('space-1','op',0,x'04'),('space-2','op',0,x'05');"
                  "INSERT INTO sync_intent_v1 VALUES('space-1','op',6,x'06',x'07');"
                  "INSERT INTO sync_outgoing_v1 VALUES('space-1','op','device',1,572,x'08');");
    }
    // This many contacts make the sealed base spill over into more than one page, which is
    // asserted below.
    for (int i = 0; i < 300; ++i) p.store.SaveLocalContact("c" + std::to_string(i), ContactCard({{"FN", "N"}}), false);
    const TextMap local = p.Local();
    TextMap merged = local;
    std::vector<std::string> keys;
    // Changes c0, c3 and so on up to c297, which is 100 keys. c1 is left out, and the end of the
    // test relies on that.
    for (int i = 0; i < 300; i += 3)
        Set(merged, keys, K({"contact", "c" + std::to_string(i)}), VaultJson::Serialize(TextList{kCard, "1"}));

    const Bytes key = RandomBytes(32);
    CloudSettings base;
    base.Schema = 2;
    base.Accounts.emplace();
    base.Records = merged;
    // The revision sealed here must be the 7 that Apply stores, and the key the one that ReadBase
    // opens it with later.
    const AccountCache::Baseline baseline = AccountCache::SealBase(base, 7, key);
    // With a single page the checks on page order and replacement would prove little, so the test
    // stops here.
    ASSERT_GT(baseline.Pages.size(), 1u);
    // Expecting revision 6 matches the row inserted above; any other number would be taken for a
    // late change and return -1.
    const std::int64_t stamp = p.store.Apply(local, merged, keys, DeviceIdentity{kSpace}, 6, 7, baseline,
                                             p.store.SyncStamp(), Bits(SyncParts::Default));
    EXPECT_EQ(stamp, p.store.SyncStamp());

    EXPECT_EQ(p.Text("SELECT group_concat(space) FROM sync_incoming_v1"), "space-2");
    EXPECT_EQ(p.Text("SELECT count(*) FROM sync_intent_v1"), "0");
    EXPECT_EQ(p.Text("SELECT count(*) FROM sync_outgoing_v1"), "0");
    // SQLite's hex() writes capital letters, so the header has to be printed the same way.
    EXPECT_EQ(p.Text("SELECT revision||' '||hex(payload) FROM sync_base"), "7 " + HexUpper(baseline.Header));
    EXPECT_EQ(p.Text("SELECT count(*) FROM sync_pages_v1 WHERE pending=1"), "0");
    std::vector<Bytes> pages;
    {
        SqliteConnection c = p.store.Open();
        SqliteStatement rows = c.Prepare("SELECT part,data FROM sync_pages_v1 ORDER BY part");
        while (rows.Step()) {
            // The number of pages read so far is the part expected next: parts must run 0, 1, 2
            // without a gap, which also exposes a leftover page.
            EXPECT_EQ(rows.Int64(0), static_cast<std::int64_t>(pages.size()));
            pages.push_back(rows.Blob(1));
        }
    }
    EXPECT_EQ(pages, baseline.Pages);
    EXPECT_EQ(p.Text("SELECT group_concat(kind||revision) FROM (SELECT kind,revision FROM sync_index_v1 ORDER BY kind)"),
              "contact7,event7");
    std::int64_t revision = 0;
    // Opens the stored pages with the key and compares all records with the merged map, so header
    // and pages are shown to belong together. The revision comes back through the reference
    // argument.
    EXPECT_EQ(p.store.ReadBase(kSpace, key, revision, std::nullopt)->Records, merged);
    EXPECT_EQ(revision, 7);

    // The next snapshot reads the contacts through the index: only the one changed since.
    p.store.SaveLocalContact("c1", ContactCard({{"FN", "Changé"}}), false);
    // This scan gets the records of the base and revision 7, the same revision the index rows
    // carry, so it can take unchanged contacts from the base.
    ObjectScan scan(kSpace, merged, 7);
    const TextMap next = AccountCache::Flatten(p.store.Snapshot(kEverything, scan, true, std::nullopt));
    EXPECT_FALSE(scan.FullScan());
    // 300 contacts are stored and only c1 was saved after the apply, so exactly one row is read.
    EXPECT_EQ(scan.ObjectRowsRead(), 1);
    // c3 was written by the apply itself and must not count as a change since the base.
    EXPECT_EQ(next.at(K({"contact", "c3"})), merged.at(K({"contact", "c3"})));
    EXPECT_NE(next.at(K({"contact", "c1"})), merged.at(K({"contact", "c1"})));
}

// The snapshot, an independent reader of the rows, reads back every kind the apply wrote.
TEST(ProfileApplyTest, TheNextSnapshotReadsBackWhatWasApplied) {
    Profiles p;
    p.store.Register(0, "Archives", std::nullopt, u'/');
    p.store.SaveCalendar(std::nullopt, "Travail", "#112244");
    const TextMap local = p.Local();
    TextMap merged = local;
    std::vector<std::string> keys;
    const std::string work = p.Portable(-3);
    // Calendar -3 gives up the name "Travail" in the same apply in which the new calendar takes
    // it.
    Set(merged, keys, K({"calendar", work}), R"(["Bureau","#223344"])");
    Set(merged, keys, K({"calendar", kPortable}), R"(["Travail","#445566"])");
    // The event sits on the calendar created by this apply, and its line break has to come back
    // unchanged.
    Set(merged, keys, K({"event", "e1@test"}), VaultJson::Serialize(TextList{kPortable, "BEGIN:VCALENDAR\r\nX"}));
    Set(merged, keys, K({"contact", "anne"}), VaultJson::Serialize(TextList{kCard, "1"}));
    Set(merged, keys, K({"dav", "carol@gmail.com", "1"}), R"(["1"])");
    Set(merged, keys, K({"rule", "alice@example.test", "Factures"}), R"(["from","billing@","Archives","1"])");
    Set(merged, keys, K({"image", "alice@example.test", "images.example.test"}), "[]");
    Set(merged, keys, K({"favorite", "bob@contoso.example", "https://dav.example.test/1.vcf"}), "[]");
    Set(merged, keys, K({"style", "2"}), R"([null,"1"])");
    // Works only because the folder was registered at the start; the look of an unknown folder
    // would be skipped and be missing from the next snapshot.
    Set(merged, keys, K({"folder", "alice@example.test", "Archives"}), R"(["#AA0000","0"])");
    Set(merged, keys, K({"pref", "theme"}), "2");
    Set(merged, keys, K({"pref", "compact"}), "1");
    Set(merged, keys, K({"alert", "alice@example.test", "quiet"}), "1");
    Set(merged, keys, K({"hidden", work}), "1");
    Set(merged, keys, K({"hiddenAccount", "bob@contoso.example"}), "1");
    Set(merged, keys, K({"contactLink", std::string(64, 'B')}), "1");
    Set(merged, keys, AccountCache::TrashKey("9", "0", "old", kCard), VaultJson::Serialize(TextList{kCard, "0"}));
    Set(merged, keys, K({"signature", "alice@example.test"}),
        VaultJson::Serialize(CloudSignature{"Alice", "", false, true, false}));
    // The record is built before Set stores it, so it starts from the local one. The new host
    // comes with a new incoming password, while the outgoing one stays as it was.
    Set(merged, keys, K({"account", "alice@example.test"}), Profiles::Account(merged, "alice@example.test", [](CloudAccount& a) {
            a.Incoming.Host = "mail.example.test";
            a.IncomingSecret = "new-in";
        }));
    // Rules out both -1 for a late change and 0, since comparing maps after an apply that did
    // nothing would only confuse.
    ASSERT_GT(p.Apply(local, merged, keys), 0);

    const TextMap next = p.Local();
    // Texts are compared exactly, so the values above are written in the very form the snapshot
    // produces. A value such as " 15 " would be stored trimmed and fail here.
    for (const std::string& key : keys) EXPECT_EQ(next.at(key), merged.at(key)) << key;
    // Equal sizes show that the apply neither lost a record nor made extra ones beyond the listed
    // keys.
    EXPECT_EQ(next.size(), merged.size());
    EXPECT_EQ(p.store.Accounts()[0].Incoming.Host, "mail.example.test");
    EXPECT_EQ(p.store.Unlock(0)->IncomingSecret, "new-in");
}

TEST(ProfileApplyTest, CloudAppearanceIsCheckedThenWrittenWhole) {
    Profiles p;
    // Both delays lie outside the accepted range, on either side; -1 at the end of the test is
    // accepted.
    for (const std::int32_t delay : {-2, 3601})
        EXPECT_THROW(p.store.ApplyCloudAppearance(CloudAppearance{true, false, true, delay}), InvalidDataException);
    // The switches in the refused calls were valid, so an empty table shows that the delay is
    // checked before anything is written.
    EXPECT_EQ(p.Text("SELECT count(*) FROM preferences"), "0");
    const std::int64_t stamp = p.store.SyncStamp();
    p.store.ApplyCloudAppearance(CloudAppearance{true, false, true, 5});
    // A switch that is off is written as 0 and not left out, so the one false value appears as
    // noAvatar=0.
    EXPECT_EQ(p.Text("SELECT group_concat(name||'='||value,' ') FROM (SELECT * FROM preferences ORDER BY name)"),
              "compact=1 noAvatar=0 noPreview=1 read_delay=5");
    // The stamp grows by one for each of the four preference rows.
    EXPECT_EQ(p.store.SyncStamp(), stamp + 4);
    EXPECT_EQ(p.store.CaptureCloudSettings(false, false, true, std::nullopt).Appearance,
              (CloudAppearance{true, false, true, 5}));
    // Flips each switch and uses the delay -1, so rows that exist are overwritten and a value left
    // from the first call would show.
    p.store.ApplyCloudAppearance(CloudAppearance{false, true, false, -1});
    EXPECT_EQ(p.store.CaptureCloudSettings(false, false, true, std::nullopt).Appearance,
              (CloudAppearance{false, true, false, -1}));
}

}  // namespace
}  // namespace tarnwick
