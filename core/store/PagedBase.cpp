#include "store/PagedBase.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Errors.h"
#include "cloud/CloudClient.h"
#include "text/Ordinal.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::string_view kMarker{"TWK-PAGES-1\0", 12};
constexpr std::string_view kMissingPage = "Page de synchronisation absente ou incohérente.";

using Record = std::pair<const std::string, std::string>;

std::int64_t Units(const Record& record) {
    return static_cast<std::int64_t>(Utf16Length(record.first) + Utf16Length(record.second));
}

std::string Digest(std::span<const std::uint8_t> bytes) { return HexUpper(Sha256(bytes)); }

bool IsPaged(std::span<const std::uint8_t> header) {
    return header.size() >= kMarker.size() &&
           std::equal(kMarker.begin(), kMarker.end(), header.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// The page map's entries in ordinal order of their last keys: the order of the pages.
std::vector<const Record*> InOrdinalOrder(const TextMap& records) {
    std::vector<const Record*> ordered;
    ordered.reserve(records.size());
    for (const Record& record : records) ordered.push_back(&record);
    std::sort(ordered.begin(), ordered.end(),
              [](const Record* a, const Record* b) { return CompareOrdinal(a->first, b->first) < 0; });
    return ordered;
}

}  // namespace

PagedBase::Baseline PagedBase::SealBase(const CloudSettings& base, std::int64_t revision,
                                        std::span<const std::uint8_t> key) {
    if (!base.Records) throw InvalidDataException();
    const TextMap& records = *base.Records;
    std::int64_t total = 0;
    for (const Record& record : records) total += Units(record);
    if (records.size() <= kPageRecords && total <= static_cast<std::int64_t>(kPageUnits))
        return {CloudClient::Seal(base, revision - 1, key).Payload, {}};

    Baseline sealed;
    TextMap pageMap;
    CloudSettings page;
    page.Schema = 2;
    page.Accounts = std::vector<CloudAccount>{};
    page.Records = TextMap{};
    std::int32_t size = 0;
    std::string lastKey;
    const auto flush = [&]() {
        Bytes bytes = CloudClient::Seal(page, revision - 1, key).Payload;
        pageMap.emplace(lastKey, Digest(bytes));
        sealed.Pages.push_back(std::move(bytes));
        page.Records->clear();
        size = 0;
    };
    for (const Record* record : InOrdinalOrder(records)) {
        const std::int64_t units = Units(*record);
        if (page.Records->size() == kPageRecords ||
            (!page.Records->empty() && size + units > static_cast<std::int64_t>(kPageUnits)))
            flush();
        page.Records->emplace_hint(page.Records->end(), *record);
        lastKey = record->first;
        if (units > std::numeric_limits<std::int32_t>::max() - size) throw OverflowException();
        size += static_cast<std::int32_t>(units);
    }
    if (!page.Records->empty()) flush();

    CloudSettings header = base;
    header.Records = std::move(pageMap);
    const Bytes body = CloudClient::Seal(header, revision - 1, key).Payload;
    sealed.Header.reserve(kMarker.size() + body.size());
    sealed.Header.insert(sealed.Header.end(), kMarker.begin(), kMarker.end());
    sealed.Header.insert(sealed.Header.end(), body.begin(), body.end());
    return sealed;
}

void PagedBase::StorePages(SqliteTransaction& transaction, std::string_view space, bool pending,
                           const Baseline& baseline) {
    SqliteConnection& connection = transaction.connection();
    connection.Prepare("DELETE FROM sync_pages_v1 WHERE space=$space AND pending=$pending")
        .Bind("$space", space)
        .Bind("$pending", pending)
        .Run();
    SqliteStatement insert = connection.Prepare("INSERT INTO sync_pages_v1 VALUES($space,$pending,$part,$data)");
    for (std::size_t i = 0; i < baseline.Pages.size(); ++i) {
        insert.Bind("$space", space).Bind("$pending", pending).Bind("$part", static_cast<std::int64_t>(i));
        insert.BindBlob("$data", baseline.Pages[i]).Run();
        insert.Reset();
    }
}

CloudSettings PagedBase::LoadPages(SqliteTransaction& transaction, std::string_view space, std::int64_t revision,
                                   std::span<const std::uint8_t> key, std::span<const std::uint8_t> header,
                                   bool pending, const std::optional<std::string>& onlyKey, bool checkOnly) {
    if (!IsPaged(header)) return CloudClient::Unseal(header, revision, key);
    CloudSettings base = CloudClient::Unseal(header.subspan(kMarker.size()), revision, key);
    if (!base.Records || base.Records->empty()) throw InvalidDataException();

    TextMap collected;
    SqliteStatement read = transaction.connection().Prepare(
        "SELECT data FROM sync_pages_v1 WHERE space=$space AND pending=$pending AND part=$part");
    const std::string* previous = nullptr;
    std::int64_t part = 0;
    for (const Record* entry : InOrdinalOrder(*base.Records)) {
        const std::string& last = entry->first;
        const std::int64_t number = part++;
        const std::string* floor = std::exchange(previous, &last);
        if (onlyKey && CompareOrdinal(*onlyKey, last) > 0) continue;

        read.Bind("$space", space).Bind("$pending", pending).Bind("$part", number);
        if (!read.Step() || Digest(read.BlobView(0)) != entry->second) throw InvalidDataException(std::string(kMissingPage));
        const CloudSettings page = CloudClient::Unseal(read.BlobView(0), revision, key);
        read.Reset();
        if (!page.Records || !page.Records->contains(last)) throw InvalidDataException();
        for (const Record& record : *page.Records) {
            if ((floor && CompareOrdinal(record.first, *floor) <= 0) || CompareOrdinal(record.first, last) > 0)
                throw InvalidDataException();
        }
        if (!checkOnly) {
            if (onlyKey) {
                if (const auto found = page.Records->find(*onlyKey); found != page.Records->end())
                    collected.insert(*found);
            } else {
                collected.insert(page.Records->begin(), page.Records->end());
            }
        }
        if (onlyKey) break;
    }
    base.Records = std::move(collected);
    return base;
}

Bytes PagedBase::ReadHeader(SqliteConnection& connection, std::string_view space, std::int64_t& revision) {
    revision = 0;
    SqliteStatement row = connection.Prepare("SELECT revision,payload FROM sync_base WHERE space=$space");
    row.Bind("$space", space);
    if (!row.Step()) return {};
    revision = row.Int64(0);
    return row.Blob(1);
}

std::optional<CloudSettings> PagedBase::ReadBase(std::string_view space, std::span<const std::uint8_t> key,
                                                 std::int64_t& revision,
                                                 const std::optional<std::string>& onlyKey) const {
    SqliteConnection connection = Open();
    SqliteTransaction transaction(connection, SqliteTransaction::Mode::Deferred);
    const Bytes header = ReadHeader(connection, space, revision);
    std::optional<CloudSettings> base;
    if (revision != 0) base = LoadPages(transaction, space, revision, key, header, false, onlyKey, false);
    transaction.Rollback();
    return base;
}

}  // namespace tarnwick
