/*
 * Brackets each vault write with two database transactions and keeps the network between them.
 * RememberWrite stores the intent, the pending pages and, for a large payload, the payload itself;
 * RecoverWrite reads them through one connection, closes it, talks to the device, then settles the
 * outcome through a second connection. The rows belong together through the identity's space and
 * the operation text, so both methods must use the same spelling of the id.
 */
#include "replication/WriteJournal.h"

#include <limits>
#include <optional>
#include <string>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "base/Guid.h"
#include "cloud/CloudErrors.h"

namespace tarnwick {
namespace {

// The inserts name no columns, so the parameters have to follow the column order of the tables; a
// column added or moved there needs the same change here.
constexpr std::string_view kInsertIntent = "INSERT INTO sync_intent_v1 VALUES($space,$op,$base,$digest,$candidate)";
constexpr std::string_view kInsertOutgoing =
    "INSERT INTO sync_outgoing_v1 VALUES($space,$op,$device,$stamp,$parts,$payload)";
constexpr std::string_view kReadIntent = "SELECT operation,base,digest,candidate FROM sync_intent_v1 WHERE space=$space";
// The stamp is compared with the clock row as it stands now, not with a bound value. A payload
// stored at stamp 40 is no longer found once the clock reads 41, and recovery then only asks the
// service.
constexpr std::string_view kReadOutgoing =
    "SELECT payload FROM sync_outgoing_v1\r\n"
    "WHERE space=$space AND operation=$op AND device=$device AND parts=$parts\r\n"
    "    AND stamp=(SELECT stamp FROM sync_clock WHERE id=1)";
// The WHERE clause lets a base move forward only. A write on base 6 carries revision 7: it
// replaces a stored base at 6, but changes no row when 7 or later is stored, and RecoverWrite
// reads that from the row count.
constexpr std::string_view kStoreBase =
    "INSERT INTO sync_base VALUES($space,$revision,$candidate)\r\n"
    "ON CONFLICT(space) DO UPDATE SET revision=excluded.revision,payload=excluded.payload\r\n"
    "WHERE sync_base.revision<excluded.revision";
// Pages marked 0 belong to the installed base and those marked 1 to the candidate. This delete
// must run before the promotion, or it would remove the pages just promoted as well.
constexpr std::string_view kDropCurrentPages = "DELETE FROM sync_pages_v1 WHERE space=$space AND pending=0;";
constexpr std::string_view kPromotePages = "UPDATE sync_pages_v1 SET pending=0 WHERE space=$space AND pending=1;";
constexpr std::string_view kDropIntent = "DELETE FROM sync_intent_v1 WHERE space=$space AND operation=$op";

struct Intent {
    std::string Operation;
    std::int64_t Base = 0;
    Bytes Digest;
    Bytes Candidate;
};

// The reference points into the given state, which must outlive its use. A state without an
// identity is refused before the database is opened.
const DeviceIdentity& IdentityOf(const DeviceState& state) {
    if (!state.Identity) throw InvalidOperationException("Identité de synchronisation incompatible.");
    return *state.Identity;
}

// The statuses of a block re-send that only say the upload cannot go on (gone, another upload of the
// operation, protocol or space refused): whether the first upload committed is still the service's to say.
bool Abandoned(int status) { return status == 404 || status == 409 || status == 426 || status == 507; }

}  // namespace

// Going through the parsed bytes gives one spelling for each id, so the comparisons in SQL do not
// depend on how the caller wrote it.
std::string WriteJournal::OperationText(std::string_view operation) {
    const std::optional<Guid> guid = Guid::Parse(operation);
    if (!guid) throw ArgumentException();
    return HexLower(guid->Bytes);
}

void WriteJournal::RememberWrite(const AccountCache& store, const DeviceState& state, std::int64_t stamp,
                                 const CloudWrite& write, const AccountCache::Baseline& candidate) {
    const DeviceIdentity& identity = IdentityOf(state);
    // The id is checked and the payload hashed before the transaction begins, so a malformed id
    // writes nothing and the hashing does not prolong the write lock.
    const std::string operation = OperationText(write.Operation);
    const Sha256Digest digest = Sha256(write.Payload);

    SqliteConnection connection = store.Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    connection.Prepare(kInsertIntent)
        .Bind("$space", identity.Space)
        .Bind("$op", operation)
        .Bind("$base", write.Base)
        .BindBlob("$digest", digest)
        .BindBlob("$candidate", candidate.Header)
        .Run();
    AccountCache::StorePages(transaction, identity.Space, true, candidate);
    // A payload of exactly kKeptPayload bytes is not kept; the test is strict.
    if (write.Payload.size() > kKeptPayload)
        connection.Prepare(kInsertOutgoing)
            .Bind("$space", identity.Space)
            .Bind("$op", operation)
            .Bind("$device", identity.Id)
            .Bind("$stamp", stamp)
            .Bind("$parts", Bits(state.Parts))
            .BindBlob("$payload", write.Payload)
            .Run();
    transaction.Commit();
}

void WriteJournal::RecoverWrite(const AccountCache& store, CloudDevice& device, const DeviceState& state,
                                std::span<const std::uint8_t> localBaseKey) {
    const DeviceIdentity& identity = IdentityOf(state);
    std::optional<Intent> intent;
    std::optional<Bytes> payload;
    {
        // This block ends the statements and the connection before any request goes out, so a slow
        // upload holds no database open.
        SqliteConnection connection = store.Open();
        SqliteStatement row = connection.Prepare(kReadIntent);
        row.Bind("$space", identity.Space);
        if (!row.Step()) return;
        intent = Intent{row.Text(0), row.Int64(1), row.Blob(2), row.Blob(3)};
        row.Reset();

        SqliteStatement outgoing = connection.Prepare(kReadOutgoing);
        outgoing.Bind("$space", identity.Space)
            .Bind("$op", intent->Operation)
            .Bind("$device", identity.Id)
            .Bind("$parts", Bits(state.Parts));
        if (outgoing.Step()) payload = outgoing.Blob(0);
    }
    // The service gets the id in Guid's own text form, while the stored form stays in use for the
    // delete below.
    const std::optional<Guid> operation = Guid::Parse(intent->Operation);
    if (!operation) throw InvalidDataException();
    // The upper bound keeps Base + 1 from overflowing; a row outside the range stops here, before
    // the service is contacted.
    if (intent->Base < 0 || intent->Base == std::numeric_limits<std::int64_t>::max()) throw InvalidDataException();

    // Sent again only when it is still exactly what the journal says: a profile changed since would be
    // overwritten by an older snapshot of itself.
    if (payload && FixedTimeEquals(Sha256(*payload), intent->Digest)) {
        try {
            device.UploadBlocks(CloudWrite{operation->ToString(), intent->Base, std::move(*payload)}, std::nullopt,
                                std::nullopt);
        } catch (const HttpRequestException& e) {
            if (!Abandoned(e.StatusCode())) throw;
        }
    }
    // Asked whether or not a payload was sent again, and before the write transaction begins, so
    // the lock is not held while waiting for the answer.
    const bool committed = device.Recover(intent->Base, operation->ToString(), intent->Digest);

    SqliteConnection connection = store.Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Immediate);
    if (committed) {
        bool verified = true;
        try {
            // Called only for its checks: the loaded pages are discarded, and the two exceptions
            // caught below mean that the candidate cannot be installed.
            AccountCache::LoadPages(transaction, identity.Space, intent->Base + 1, localBaseKey, intent->Candidate,
                                    true, std::nullopt, true);
        } catch (const InvalidDataException&) {
            verified = false;
        } catch (const CryptographicException&) {
            verified = false;
        }
        if (verified) {
            const int stored = connection.Prepare(kStoreBase)
                                   .Bind("$space", identity.Space)
                                   .Bind("$revision", intent->Base + 1)
                                   .BindBlob("$candidate", intent->Candidate)
                                   .Run();
            // When no row changed, the current pages belong to the base that stays, so they must
            // not be swapped.
            if (stored == 1) {
                connection.Prepare(kDropCurrentPages).Bind("$space", identity.Space).Run();
                connection.Prepare(kPromotePages).Bind("$space", identity.Space).Run();
            }
        }
    }
    // The trigger on the intent drops its outgoing row and whatever pending pages were not promoted.
    if (connection.Prepare(kDropIntent).Bind("$space", identity.Space).Bind("$op", intent->Operation).Run() != 1)
        throw InvalidDataException();
    transaction.Commit();
}

}  // namespace tarnwick
