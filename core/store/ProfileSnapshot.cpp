/*
 * Builds a CloudSettings from the stored profile, with accounts and appearance as typed fields and
 * the rest as a map from record key to text, and converts it to one flat map and back. Snapshot
 * takes the longest path: it gets accounts through PortableAccounts, which builds on
 * CaptureCloudSettings, then fills the map table by table. Inside the store an account is its
 * position in the account list; in record keys it is its lower-cased address. Calendars must be
 * read before events and preferences, because both translate local calendar ids through the map
 * made from them. Flatten blanks the account ids and Pack puts them back from the accounts it is
 * given.
 */
#include "store/ProfileSnapshot.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "base/Errors.h"
#include "base/Guid.h"
#include "cloud/SyncParts.h"
#include "cloud/VaultJson.h"
#include "cloud/VaultJsonReader.h"
#include "store/AccountCache.h"
#include "store/RecordKeys.h"
#include "text/Case.h"
#include "text/JsonWriter.h"

namespace tarnwick {
namespace {

constexpr std::string_view kNoCategory = "Aucune catégorie sélectionnée.";
constexpr std::string_view kLocalPath = "Chemin local ou clé privée détecté. Vérifiez les champs et signatures.";
// The default calendar's stored colour, and the colour every device writes for it.
constexpr std::string_view kDefaultStoredColor = "#007363";
constexpr std::string_view kDefaultColor = "#FF4146";

bool HasBit(std::int32_t parts, SyncParts part) { return (parts & Bits(part)) != 0; }

// A preference's integer text: surrounding white space and a leading sign allowed, 32 bits.
std::optional<std::int32_t> ParseInteger(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign ends up empty here and gives none, as do "--5" and "- 5", since one sign at most
    // was taken off and digits must follow it directly.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        value = value * 10 + (c - '0');
        // Checked after each digit so a long run of digits cannot overflow the 64-bit sum. The
        // limit is one past the 32-bit maximum because 2147483648 is still needed for the negative
        // end.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // "-2147483648" has become negative by now and passes; "2147483648" got through the loop and
    // is refused here.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Lower-cased so that two spellings of one address lead to the same record key.
std::string Address(const Profile& account) { return LowerInvariant(account.Address); }

// A JSON array of texts and nulls, written by the vault's writer.
std::string Array(std::initializer_list<std::optional<std::string>> items) {
    JsonWriter w;
    w.BeginArray();
    for (const auto& item : items) {
        if (item)
            w.String(*item);
        else
            w.Null();
    }
    w.EndArray();
    return w.Take();
}

// Inserts a record and fails on a key that is already there, so two rows that claim one key stop
// the work instead of one silently replacing the other.
void Add(TextMap& records, const TextList& key, std::string value) {
    if (!records.emplace(RecordKeys::Key(key), std::move(value)).second) throw InvalidDataException();
}

// An account id is a position in the store's account list. The range check comes before the cast,
// so a negative id throws instead of turning into a huge index.
const Profile& AccountAt(const std::vector<Profile>& accounts, std::int64_t id) {
    if (id < 0 || id >= static_cast<std::int64_t>(accounts.size())) throw InvalidDataException();
    return accounts[static_cast<std::size_t>(id)];
}

// Takes the account by value because it alters it. The id differs between stores and the signature
// has a record of its own, so both are blanked to keep them from showing up as account changes.
// Other fields, secrets included, are left as they are.
std::string AccountValue(CloudAccount account) {
    account.Id = std::string(kEmptyGuid);
    account.Signature.reset();
    return VaultJson::Serialize(account);
}

// No set at all means every address is active, while an empty set means none is.
bool Active(const std::optional<AddressSet>& active, std::string_view address) {
    return !active || active->contains(std::string(address));
}

// The cast matters: the character functions are undefined for negative values, which bytes of
// UTF-8 text can be where char is signed.
bool IsAlphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Where a path or link written in running text or markup begins and ends.
bool IsTokenEdge(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Whether the web address, if any, that holds the text at `at` is an http or https one.
bool InsideWebAddress(std::string_view text, std::size_t at) {
    // Walks back from the match to the start of its token. In an https address with the query
    // "?next=/home/x" the "=" is no token edge, so the walk reaches the scheme and the match
    // counts as part of a web address.
    std::size_t start = at;
    while (start > 0 && !IsTokenEdge(text[start - 1])) --start;
    const std::string_view token = text.substr(start);
    return StartsWithAsciiIgnoreCase(token, "http://") || StartsWithAsciiIgnoreCase(token, "https://");
}

std::vector<std::size_t> Occurrences(const std::string& lower, std::string_view part) {
    std::vector<std::size_t> at;
    // Moves on by one character, not by the length of the match, so overlapping matches are found
    // too.
    for (std::size_t found = lower.find(part); found != std::string::npos; found = lower.find(part, found + 1))
        at.push_back(found);
    return at;
}

// Expects text that is already lower case. The label is what stands between "-----begin " (11
// characters) and the next five dashes: "rsa private key" matches, "certificate" does not.
bool PrivateKeyHeader(const std::string& lower) {
    for (const std::size_t at : Occurrences(lower, "-----begin ")) {
        const std::size_t close = lower.find("-----", at + 11);
        if (close == std::string::npos) continue;
        const std::string_view label = std::string_view(lower).substr(at + 11, close - at - 11);
        // The label has to stay on one line; otherwise an opening marker could pair with dashes
        // much further down the text.
        if (label.find('\n') == std::string_view::npos && label.ends_with("private key")) return true;
    }
    return false;
}

void CheckPortable(const CloudAccount& account) {
    std::vector<std::string_view> texts{account.Address, account.Label, account.Color, account.Incoming.Host,
                                        account.Incoming.Login, account.Outgoing.Host, account.Outgoing.Login};
    // The signature is checked only when the caller put it in, so a capture without signatures
    // does not fail because of one.
    if (account.Signature) {
        texts.push_back(account.Signature->Text);
        texts.push_back(account.Signature->Html);
    }
    for (const std::string_view text : texts)
        if (ProfileSnapshot::HoldsLocalPathOrKey(text)) throw InvalidDataException(std::string(kLocalPath));
}

CloudAppearance ReadAppearance(const std::map<std::string, std::int32_t>& preferences) {
    // `missing` is the value of a preference that was never stored: compact off, preview on,
    // initials on, a read delay of 2.
    const auto value = [&](const char* name, std::int32_t missing) {
        const auto found = preferences.find(name);
        return found == preferences.end() ? missing : found->second;
    };
    CloudAppearance appearance;
    appearance.Compact = value("compact", 0) == 1;
    // The store keeps this one and the initials as negatives ("noPreview", "noAvatar"), so zero
    // means shown. Compact needs exactly 1, whereas any nonzero value hides the preview or the
    // initials.
    appearance.Preview = value("noPreview", 0) == 0;
    appearance.Initials = value("noAvatar", 0) == 0;
    appearance.ReadDelay = value("read_delay", 2);
    return appearance;
}

bool IsAlertField(std::string_view field) {
    const auto& fields = AccountCache::ReplicatedMailSettings;
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// Upper-case hexadecimal only, so a digest has a single spelling and cannot give two different
// keys.
bool ValidDigest(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// The record of one preference, none when no record carries it.
std::optional<std::pair<TextList, std::string>> PreferenceRecord(std::string_view name, std::int32_t value,
                                                                 std::int32_t parts, bool contactLinks,
                                                                 const std::vector<Profile>& accounts,
                                                                 const CalendarIds& calendars) {
    // Translates names that hold local numbers into keys that hold addresses or portable ids.
    // Names that match no branch give none and are left out, among them the four appearance
    // preferences, which travel in the Appearance field.
    const std::string text = std::to_string(value);
    for (const std::string_view plain : {"theme", "textSize", "calendar.mode", "upcoming", "me_removed"})
        if (name == plain) return std::pair{TextList{"pref", std::string(name)}, text};
    constexpr std::string_view pair = "contact.pair.";
    // The name ends in the digest, which becomes the key. Values other than 1 and -1 carry no link
    // and fall through to none.
    if (HasBit(parts, SyncParts::Contacts) && contactLinks && (value == 1 || value == -1) && name.starts_with(pair) &&
        ValidDigest(name.substr(pair.size())))
        return std::pair{TextList{"contactLink", std::string(name.substr(pair.size()))}, text};
    const std::size_t first = name.find('.');
    const std::size_t second = first == std::string_view::npos ? first : name.find('.', first + 1);
    // Exactly two dots are required. In "mail.0.x" the dots are at 4 and 6, so "0" is the account
    // position and "x" the field, which must be one of the replicated mail settings.
    if (second != std::string_view::npos && name.find('.', second + 1) == std::string_view::npos &&
        name.substr(0, first) == "mail" && IsAlertField(name.substr(second + 1))) {
        const auto index = ParseInteger(name.substr(first + 1, second - first - 1));
        // A position past the account list falls through and gives none, so a setting left behind
        // by a missing account does not fail the snapshot.
        if (index && *index >= 0 && *index < static_cast<std::int64_t>(accounts.size()))
            return std::pair{TextList{"alert", Address(accounts[static_cast<std::size_t>(*index)]),
                                      std::string(name.substr(second + 1))},
                             text};
    }
    constexpr std::string_view hidden = "calendar.hidden.";
    if (name.starts_with(hidden)) {
        const auto id = ParseInteger(name.substr(hidden.size()));
        if (!id) return std::nullopt;
        // An id within the account list is taken as an account before calendars are tried. With
        // two accounts, "calendar.hidden.1" becomes "hiddenAccount" with the second address, while
        // "calendar.hidden.-1" becomes "hidden" with "default" if that calendar is in the map.
        if (*id >= 0 && *id < static_cast<std::int64_t>(accounts.size()))
            return std::pair{TextList{"hiddenAccount", Address(accounts[static_cast<std::size_t>(*id)])}, text};
        const auto calendar = calendars.find(*id);
        if (calendar != calendars.end()) return std::pair{TextList{"hidden", calendar->second}, text};
    }
    return std::nullopt;
}

// True for an account that signs in through a Google or Microsoft session; such credentials are
// not copied into the portable account.
bool SessionCredentials(const std::optional<AccountSecret>& secret) {
    return secret && (secret->Google || secret->Microsoft);
}

}  // namespace

bool ProfileSnapshot::HoldsLocalPathOrKey(std::string_view text) {
    // Lower-cased once, so the patterns below are written in lower case and match any ASCII case.
    const std::string lower = AsciiLower(text);
    // Keeps word endings from matching: "profile:x" contains "file:" after an "o", and in "abc:\"
    // the "c" is no drive letter because "b" stands before it.
    const auto startsToken = [&](std::size_t at) { return at == 0 || !IsAlphanumeric(lower[at - 1]); };
    // A file link: the scheme as a word of its own, followed by what it names.
    for (const std::size_t at : Occurrences(lower, "file:"))
        if (startsToken(at) && at + 5 < lower.size() && !std::isspace(static_cast<unsigned char>(lower[at + 5])))
            return true;
    // A Windows path: a drive letter standing alone, a colon and a backslash.
    for (const std::size_t at : Occurrences(lower, ":\\"))
        if (at >= 1 && lower[at - 1] >= 'a' && lower[at - 1] <= 'z' && startsToken(at - 1)) return true;
    // A home folder: the path's own start, not a web page's path.
    for (const std::string_view home : {"/home/", "/users/"})
        for (const std::size_t at : Occurrences(lower, home))
            if ((at == 0 || IsTokenEdge(lower[at - 1]) || lower[at - 1] == '=' || lower[at - 1] == ',' ||
                 lower[at - 1] == ';') &&
                !InsideWebAddress(lower, at))
                return true;
    return PrivateKeyHeader(lower);
}

void ObjectScan::Read(SqliteConnection& connection, std::string_view kind, TextMap& records,
                      const CalendarIds& calendars) {
    const bool contacts = kind == "contact";
    if (!contacts && kind != "event") throw ArgumentException();
    SqliteStatement index = connection.Prepare("SELECT revision FROM sync_index_v1 WHERE space=$space AND kind=$kind");
    index.Bind("$space", space_).Bind("$kind", kind);
    const std::optional<std::int64_t> revision = index.Step() ? std::optional(index.Int64(0)) : std::nullopt;
    index.Reset();
    // The dirty list tells what changed since the indexed revision, so it can be laid over the
    // base only when both are at the same revision. Without a base or an index row, or with
    // another revision, the whole table is read.
    const bool incremental = base_ && revision && *revision == baseRevision_;
    std::optional<SqliteStatement> rows;
    if (incremental) {
        // Keys are written with one fixed escaping, so a kind's keys all begin with the same text; parsing
        // each of a large base's keys to find them cost more than the rest of the snapshot.
        std::string prefix = RecordKeys::Key({std::string(kind)});
        // Drops the closing bracket, which leaves the common start of the longer keys of this
        // kind.
        prefix.pop_back();
        // The base is walked in key order, so each insert lands near the previous one and the hint
        // saves a search from the root. The hint affects speed only, not the result.
        auto hint = records.end();
        for (auto found = base_->lower_bound(prefix); found != base_->end() && found->first.starts_with(prefix); ++found) {
            const char next = found->first.size() > prefix.size() ? found->first[prefix.size()] : '\0';
            // The kind has to end here, at a comma or the closing bracket.
            if (next != ',' && next != ']') continue;
            const std::size_t before = records.size();
            hint = records.emplace_hint(hint, found->first, found->second);
            // emplace_hint does not report a duplicate, so an unchanged size is how one is
            // noticed.
            if (records.size() == before) throw InvalidDataException();
            ++hint;
        }
        rows.emplace(connection.Prepare(
            std::string(contacts ? "SELECT d.item,c.card,c.favorite FROM sync_dirty_v1 d LEFT JOIN contacts c ON c.id=d.item"
                                 : "SELECT d.item,e.calendar,e.content FROM sync_dirty_v1 d LEFT JOIN local_events e ON "
                                   "e.uid=d.item") +
            " WHERE d.space=$space AND d.kind=$kind"));
        rows->Bind("$space", space_).Bind("$kind", kind);
    } else {
        // Stays set for the life of the scan, just as the row count keeps adding up, so both
        // describe all reads together.
        full_ = true;
        rows.emplace(connection.Prepare(contacts ? "SELECT id,card,favorite FROM contacts"
                                                 : "SELECT uid,calendar,content FROM local_events"));
    }
    while (rows->Step()) {
        ++rows_;
        const std::string key = RecordKeys::Key({std::string(kind), rows->Text(0)});
        // A dirty item without a row in the joined table has been deleted, so its base record
        // goes. With base items A, B and C and dirty A and C, where C is gone, A is rewritten, B
        // stays as copied and C is erased.
        if (incremental && rows->IsNull(1)) {
            records.erase(key);
            continue;
        }
        if (contacts) {
            // Replaces the copy taken from the base when the item is dirty, which is why this is
            // not Add.
            records.insert_or_assign(key, Array({rows->Text(1), std::to_string(rows->Int64(2))}));
        } else {
            const auto calendar = calendars.find(rows->Int64(1));
            // An event whose calendar was not loaded has no portable id to be written under, so
            // the read fails instead of dropping the event.
            if (calendar == calendars.end()) throw InvalidDataException();
            records.insert_or_assign(key, Array({calendar->second, rows->Text(2)}));
        }
    }
}

CloudSettings ProfileSnapshot::CaptureCloudSettings(const AccountCache& store, bool accounts, bool signatures,
                                                    bool appearance, const std::optional<AddressSet>& active) {
    if (!accounts && !appearance) throw InvalidOperationException(std::string(kNoCategory));
    CloudSettings settings;
    settings.Schema = 1;
    if (appearance) settings.Appearance = ReadAppearance(store.LoadPreferences());
    // Set even when accounts were not asked for, so that none is told from empty and callers can
    // dereference it.
    settings.Accounts.emplace();
    if (!accounts) return settings;

    SqliteConnection connection = store.Open();
    connection.Execute("CREATE TABLE IF NOT EXISTS cloud_ids(account INTEGER PRIMARY KEY, portable TEXT UNIQUE NOT NULL)");
    const std::vector<Profile>& profiles = store.Accounts();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const Profile& profile = profiles[i];
        profile.Validate();
        const int id = static_cast<int>(i);
        // The new id is stored only for an account that has no row yet; otherwise it is discarded
        // and the existing one stays in force.
        connection.Prepare("INSERT OR IGNORE INTO cloud_ids VALUES($id,$uid)").Bind("$id", id).Bind("$uid", NewGuid()).Run();
        SqliteStatement portable = connection.Prepare("SELECT portable FROM cloud_ids WHERE account=$id");
        portable.Bind("$id", id);
        // Also reached when the insert was ignored because the new id was already taken by another
        // account.
        if (!portable.Step()) throw InvalidDataException();
        const std::optional<Guid> guid = Guid::Parse(portable.TextView(0));
        if (!guid) throw InvalidDataException();
        portable.Reset();

        // Inactive accounts are still listed, without signature or check. Leaving them out would
        // shift the positions that PortableAccounts and Snapshot use as account ids.
        const bool included = Active(active, profile.Address);
        CloudAccount account;
        account.Id = guid->ToString();
        account.Address = profile.Address;
        account.Label = profile.Label;
        account.Color = profile.Color;
        account.Pop = profile.Pop;
        account.Incoming = {profile.Incoming.Host, profile.Incoming.Port, profile.Incoming.StartTls, profile.Incoming.Login};
        account.Outgoing = {profile.Outgoing.Host, profile.Outgoing.Port, profile.Outgoing.StartTls, profile.Outgoing.Login};
        if (included && signatures) {
            const SignatureSettings stored = store.GetSignature(id);
            account.Signature = CloudSignature{stored.Text, stored.Html, stored.UseHtml, stored.NewMessages, stored.Replies};
        }
        // Runs on the finished texts and throws for the whole capture, so no partial list is
        // returned.
        if (included) CheckPortable(account);
        settings.Accounts->push_back(std::move(account));
    }
    return settings;
}

std::vector<CloudAccount> ProfileSnapshot::PortableAccounts(const AccountCache& store, bool signatures,
                                                            const std::optional<AddressSet>& active) {
    // The list is in store order, so the index below is also the id that Unlock takes.
    std::vector<CloudAccount> accounts = *CaptureCloudSettings(store, true, signatures, false, active).Accounts;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        if (!Active(active, accounts[i].Address)) continue;
        const std::optional<AccountSecret> secret = store.Unlock(static_cast<int>(i));
        // Session accounts keep both secret fields unset. Snapshot unlocks them again to tell them
        // from accounts whose passwords are missing.
        if (SessionCredentials(secret)) continue;
        accounts[i].IncomingSecret = secret ? std::optional(secret->IncomingSecret) : std::nullopt;
        accounts[i].OutgoingSecret = secret ? std::optional(secret->OutgoingSecret) : std::nullopt;
    }
    return accounts;
}

CloudSettings ProfileSnapshot::Snapshot(const AccountCache& store, std::int32_t parts, ObjectScan& scan,
                                        bool contactLinks, const std::optional<AddressSet>& active) {
    const bool withAccounts = HasBit(parts, SyncParts::Accounts);
    const bool withSignatures = HasBit(parts, SyncParts::Signatures);
    CloudSettings settings;
    settings.Schema = 2;
    settings.Accounts = withAccounts ? PortableAccounts(store, withSignatures, active)
                                     : *CaptureCloudSettings(store, true, withSignatures, false, active).Accounts;
    settings.Appearance = CaptureCloudSettings(store, false, false, true, std::nullopt).Appearance;
    const std::vector<Profile>& profiles = store.Accounts();

    SqliteConnection connection = store.Open();
    // The default calendar (id -1) gets the same key in every store, so default calendars meet as
    // one record. Others get 32 random hexadecimal digits once; rows already present are kept.
    connection.Execute(
        "INSERT OR IGNORE INTO calendar_keys SELECT id,CASE WHEN id=-1 THEN 'default' ELSE lower(hex(randomblob(16))) "
        "END FROM local_calendars;");
    TextMap records;
    CalendarIds calendars;

    if (withAccounts) {
        // Goes through accounts with stored credentials and lets pass those that are inactive,
        // carry an incoming secret or use a session. Any other would be sent as if it had no
        // credentials, so the snapshot stops.
        SqliteStatement stored = connection.Prepare("SELECT id FROM accounts WHERE protected IS NOT NULL");
        while (stored.Step()) {
            const std::int64_t id = stored.Int64(0);
            // Called for its range check alone: settings.Accounts has one entry per stored account
            // in the same order, so the index on the following line is valid once this passes.
            AccountAt(profiles, id);
            const CloudAccount& account = (*settings.Accounts)[static_cast<std::size_t>(id)];
            if (active && !active->contains(LowerInvariant(account.Address))) continue;
            if (account.IncomingSecret) continue;
            if (SessionCredentials(store.Unlock(static_cast<int>(id)))) continue;
            throw InvalidOperationException("account");
        }
    }

    SqliteStatement local = connection.Prepare(
        "SELECT id,portable,name,color FROM local_calendars JOIN calendar_keys USING(id)");
    while (local.Step()) {
        const std::string portable = local.Text(1);
        // Filled for events and hidden-calendar preferences, which are translated further down;
        // reading either before this loop would find no ids.
        calendars.emplace(local.Int64(0), portable);
        std::string color = local.Text(3);
        // The default calendar stored as "#007363" is recorded as "#FF4146". The same colour on
        // another calendar, or another colour on the default one, goes out as stored.
        if (portable == "default" && color == kDefaultStoredColor) color = kDefaultColor;
        Add(records, {"calendar", portable}, Array({local.Text(2), color}));
    }

    if (HasBit(parts, SyncParts::Calendars)) scan.Read(connection, "event", records, calendars);
    if (HasBit(parts, SyncParts::Contacts)) {
        scan.Read(connection, "contact", records, calendars);
        SqliteStatement trash =
            connection.Prepare("SELECT deleted,account,original,card,favorite FROM contact_trash WHERE confirmed=1");
        while (trash.Step()) {
            // The card is part of both key and value. The insert is a plain emplace, not Add, so
            // rows that come to the same key count as one record and the first one read is kept.
            const std::string card = trash.Text(3);
            records.emplace(RecordKeys::TrashKey(std::to_string(trash.Int64(0)), trash.OptionalText(1).value_or(""),
                                                 trash.Text(2), card),
                            Array({card, std::to_string(trash.Int64(4))}));
        }
    }

    // Reads the account from column 0, so the queries that use it must select the account first.
    const auto address = [&](SqliteStatement& rows) { return Address(AccountAt(profiles, rows.Int64(0))); };
    SqliteStatement dav = connection.Prepare("SELECT account,service,enabled FROM dav");
    while (dav.Step()) Add(records, {"dav", address(dav), std::to_string(dav.Int64(1))}, Array({std::to_string(dav.Int64(2))}));
    // For image rules and favorites the key says everything, so the value is an empty array and
    // presence is the whole record.
    SqliteStatement images = connection.Prepare("SELECT account,domain FROM remote_image_rules");
    while (images.Step()) Add(records, {"image", address(images), images.Text(1)}, "[]");
    SqliteStatement favorites = connection.Prepare("SELECT account,url FROM favorite_contacts");
    while (favorites.Step()) Add(records, {"favorite", address(favorites), favorites.Text(1)}, "[]");
    SqliteStatement rules =
        connection.Prepare("SELECT account,name,field,pattern,folder,enabled FROM mail_rules ORDER BY rowid");
    // Null columns are written as JSON null, which keeps them apart from empty texts. The key is
    // address and name, so two rules of one account with the same name fail as a duplicate.
    while (rules.Step())
        Add(records, {"rule", address(rules), rules.Text(1)},
            Array({rules.OptionalText(2), rules.OptionalText(3), rules.OptionalText(4),
                   rules.IsNull(5) ? std::nullopt : std::optional(std::to_string(rules.Int64(5)))}));
    // Slots from 100 up stand for a folder row: slot 107 is the folder with id 7. That id is
    // local, so the record is keyed by address and path instead.
    SqliteStatement styles = connection.Prepare(
        "SELECT slot,color,pinned,account,path FROM folder_styles LEFT JOIN imap_folders ON imap_folders.id+100=slot");
    while (styles.Step()) {
        const std::int64_t slot = styles.Int64(0);
        const std::string value = Array({styles.OptionalText(1), std::to_string(styles.Int64(2))});
        // Lower slots are recorded by number. A higher slot whose folder row is gone has a null
        // account from the left join and is skipped.
        if (slot < 100)
            Add(records, {"style", std::to_string(slot)}, value);
        else if (!styles.IsNull(3))
            Add(records, {"folder", Address(AccountAt(profiles, styles.Int64(3))), styles.Text(4)}, value);
    }

    for (const auto& [name, value] : store.LoadPreferences()) {
        auto record = PreferenceRecord(name, value, parts, contactLinks, profiles, calendars);
        // Names that translate to one key fail here: "calendar.hidden.1" and "calendar.hidden.01"
        // both name the second account.
        if (record) Add(records, record->first, std::move(record->second));
    }
    connection.Close();
    settings.Records = std::move(records);
    return settings;
}

// Two accounts whose addresses differ only in case share a key and make Add throw.
TextMap ProfileSnapshot::Flatten(const CloudSettings& settings) {
    TextMap records = settings.Records.value_or(TextMap{});
    if (settings.Accounts) {
        for (const CloudAccount& account : *settings.Accounts) {
            const std::string address = LowerInvariant(account.Address);
            Add(records, {"account", address}, AccountValue(account));
            if (account.Signature) Add(records, {"signature", address}, VaultJson::Serialize(*account.Signature));
        }
    }
    if (settings.Appearance) {
        const CloudAppearance& a = *settings.Appearance;
        // The Appearance field wins over a record of the same name already in the map, and its
        // flags are turned back into the stored negatives, so Preview true becomes "0".
        records.insert_or_assign(RecordKeys::Key({"pref", "compact"}), a.Compact ? "1" : "0");
        records.insert_or_assign(RecordKeys::Key({"pref", "noPreview"}), a.Preview ? "0" : "1");
        records.insert_or_assign(RecordKeys::Key({"pref", "noAvatar"}), a.Initials ? "0" : "1");
        records.insert_or_assign(RecordKeys::Key({"pref", "read_delay"}), std::to_string(a.ReadDelay));
    }
    return records;
}

CloudSettings ProfileSnapshot::Pack(const TextMap& records, std::span<const CloudAccount> known) {
    // Whatever is turned into a typed field is erased from this copy, and what is left becomes
    // Records. The loop runs over the untouched `records`, so the erasing does not disturb it.
    TextMap rest = records;
    CloudSettings settings;
    settings.Schema = 2;
    settings.Accounts.emplace();
    for (const auto& [key, value] : records) {
        const TextList parts = RecordKeys::Parts(key);
        if (parts.empty() || parts[0] != "account") continue;
        if (parts.size() < 2) throw InvalidDataException();
        CloudAccount account = VaultJson::Parse<CloudAccount>(value);
        const auto match = std::find_if(known.begin(), known.end(), [&](const CloudAccount& k) {
            return LowerInvariant(k.Address) == parts[1];
        });
        // Flatten blanked the id in the value, so an account whose address is not in `known` has
        // no id to be given and the packing fails.
        if (match == known.end()) throw InvalidDataException();
        rest.erase(key);
        // A signature is consumed together with its account. One without an account record stays
        // in the rest and ends up in Records.
        const auto signature = rest.find(RecordKeys::Key({"signature", parts[1]}));
        account.Id = match->Id;
        account.Signature.reset();
        if (signature != rest.end()) {
            account.Signature = VaultJson::Parse<CloudSignature>(signature->second);
            rest.erase(signature);
        }
        settings.Accounts->push_back(std::move(account));
    }
    const std::string compact = RecordKeys::Key({"pref", "compact"});
    // "compact" decides for all four preferences: with it present, a missing or unreadable other
    // one throws. Without it Appearance stays unset and the others, if there, remain ordinary
    // records.
    if (rest.contains(compact)) {
        const auto take = [&](const char* name) {
            const auto found = rest.find(RecordKeys::Key({"pref", name}));
            if (found == rest.end()) throw InvalidDataException();
            const std::optional<std::int32_t> value = ParseInteger(found->second);
            if (!value) throw InvalidDataException();
            rest.erase(found);
            return *value;
        };
        CloudAppearance appearance;
        appearance.Compact = take("compact") == 1;
        appearance.Preview = take("noPreview") == 0;
        appearance.Initials = take("noAvatar") == 0;
        appearance.ReadDelay = take("read_delay");
        settings.Appearance = appearance;
    }
    settings.Records = std::move(rest);
    return settings;
}

}  // namespace tarnwick
