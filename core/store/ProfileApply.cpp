/*
 * Writes the records changed by a merge into the profile database and moves the sync base forward
 * in the same transaction. Apply first checks that the stamp and the base revision are still the
 * ones the caller merged against. An Applier then takes the keys one by one, choosing a writer by
 * the key's first part and running its SQL through a shared Command. Accounts are written first,
 * then calendars, then the rest, because later records look up account indexes and calendar ids. A
 * key without a merged value asks for a removal, which some kinds refuse. ApplyCloudAppearance is
 * a separate, smaller write of four preferences.
 */
#include "store/ProfileApply.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/GoogleMail.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "cloud/VaultJson.h"
#include "cloud/VaultJsonReader.h"
#include "contacts/ContactGrouping.h"
#include "store/AccountCache.h"
#include "store/RecordKeys.h"
#include "store/Removals.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

constexpr std::string_view kStamp = "SELECT stamp FROM sync_clock WHERE id=1";
constexpr std::string_view kBaseRevision = "SELECT revision FROM sync_base WHERE space=$0";
constexpr std::string_view kCalendarId = "SELECT id FROM calendar_keys WHERE portable=$0";
constexpr std::string_view kFreeName = "UPDATE local_calendars SET name=$0 WHERE id=$1";
// An update on conflict instead of a replace: the existing row stays, and a column not named here
// keeps its value.
constexpr std::string_view kDav =
    "INSERT INTO dav(account,service,enabled) VALUES($0,$1,$2) ON CONFLICT(account,service) DO UPDATE SET "
    "enabled=excluded.enabled";
constexpr std::string_view kRule =
    "INSERT INTO mail_rules VALUES($0,$1,$2,$3,$4,$5) ON CONFLICT(account,name) DO UPDATE SET "
    "field=excluded.field,pattern=excluded.pattern,folder=excluded.folder,enabled=excluded.enabled";
constexpr std::string_view kRemoveRule = "DELETE FROM mail_rules WHERE account=$0 AND name=$1";
constexpr std::string_view kEvent =
    "INSERT INTO local_events(uid,content,calendar) VALUES($0,$1,$2) ON CONFLICT(uid) DO UPDATE SET "
    "content=excluded.content,calendar=excluded.calendar";
constexpr std::string_view kRemoveEvent = "DELETE FROM local_events WHERE uid=$0";
constexpr std::string_view kImage = "INSERT OR IGNORE INTO remote_image_rules VALUES($0,$1)";
constexpr std::string_view kRemoveImage = "DELETE FROM remote_image_rules WHERE account=$0 AND domain=$1";
constexpr std::string_view kFavorite = "INSERT OR IGNORE INTO favorite_contacts VALUES($0,$1)";
constexpr std::string_view kRemoveFavorite = "DELETE FROM favorite_contacts WHERE account=$0 AND url=$1";
constexpr std::string_view kContact = "INSERT OR REPLACE INTO contacts VALUES($0,$1,$2)";
constexpr std::string_view kRemoveContact = "DELETE FROM contacts WHERE id=$0";
// A row without an account holds NULL, while its key carries an empty text; coalesce makes the two
// compare equal.
constexpr std::string_view kRemoveTrash =
    "DELETE FROM contact_trash WHERE confirmed=1 AND deleted=$0 AND coalesce(account,'')=$1 AND original=$2 AND "
    "card=$3";
constexpr std::string_view kTrash =
    "INSERT INTO contact_trash(deleted,account,original,card,favorite,confirmed) VALUES($0,$1,$2,$3,$4,1)";
