#include "store/BookAdditionStore.h"

#include <optional>

#include "base/Crypto.h"
#include "base/Random.h"
#include "contacts/ContactReplication.h"
#include "reader/WebAddress.h"
#include "text/WhiteSpace.h"

namespace tarnwick {
namespace {

Sha256Digest Token(std::string_view prefix, std::string_view value) {
    std::string text(prefix);
    text += value;
    return Sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The stored form of a book address: absolute, without fragment; none for a relative one.
std::optional<std::string> BookAddress(std::string_view text) {
    const auto address = WebAddress::Parse(text);
    if (!address) return std::nullopt;
    return address->Normalized();
}

// The stored address of a rule's book, for comparing with the row (an address that does not read
// is bound as given and so matches nothing it should not).
std::string StoredAddress(std::string_view text) { return BookAddress(text).value_or(std::string(text)); }

bool HasDotSegment(std::string_view path) {
    const std::string decoded = PercentDecode(path);
    std::string_view rest = decoded;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "." || segment == "..") return true;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return false;
}

// Whether the card's address lies in the book: same scheme, server and login, and its path under the
// book's folder (the book's path up to its last "/"). A path with "." or ".." segments could climb out
// of the folder it starts with, so it counts as outside.
bool InBook(const WebAddress& book, const WebAddress& card) {
    if (book.Scheme != card.Scheme || book.UserInfo != card.UserInfo || book.Host != card.Host ||
        book.Port() != card.Port())
        return false;
    const std::string_view folder = std::string_view(book.Path).substr(0, book.Path.rfind('/') + 1);
    return card.Path.starts_with(folder) && !HasDotSegment(card.Path);
}

bool Insert(SqliteStatement& insert, std::string_view id, const Sha256Digest& token) {
    insert.Reset();
    return insert.Bind("$id", id).BindBlob("$token", token).Run() == 1;
}

}  // namespace

std::vector<BookAdditions> BookAdditionStore::AdditionRules(std::string_view space) const {
    SqliteConnection connection = Open();
    SqliteStatement rows =
        connection.Prepare("SELECT id,source,target,origin,destination FROM book_additions_v1 WHERE space=$s");
    rows.Bind("$s", space);
    std::vector<BookAdditions> rules;
    while (rows.Step())
        rules.push_back({rows.Text(0), std::string(space), rows.Int32(1), rows.Int32(2), rows.Text(3), rows.Text(4)});
    return rules;
}

BookAdditions BookAdditionStore::EnableAdditions(std::string_view space, int source, int target,
                                                 std::string_view from, std::string_view to,
                                                 std::span<const ContactCard> cards) const {
    const auto origin = BookAddress(from), destination = BookAddress(to);
    if (IsWhiteSpace(space) || !origin || !destination || *origin == *destination) throw InvalidDataException();
    const BookAdditions rule{NewGuidHex(), std::string(space), source, target, *origin, *destination};
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    const int written =
        connection
            .Prepare("INSERT OR IGNORE INTO book_additions_v1 SELECT $id,$space,$a,$b,$from,$to\r\n"
                     "WHERE (SELECT count(*) FROM dav WHERE account IN ($a,$b) AND service=0 AND enabled=1)=2\r\n"
                     "    AND NOT EXISTS(SELECT 1 FROM book_additions_v1 WHERE source=$b OR target=$a)")
            .Bind("$id", rule.Id)
            .Bind("$space", rule.Space)
            .Bind("$a", source)
            .Bind("$b", target)
            .Bind("$from", rule.From)
            .Bind("$to", rule.To)
            .Run();
    if (written != 1) throw InvalidOperationException();
    ObserveCards(transaction, rule, cards);
    transaction.Commit();
    return rule;
}

void BookAdditionStore::StopAdditions(const BookAdditions& rule) const {
    Open()
        .Prepare("DELETE FROM book_additions_v1 WHERE id=$id AND space=$space")
        .Bind("$id", rule.Id)
        .Bind("$space", rule.Space)
        .Run();
}

bool BookAdditionStore::HasNewCards(const BookAdditions& rule, std::span<const ContactCard> cards) const {
    SqliteConnection connection = Open();
    SqliteStatement known = connection.Prepare("SELECT 1 FROM observed_contacts_v1 WHERE rule=$id AND token=$token");
    SqliteStatement retry = connection.Prepare(
        "SELECT 1 FROM pending_additions_v1 WHERE rule=$id AND url=$url AND claimed<=unixepoch()-$age");
    for (const ContactCard& card : cards) {
        const std::string url = card.Url.value_or("");
        known.Reset();
        known.Bind("$id", rule.Id).BindBlob("$token", Token("url:", url));
        if (!known.Step()) return true;
        retry.Reset();
        retry.Bind("$id", rule.Id).Bind("$url", url).Bind("$age", kClaimSeconds);
        if (retry.Step()) return true;
    }
    return false;
}

std::set<std::string> BookAdditionStore::TakeAdditions(const BookAdditions& rule,
                                                       std::span<const ContactCard> cards) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    SqliteStatement exists = connection.Prepare(
        "SELECT 1 FROM book_additions_v1\r\n"
        "WHERE id=$id AND space=$space AND source=$a AND target=$b AND origin=$from AND destination=$to");
    exists.Bind("$id", rule.Id)
        .Bind("$space", rule.Space)
        .Bind("$a", rule.Source)
        .Bind("$b", rule.Target)
        .Bind("$from", StoredAddress(rule.From))
        .Bind("$to", StoredAddress(rule.To));
    if (!exists.Step()) throw OperationCanceledException();  // stopped or replaced meanwhile
    exists.Reset();
    std::set<std::string> take = ObserveCards(transaction, rule, cards);
    // Cards handed out before whose copy failed, or whose job never reported.
    SqliteStatement retry = connection.Prepare(
        "SELECT 1 FROM pending_additions_v1 WHERE rule=$id AND url=$url AND claimed<=unixepoch()-$age");
    for (const ContactCard& card : cards) {
        retry.Reset();
        retry.Bind("$id", rule.Id).Bind("$url", *card.Url).Bind("$age", kClaimSeconds);
        if (retry.Step()) take.insert(*card.Url);
    }
    retry.Reset();
    SqliteStatement claim = connection.Prepare(
        "INSERT INTO pending_additions_v1 VALUES($id,$url,unixepoch()) ON CONFLICT(rule,url) DO UPDATE SET "
        "claimed=unixepoch()");
    for (const std::string& url : take) {
        claim.Reset();
        claim.Bind("$id", rule.Id).Bind("$url", url).Run();
    }
    transaction.Commit();
    return take;
}

