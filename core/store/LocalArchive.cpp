#include "store/LocalArchive.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstring>
#include <optional>

#include "base/Crypto.h"
#include "base/Encoding.h"

namespace tarnwick {
namespace {

constexpr std::array<char, 128> kAsciiFold = [] {
    std::array<char, 128> t{};
    for (int i = 0; i < 128; ++i) t[static_cast<std::size_t>(i)] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}();

// The simple case folding of U+0000 to U+00FF (µ folds to U+03BC, outside the block).
const std::array<std::uint16_t, 256> kLatin1Fold = [] {
    std::array<std::uint16_t, 256> t{};
    for (UChar32 c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint16_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    return t;
}();

// ASCII capitals to small letters in eight bytes at once, when all eight are ASCII.
inline bool FoldAsciiWord(const std::uint8_t* in, char* out) {
    std::uint64_t w;
    std::memcpy(&w, in, 8);
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
    if ((w & kHigh) != 0) return false;
    const std::uint64_t aboveZ = w + kOnes * (0x7F - 'Z');
    const std::uint64_t fromA = w + kOnes * (0x80 - 'A');
    w |= ((fromA & ~aboveZ) & kHigh) >> 2;
    std::memcpy(out, &w, 8);
    return true;
}

// Simple case folding per code point (ICU's default table); malformed bytes are kept as they are, so
// they only ever match themselves. Mail text is mostly ASCII: it is folded eight bytes at a time.
void Fold(std::string_view text, std::string& out) {
    out.resize(text.size() + 8);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    std::size_t at = 0;
    int32_t i = 0;
    while (i < n) {
        if (i + 8 <= n && FoldAsciiWord(s + i, out.data() + at)) {
            i += 8;
            at += 8;
            continue;
        }
        if (s[i] < 0x80) {
            out[at++] = kAsciiFold[s[i++]];
            continue;
        }
        // Latin-1 letters, the most frequent non-ASCII ones in mail, come from a table.
        if ((s[i] == 0xC2 || s[i] == 0xC3) && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
            const std::uint16_t folded = kLatin1Fold[((s[i] & 0x03u) << 6) | (s[i + 1] & 0x3Fu)];
            i += 2;
            char buffer[4];
            int32_t length = 0;
            U8_APPEND_UNSAFE(buffer, length, folded);
            if (at + static_cast<std::size_t>(length) + 8 > out.size()) out.resize(out.size() * 2 + 16);
            std::memcpy(out.data() + at, buffer, static_cast<std::size_t>(length));
            at += static_cast<std::size_t>(length);
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        char buffer[4];
        int32_t length = 0;
        const char* piece = buffer;
        if (c < 0) {
            piece = text.data() + start;
            length = i - start;
        } else {
            U8_APPEND_UNSAFE(buffer, length, u_foldCase(c, U_FOLD_CASE_DEFAULT));
        }
        // A folded character may be longer than the original (U+023A, 2 bytes, folds to U+2C65, 3).
        if (at + static_cast<std::size_t>(length) + 8 > out.size()) out.resize(out.size() * 2 + 16);
        std::memcpy(out.data() + at, piece, static_cast<std::size_t>(length));
        at += static_cast<std::size_t>(length);
    }
    out.resize(at);
}

// The state of matches_text for one call of LocalMail.
struct Search {
    std::string term;  // folded
    std::stop_token stop;
    std::string scratch;
};

void MatchesText(sqlite3_context* context, int, sqlite3_value** argv) {
    if (LocalArchive::SearchProbeForTests) LocalArchive::SearchProbeForTests();
    auto* search = static_cast<Search*>(sqlite3_user_data(context));
    if (search->stop.stop_requested()) {
        sqlite3_result_error_code(context, SQLITE_INTERRUPT);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) {
        sqlite3_result_int(context, 0);
        return;
    }
    Fold(std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))), search->scratch);
    const std::string& folded = search->scratch;
    sqlite3_result_int(context, ::memmem(folded.data(), folded.size(), search->term.data(), search->term.size()) != nullptr ? 1 : 0);
}

// matches_text on one connection for as long as this lives; removed again because the connection
// goes back to the pool.
class SearchRegistration {
public:
    SearchRegistration(sqlite3* db, Search& search) : db_(db) {
        const int rc = sqlite3_create_function_v2(db, "matches_text", 1, SQLITE_UTF8, &search, MatchesText,
                                                  nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) ThrowSqlite(db, rc);
    }
    SearchRegistration(const SearchRegistration&) = delete;
    SearchRegistration& operator=(const SearchRegistration&) = delete;
    ~SearchRegistration() {
        sqlite3_create_function_v2(db_, "matches_text", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_;
};

Bytes DigestOf(std::string_view id) {
    std::optional<Bytes> digest = id.size() == 64 ? HexDecode(id) : std::nullopt;
    if (!digest) throw InvalidDataException();
    return std::move(*digest);
}

}  // namespace

std::vector<ArchivedMail> LocalArchive::LocalMail(std::string_view term, std::int64_t offset, std::int64_t limit,
                                                  std::stop_token stop) const {
    if (offset < 0 || limit < 1 || limit > MaxLimit) throw ArgumentOutOfRangeException();
    Search search{{}, std::move(stop), {}};
    Fold(term, search.term);
    SqliteConnection connection = Open();
    SearchRegistration registration(connection.handle(), search);
    std::vector<ArchivedMail> page;
    try {
        SqliteStatement rows = connection.Prepare(
            "SELECT hex(digest),stamp,sender,recipients,subject FROM local_mail_v1"
            " WHERE $all OR matches_text(sender) OR matches_text(recipients) OR matches_text(subject)"
            " OR matches_text(body) ORDER BY stamp DESC,digest LIMIT $limit OFFSET $offset");
        rows.Bind("$all", term.empty()).Bind("$limit", limit).Bind("$offset", offset);
        while (rows.Step()) page.push_back({rows.Text(0), rows.Int64(1), rows.Text(2), rows.Text(3), rows.Text(4)});
    } catch (const SqliteException& e) {
        // The search function stops the statement with SQLITE_INTERRUPT once the token is stopped.
        if (e.Code() == SQLITE_INTERRUPT) throw OperationCanceledException();
        throw;
    }
    return page;
}

std::pair<std::string, bool> LocalArchive::ArchivedPreview(std::string_view id) const {
    static constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    const Bytes digest = DigestOf(id);
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare("SELECT body,substr(raw,1,8) FROM local_mail_v1 WHERE digest=$id");
    row.BindBlob("$id", digest);
    if (!row.Step()) throw InvalidDataException();
    const std::span<const std::uint8_t> head = row.BlobView(1);
    const bool msg = head.size() == kCompoundFile.size() && std::memcmp(head.data(), kCompoundFile.data(), 8) == 0;
    return {row.Text(0), msg};
}

Bytes LocalArchive::ArchivedMessage(std::string_view id) const {
    const Bytes digest = DigestOf(id);
    SqliteConnection connection = Open();
    SqliteStatement row = connection.Prepare("SELECT raw FROM local_mail_v1 WHERE digest=$id");
    row.BindBlob("$id", digest);
    if (!row.Step()) throw InvalidDataException();
    Bytes raw = row.Blob(0);
    const Sha256Digest actual = Sha256(raw);
    if (!std::equal(actual.begin(), actual.end(), digest.begin(), digest.end())) throw InvalidDataException();
    return raw;
}

}  // namespace tarnwick