// Folder styles share one table with the slots that "style" keys name directly; a folder takes its
// row id plus 100, so folder 7 has its look in slot 107.
constexpr std::string_view kFolderSlot = "SELECT id+100 FROM imap_folders WHERE account=$0 AND path=$1";
constexpr std::string_view kStyle = "INSERT OR REPLACE INTO folder_styles VALUES($0,$1,$2)";
constexpr std::string_view kRemoveStyle = "DELETE FROM folder_styles WHERE slot=$0";
// coalesce: with the table emptied (a restore, a damaged profile) min(id) is NULL, and a NULL id would
// make SQLite pick a positive row id for the calendar.
constexpr std::string_view kNewCalendarId = "SELECT min(-2,coalesce(min(id),-2))-1 FROM local_calendars";
constexpr std::string_view kCalendarKey = "INSERT INTO calendar_keys VALUES($0,$1)";
constexpr std::string_view kCalendar =
    "INSERT INTO local_calendars VALUES($0,$1,$2) ON CONFLICT(id) DO UPDATE SET name=excluded.name,"
    "color=excluded.color";
constexpr std::string_view kSignature = "INSERT OR REPLACE INTO signatures VALUES($0,$1,$2,$3,$4,$5)";
constexpr std::string_view kPreference = "INSERT OR REPLACE INTO preferences VALUES($0,$1)";
constexpr std::string_view kRemovePreference = "DELETE FROM preferences WHERE name=$0";
constexpr std::string_view kStoredSecret = "SELECT protected FROM accounts WHERE id=$0";
constexpr std::string_view kDropIncoming = "DELETE FROM sync_incoming_v1 WHERE space=$0";
constexpr std::string_view kDropIntent = "DELETE FROM sync_intent_v1 WHERE space=$0";
constexpr std::string_view kBase = "INSERT OR REPLACE INTO sync_base VALUES($0,$1,$2)";
constexpr std::string_view kIndex = "INSERT INTO sync_index_v1 VALUES($0,$1,$2)";

constexpr std::string_view kAppearance =
    "INSERT OR REPLACE INTO preferences(name,value) VALUES\r\n"
    "('compact',$compact),('noPreview',$preview),('noAvatar',$avatar),('read_delay',$delay)";

// A bound value: none is SQL NULL.
using Value = std::variant<std::monostate, std::int64_t, std::string_view, std::span<const std::uint8_t>>;

// Keeps a missing text apart from an empty one: the first is bound as NULL, the second as ''.
Value Text(const std::optional<std::string_view>& text) {
    return text ? Value(*text) : Value(std::monostate{});
}

// The statements of one apply on the transaction's connection, each prepared on its first use and
// reused for every later key of its kind; parameters are "$0", "$1", ... in order.
class Command {
public:
    explicit Command(SqliteConnection& connection) : connection_(connection) {}

    // The number of rows the statement changed.
    int Run(std::string_view sql, std::initializer_list<Value> values) {
        SqliteStatement& statement = Bound(sql, values);
        // The row count is taken before the reset, which makes the cached statement ready for its
        // next values.
        const int rows = statement.Run();
        statement.Reset();
        return rows;
    }

    // The first column of the first row as an integer; none without a row or for NULL.
    std::optional<std::int64_t> Integer(std::string_view sql, std::initializer_list<Value> values) {
        SqliteStatement& statement = Bound(sql, values);
        std::optional<std::int64_t> result;
        // No row and a NULL column give the same result, so callers test a single condition. Only
        // one row is read; the reset then closes the query, which would otherwise stay open on the
        // connection.
        if (statement.Step() && !statement.IsNull(0)) result = statement.Int64(0);
        statement.Reset();
        return result;
    }

    // Whether the first row's first column holds a value.
    bool HasValue(std::string_view sql, std::initializer_list<Value> values) {
        SqliteStatement& statement = Bound(sql, values);
        const bool found = statement.Step() && !statement.IsNull(0);
        statement.Reset();
        return found;
    }

private:
    // The longest statements here take six values. A seventh would make at() throw instead of
    // being bound under a wrong name.
    static constexpr std::array<std::string_view, 6> kNames{"$0", "$1", "$2", "$3", "$4", "$5"};