void BookAdditionStore::CompleteAddition(const BookAdditions& rule, std::string_view url, bool copied) const {
    Open()
        .Prepare(copied ? "DELETE FROM pending_additions_v1 WHERE rule=$id AND url=$url"
                        : "UPDATE pending_additions_v1 SET claimed=0 WHERE rule=$id AND url=$url")
        .Bind("$id", rule.Id)
        .Bind("$url", url)
        .Run();
}

std::set<std::string> BookAdditionStore::ObserveCards(SqliteTransaction& transaction, const BookAdditions& rule,
                                                      std::span<const ContactCard> cards) {
    const auto book = WebAddress::Parse(rule.From);
    if (!book) throw InvalidDataException();
    SqliteStatement insert =
        transaction.connection().Prepare("INSERT OR IGNORE INTO observed_contacts_v1 VALUES($id,$token)");
    std::set<std::string> uids, added;
    for (const ContactCard& card : cards) {
        if (!card.Url || IsWhiteSpace(*card.Url)) throw InvalidDataException();
        const auto address = WebAddress::Parse(*card.Url);
        if (!address) throw FormatException();
        if (!InBook(*book, *address)) throw InvalidDataException();
        const bool newUrl = Insert(insert, rule.Id, Token("url:", *card.Url));
        const auto uid = ContactReplication::CardUid(card);
        if (!uid) continue;  // observed by URL only, never handed out
        if (!uids.insert(*uid).second) throw InvalidDataException();
        const bool newUid = Insert(insert, rule.Id, Token("uid:", *uid));
        if (newUrl && newUid) added.insert(*card.Url);
    }
    insert.Reset();
    return added;
}

}  // namespace tarnwick