    // Finds or prepares the statement and binds the values by position. Callers must pass a value
    // for each parameter in the text, since a reset in SQLite does not by itself clear what an
    // earlier call bound.
    SqliteStatement& Bound(std::string_view sql, std::initializer_list<Value> values) {
        auto found = prepared_.find(sql);
        if (found == prepared_.end()) found = prepared_.emplace(sql, connection_.Prepare(sql)).first;
        SqliteStatement& statement = found->second;
        std::size_t i = 0;
        for (const Value& value : values) {
            const std::string_view name = kNames.at(i++);
            if (const auto* number = std::get_if<std::int64_t>(&value))
                statement.Bind(name, *number);
            else if (const auto* text = std::get_if<std::string_view>(&value))
                statement.Bind(name, *text);
            else if (const auto* blob = std::get_if<std::span<const std::uint8_t>>(&value))
                statement.BindBlob(name, *blob);
            else
                statement.BindNull(name);
        }
        return statement;
    }

    SqliteConnection& connection_;
    // Keyed by the constant SQL texts above, which outlive the command.
    std::unordered_map<std::string_view, SqliteStatement> prepared_;
};

// A record value read as a JSON array of texts; an element that is null or missing is none, and binds
// as NULL. The parsed texts are wiped when it goes, as every decrypted record is.
class Elements {
public:
    explicit Elements(std::string_view value) : tree_(VaultJsonReader::Parse(value)) {
        if (!tree_.is_array()) Fail();
        for (const nlohmann::json& item : tree_)
            if (!item.is_null() && !item.is_string()) Fail();
    }
    // A copy would leave a second set of decrypted texts to wipe. Without a copy or move
    // constructor the object has to be built in place, as WriteRow does inside its optional.
    Elements(const Elements&) = delete;
    ~Elements() { VaultJsonReader::WipeTexts(tree_); }

    // The view points into the parsed tree, so it must not outlive this object. An index past the
    // end reads like a null element, so a shorter array from another writer is accepted.
    std::optional<std::string_view> operator[](std::size_t index) const {
        if (index >= tree_.size() || tree_[index].is_null()) return std::nullopt;
        return std::string_view(tree_[index].get_ref<const std::string&>());
    }

private:
    // A constructor that throws never gets its destructor run, so the texts are wiped here before
    // the exception leaves.
    [[noreturn]] void Fail() {
        VaultJsonReader::WipeTexts(tree_);
        throw InvalidDataException();
    }

    nlohmann::json tree_;
};

// A decimal text that must be an integer, none when the element is.
Value IntegerElement(const std::optional<std::string_view>& text) {
    // A missing element is allowed and binds as NULL; a text that is present but no 32-bit integer
    // is refused.
    if (!text) return std::monostate{};
    const std::optional<std::int32_t> value = ProfileSnapshot::ParseInteger(*text);
    if (!value) throw InvalidDataException();
    return std::int64_t{*value};
}

std::int32_t IntegerOf(std::string_view text) {
    const std::optional<std::int32_t> value = ProfileSnapshot::ParseInteger(text);
    if (!value) throw InvalidDataException();
    return *value;
}

// Keys come from the merged data and may have too few parts; the bounds check turns that into
// InvalidDataException instead of a read past the end.
const std::string& Part(const TextList& parts, std::size_t index) {
    if (index >= parts.size()) throw InvalidDataException();
    return parts[index];
}

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// 0 for "account" keys, 1 for "calendar" keys, 2 for the rest: the order of the writes.
int Rank(const TextList& parts) {
    // An empty key must not be indexed while sorting. It goes with the rest, and Write refuses it
    // when it asks for the first part.
    if (parts.empty()) return 2;
    if (parts[0] == "account") return 0;
    return parts[0] == "calendar" ? 1 : 2;
}

// The profile an account record describes.
Profile StoreAccount(const CloudAccount& account) {
    // The values are matched to the fields of Profile by position, so their order has to follow
    // its declaration. The record's secrets are left out; WriteAccount hands them over separately.
    return {account.Address,
            account.Pop,
            {account.Incoming.Host, account.Incoming.Port, account.Incoming.StartTls, account.Incoming.Login},
            {account.Outgoing.Host, account.Outgoing.Port, account.Outgoing.StartTls, account.Outgoing.Login},
            account.Label,
            account.Color};
}

// Wipes the two decrypted secrets on every way out of the scope, exceptions included. It holds a
// reference, so it must be declared after the account, to be destroyed before it.
struct WipeSecrets {
    CloudAccount& account;
    ~WipeSecrets() {
        if (account.IncomingSecret) Wipe(*account.IncomingSecret);
        if (account.OutgoingSecret) Wipe(*account.OutgoingSecret);
    }
};

// Lives for one transaction and keeps references to the store, the transaction and both maps,
// which must all outlive it. The prepared statements and the address index are kept from one key
// to the next.
class Applier {
public:
    Applier(AccountCache& store, SqliteTransaction& transaction, const TextMap& local, const TextMap& merged)
        : store_(store), transaction_(transaction), command_(transaction.connection()), local_(local),
          merged_(merged) {}

    Command& command() { return command_; }

    // Gives every calendar that the merge renames a free random name first, so that names can move
    // between calendars under the unique index; the writes that follow set the final names.
    void FreeCalendarNames(std::span<const std::string> keys) {
        for (const std::string& key : keys) {
            // A plain prefix test on the key's JSON text, which avoids parsing the other kinds. It
            // matches only the compact form, with no space after the bracket or the comma.
            if (!key.starts_with("[\"calendar\",")) continue;
            const auto was = local_.find(key);
            const auto now = merged_.find(key);
            // Only a calendar present on both sides can be renamed. A new one has no row to free
            // yet, and a removal is refused later by WriteRow.
            if (was == local_.end() || now == merged_.end()) continue;
            // If two calendars swap "Work" and "Home", writing "Home" to the first would collide
            // with the second, which still has it. With both moved to random names beforehand, the
            // two final writes succeed in either order. Both temporaries live to the end of the
            // comparison, so the views stay valid.
            if (Elements(was->second)[0] == Elements(now->second)[0]) continue;
            const std::optional<std::int64_t> id = command_.Integer(kCalendarId, {Part(RecordKeys::Parts(key), 1)});
            if (!id) throw InvalidDataException();
            const std::string free = HexLower(RandomBytes(16));
            command_.Run(kFreeName, {std::string_view(free), *id});
        }
    }

    void Write(const std::string& key, const TextList& parts) {
        const auto found = merged_.find(key);
        // From here on a null pointer means that the merge no longer has the record; each writer
        // decides whether that is a deletion or an error.
        const std::string* value = found == merged_.end() ? nullptr : &found->second;
        const std::string& kind = Part(parts, 0);
        if (kind == "account")
            WriteAccount(parts, value);
        else if (kind == "pref" || kind == "alert" || kind == "hidden" || kind == "hiddenAccount")
            WritePreference(PreferenceName(kind, parts), value);
        else if (kind == "signature")
            WriteSignature(parts, value);
        else if (kind == "contactLink")
            WriteContactLink(parts, value);
        else
            WriteRow(key, kind, parts, value);
    }

private:
    int AccountIndex(std::string_view address) {
        // The index is built on first use and again when the number of accounts changes, as it
        // does when an account is added. The count is enough of a sign, because WriteAccount
        // refuses to change the address of an existing account. The address given must already be
        // in lower case, since only the stored side is converted here.
        if (addresses_.size() != store_.Accounts().size()) {
            addresses_.clear();
            for (std::size_t i = 0; i < store_.Accounts().size(); ++i)
                addresses_.emplace(LowerInvariant(store_.Accounts()[i].Address), static_cast<int>(i));
        }
        const auto found = addresses_.find(std::string(address));
        if (found == addresses_.end()) throw InvalidDataException();
        return found->second;
    }

    std::int64_t CalendarId(std::string_view portable) {
        const std::optional<std::int64_t> id = command_.Integer(kCalendarId, {portable});
        if (!id) throw InvalidDataException();
        return *id;
    }

    // Turns a portable key into the local preference name, replacing addresses and portable ids by
    // this profile's own numbers. An alert for field F of the account at index 2 becomes
    // "mail.2.F". Names of "pref" and fields of "alert" must be on the replicated lists, so a
    // record cannot set an arbitrary preference.
    std::string PreferenceName(const std::string& kind, const TextList& parts) {
        const std::string& name = Part(parts, 1);
        if (kind == "pref") {
            if (!OneOf(AccountCache::ReplicatedPreferences, name)) throw InvalidDataException();
            return name;
        }
        if (kind == "alert") {
            const std::string& field = Part(parts, 2);
            if (!OneOf(AccountCache::ReplicatedMailSettings, field)) throw InvalidDataException();
            return "mail." + std::to_string(AccountIndex(name)) + "." + field;
        }
        // Calendars and accounts share this prefix. Ids assigned by WriteCalendar are -3 or lower
        // and account indexes start at 0, so such names do not meet.
        if (kind == "hidden") return "calendar.hidden." + std::to_string(CalendarId(name));
        return "calendar.hidden." + std::to_string(AccountIndex(name));
    }

    void WritePreference(const std::string& name, const std::string* value) {
        // The value is stored as an integer, so a text that does not parse as one throws before
        // the row is touched.
        if (value)
            command_.Run(kPreference, {std::string_view(name), std::int64_t{IntegerOf(*value)}});
        else
            command_.Run(kRemovePreference, {std::string_view(name)});
    }

    void WriteSignature(const TextList& parts, const std::string* value) {
        // A signature can be changed by a merge but not removed, so a missing value is an error.
        if (!value) throw InvalidDataException();
        const int account = AccountIndex(Part(parts, 1));
        const CloudSignature signature = VaultJson::Parse<CloudSignature>(*value);
        command_.Run(kSignature, {std::int64_t{account}, std::string_view(signature.Text),
                                  std::string_view(signature.Html), std::int64_t{signature.UseHtml},
                                  std::int64_t{signature.NewMessages}, std::int64_t{signature.Replies}});
    }

    void WriteContactLink(const TextList& parts, const std::string* value) {
        // Accepts just the two values 1 and -1, no removal, and exactly one part after the kind.
        // That part must be a valid digest because it becomes part of a preference name.
        if (!value || (*value != "1" && *value != "-1") || parts.size() != 2 ||
            !ContactGrouping::ValidDigest(parts[1]))
            throw InvalidDataException();
        const std::string name = "contact.pair." + parts[1];
        command_.Run(kPreference, {std::string_view(name), std::int64_t{*value == "1" ? 1 : -1}});
    }

    void WriteRow(const std::string& key, const std::string& kind, const TextList& parts, const std::string* value) {
        static constexpr std::array<std::string_view, 10> kRows{"dav",     "rule",  "event", "image",  "favorite",
                                                                "contact", "trash", "style", "folder", "calendar"};
        // This check lets the last branch below assume "calendar". A new kind needs both an entry
        // here and its own branch; with the entry alone it would be written as a calendar.
        if (!OneOf(kRows, kind)) throw InvalidDataException();
        // Must come before the last branch, which dereferences the parsed elements without testing
        // them.
        if (kind == "calendar" && !value) throw InvalidOperationException("calendar");
        const std::optional<Elements> elements = value ? std::optional<Elements>(std::in_place, *value) : std::nullopt;
        // Usable only where a value exists, since it dereferences the optional; the branches below
        // test value before they call it.
        const auto element = [&](std::size_t i) { return (*elements)[i]; };

        if (kind == "dav") {
            // A removed service keeps its row and is switched off with 0, not deleted.
            const Value enabled = value ? IntegerElement(element(0)) : Value(std::int64_t{0});
            command_.Run(kDav, {std::int64_t{AccountIndex(Part(parts, 1))}, std::int64_t{IntegerOf(Part(parts, 2))},
                                enabled});
        } else if (kind == "rule") {
            const Value account = std::int64_t{AccountIndex(Part(parts, 1))};
            const std::string_view name = Part(parts, 2);
            if (value)
                command_.Run(kRule, {account, name, Text(element(0)), Text(element(1)), Text(element(2)),
                                     Text(element(3))});
            else
                command_.Run(kRemoveRule, {account, name});
        } else if (kind == "event") {
            const std::string_view uid = Part(parts, 1);
            if (value) {
                // The record names its calendar by portable id, and the table needs the local one.
                // Calendars were written earlier in the same apply, so an event can refer to one
                // that has just arrived.
                const std::optional<std::string_view> portable = element(0);
                if (!portable) throw InvalidDataException();
                command_.Run(kEvent, {uid, Text(element(1)), CalendarId(*portable)});
            } else {
                command_.Run(kRemoveEvent, {uid});
                // Recorded on the same transaction, so the deletion and its record commit together
                // or not at all.
                Removals::RememberRemoval(transaction_, "event", uid);
            }
        } else if (kind == "image" || kind == "favorite") {
            const Value account = std::int64_t{AccountIndex(Part(parts, 1))};
            const std::string_view item = Part(parts, 2);
            // The key holds all the data of these two kinds, so only the presence of a value
            // counts. An insert that finds its row already there is ignored.
            if (kind == "image")
                command_.Run(value ? kImage : kRemoveImage, {account, item});
            else
                command_.Run(value ? kFavorite : kRemoveFavorite, {account, item});
        } else if (kind == "contact") {
            const std::string_view id = Part(parts, 1);
            if (value) {
                command_.Run(kContact, {id, Text(element(0)), Text(element(1))});
            } else {
                command_.Run(kRemoveContact, {id});
                Removals::RememberRemoval(transaction_, "contact", id);
            }
        } else if (kind == "trash") {
            WriteTrash(key, parts, value ? &*elements : nullptr);
        } else if (kind == "style" || kind == "folder") {
            std::optional<std::int64_t> slot;
            if (kind == "style")
                slot = IntegerOf(Part(parts, 1));
            else
                slot = command_.Integer(kFolderSlot, {std::int64_t{AccountIndex(Part(parts, 1))},
                                                      std::string_view(Part(parts, 2))});
            // The look of a folder the account no longer has has nothing to apply to.
            if (!slot) return;
            if (value)
                command_.Run(kStyle, {*slot, Text(element(0)), Text(element(1))});
            else
                command_.Run(kRemoveStyle, {*slot});
        } else {
            WriteCalendar(Part(parts, 1), *elements);
        }
    }

    void WriteTrash(const std::string& key, const TextList& parts, const Elements* merged) {
        const std::string_view deleted = Part(parts, 1);
        const std::string_view account = Part(parts, 2);
        const std::string_view original = Part(parts, 3);
        if (merged) {
            // The insert that follows has no conflict clause, so a matching row is deleted first;
            // applying the same record twice leaves one row and not two.
            command_.Run(kRemoveTrash, {deleted, account, original, Text((*merged)[0])});
            // The empty account part of a key goes back to NULL, the form that the coalesce in the
            // delete expects.
            command_.Run(kTrash, {deleted, account.empty() ? Value(std::monostate{}) : Value(account), original,
                                  Text((*merged)[0]), Text((*merged)[1])});
            return;
        }
        // The card is only known from the local record; without one there is no confirmed row of the
        // key to remove (the snapshot reads every one of them).
        const auto was = local_.find(key);
        if (was == local_.end()) return;
        const Elements local(was->second);
        command_.Run(kRemoveTrash, {deleted, account, original, Text(local[0])});
    }

    void WriteCalendar(std::string_view portable, const Elements& elements) {
        std::optional<std::int64_t> id = command_.Integer(kCalendarId, {portable});
        if (!id) {
            // The new id is one below the smallest, and at most -3: an empty table gives -3, a
            // smallest id of -5 gives -6. Two new calendars in one apply get different ids,
            // because the row of the first is inserted before the second asks.
            id = command_.Integer(kNewCalendarId, {});
            if (!id) throw InvalidDataException();
            command_.Run(kCalendarKey, {*id, portable});
        }
        command_.Run(kCalendar, {*id, Text(elements[0]), Text(elements[1])});
    }

    void WriteAccount(const TextList& parts, const std::string* value) {
        if (!value) throw InvalidOperationException("account");
        const std::string& address = Part(parts, 1);
        CloudAccount account = VaultJson::Parse<CloudAccount>(*value);
        const WipeSecrets wipe{account};
        // The key and the record must speak of the same mailbox, with the key holding the
        // lower-case form; otherwise the record could overwrite another account.
        if (LowerInvariant(account.Address) != address) throw InvalidDataException();
        const Profile profile = StoreAccount(account);
        profile.Validate();

        std::optional<int> index;
        const std::vector<Profile>& accounts = store_.Accounts();
        // Searched directly and not through AccountIndex, which throws when nothing is found; here
        // that is the normal case of a new account.
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (LowerInvariant(accounts[i].Address) == address) index = static_cast<int>(i);
        std::optional<AccountSecret> credentials;
        // Both secrets are needed. A record with only one counts as having none.
        if (account.IncomingSecret && account.OutgoingSecret)
            credentials.emplace(nullptr, nullptr, *account.IncomingSecret, *account.OutgoingSecret);

        if (index) {
            const Profile& stored = accounts[static_cast<std::size_t>(*index)];
            // The lookup ignored case, this comparison does not: an account that differs only in
            // the spelling of its address is refused, as is a change between POP and the other
            // mailbox type.
            if (stored.Pop != profile.Pop || stored.Address != profile.Address)
                throw InvalidOperationException("account");
            // A stored Microsoft or Google session takes precedence over passwords in the record,
            // and is kept only if the new profile still matches that provider. Other stored
            // credentials are not carried over.
            std::optional<AccountSecret> held = store_.Unlock(*index);
            if (held && held->Microsoft) {
                if (!held->Microsoft->Matches(profile)) throw InvalidOperationException("account");
                // A copy of the stored profile with only the new label and colour. If it equals
                // the merged profile, nothing else has changed, so no new save of the credentials
                // is needed.
                Profile relabelled = stored;
                relabelled.Label = profile.Label;
                relabelled.Color = profile.Color;
                if (relabelled == profile) {
                    // The session stays bound to the servers it was sealed for: only the row's looks change.
                    store_.UpdateAppearance(*index, profile.Label, profile.Color, &transaction_);
                    return;
                }
                credentials = std::move(held);
            } else if (held && held->Google) {
                if (!GoogleMail::Matches(profile)) throw InvalidOperationException("account");
                credentials = std::move(held);
            }
            // The row has a stored secret, but neither the record nor a held session supplied one.
            // The apply stops here instead of saving the account without credentials. An account
            // that never had a secret passes.
            if (!credentials && command_.HasValue(kStoredSecret, {std::int64_t{*index}}))
                throw InvalidOperationException("account");
        }
        store_.Save(profile, credentials ? &*credentials : nullptr, index, &transaction_);
    }

    AccountCache& store_;
    SqliteTransaction& transaction_;
    Command command_;
    const TextMap& local_;
    const TextMap& merged_;
    std::unordered_map<std::string, int> addresses_;
};

}  // namespace

// Returns the stamp as it stands after the writes, or -1 when the profile has moved on since the
// merge; in that case nothing was written and the caller has to merge again before retrying. Other
// failures leave as exceptions, with the account list put back.
std::int64_t ProfileApply::Apply(AccountCache& store, const TextMap& local, const TextMap& merged,
                                 std::span<const std::string> keys, const DeviceIdentity& identity,
                                 std::int64_t baseRevision, std::int64_t newRevision,
                                 const PagedBase::Baseline& baseline, std::int64_t expectedStamp, std::int32_t parts) {
    const std::string_view space = identity.Space;
    // The list follows the rows: what the saves below change in it goes back when nothing commits.
    const std::vector<Profile> accounts = store.accounts_;
    try {
        SqliteConnection connection = store.Open();
        // Immediate mode takes SQLite's write lock at the start, so no other connection can change
        // the stamp or the revision between the checks below and the commit.
        SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
        Applier applier(store, transaction, local, merged);
        Command& command = applier.command();
        // A missing stamp row is an empty optional, which equals no number, so it also ends in -1.
        if (command.Integer(kStamp, {}) != expectedStamp) return -1;
        // A space that has no base yet counts as revision 0, which lets a first apply with
        // baseRevision 0 through.
        if (command.Integer(kBaseRevision, {space}).value_or(0) != baseRevision) return -1;

        std::vector<TextList> parsed;
        parsed.reserve(keys.size());
        try {
            // All keys are parsed before the first write, and each result sits at the index of its
            // key; the sort below relies on that pairing.
            for (const std::string& key : keys) parsed.push_back(RecordKeys::Parts(key));
            applier.FreeCalendarNames(keys);
            std::vector<std::size_t> order(keys.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            // Indexes are sorted, not the keys, so the caller's list stays as it is. For the kinds
            // event, calendar, account, pref the ranks are 2, 1, 0, 2 and the order becomes 2, 1,
            // 0, 3; being stable, the sort keeps equal ranks in the caller's order.
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return Rank(parsed[a]) < Rank(parsed[b]); });
            for (const std::size_t i : order) applier.Write(keys[i], parsed[i]);
        } catch (const JsonException&) {
            // Callers see one exception type for malformed records, with the JSON error attached
            // as its cause.
            throw InvalidDataException(std::string(), std::current_exception());
        }

        // The pending rows of this space go in the same commit that stores the new base. An
        // interruption therefore leaves either the old base with its pending rows or the new base
        // without them.
        command.Run(kDropIncoming, {space});
        command.Run(kDropIntent, {space});
        command.Run(kBase, {space, newRevision, std::span<const std::uint8_t>(baseline.Header)});
        AccountCache::StorePages(transaction, space, false, baseline);
        for (const auto& [kind, part] : {std::pair{std::string_view("contact"), SyncParts::Contacts},
                                         std::pair{std::string_view("event"), SyncParts::Calendars}})
            if ((parts & Bits(part)) != 0) command.Run(kIndex, {space, kind, newRevision});
        // Read after the last write but before the commit, while the lock is still held, so the
        // value cannot include another connection's change.
        const std::optional<std::int64_t> stamp = command.Integer(kStamp, {});
        if (!stamp) throw InvalidDataException();
        transaction.Commit();
        return *stamp;
    } catch (...) {
        // The transaction and the connection were destroyed when the exception left the try block,
        // so the list in memory is restored after the database work has ended.
        store.accounts_ = accounts;
        throw;
    }
}

void ProfileApply::ApplyCloudAppearance(const AccountCache& store, const CloudAppearance& appearance) {
    // Accepts -1 through 3600, both ends included, and refuses anything else before the database
    // is opened.
    if (appearance.ReadDelay < -1 || appearance.ReadDelay > 3600) throw InvalidDataException();
    SqliteConnection connection = store.Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    // Two settings are stored in the negative: Preview true writes noPreview as 0, and Initials
    // true writes noAvatar as 0. All four rows go in with one statement, replacing earlier values.
    connection.Prepare(kAppearance)
        .Bind("$compact", appearance.Compact)
        .Bind("$preview", !appearance.Preview)
        .Bind("$avatar", !appearance.Initials)
        .Bind("$delay", appearance.ReadDelay)
        .Run();
    transaction.Commit();
}

}  // namespace tarnwick
