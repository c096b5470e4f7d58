#include "store/LocalArchive.h"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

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

// One text of a row against the search; the probe and the stop token come first, as for every text.
bool Matches(Search& search, std::string_view text) {
    if (LocalArchive::SearchProbeForTests) LocalArchive::SearchProbeForTests();
    if (search.stop.stop_requested()) throw OperationCanceledException();
    Fold(text, search.scratch);
    return ::memmem(search.scratch.data(), search.scratch.size(), search.term.data(), search.term.size()) != nullptr;
}

// A row read for a search: its listing fields and the texts the search looks in.
struct ScannedRow {
    ArchivedMail Mail;
    std::string Body;
};

// Reads rows in listing order for a search, several blocks at once on connections of their own: the
// scan's cost is the pages' decryption, which parallel readers share out, while the texts are matched
// in order on the caller's thread, so the page, the calls of the search and where a stop lands are
// those of a single reader. At most kAhead blocks wait to be matched.
class ParallelRows {
public:
    // Small enough that the first page of a frequent term reads little more than one reader would.
    static constexpr std::size_t kBlock = 16;

    ParallelRows(std::function<SqliteConnection()> open, std::vector<std::int64_t> order, std::stop_token stop)
        : order_(std::move(order)), blocks_((order_.size() + kBlock - 1) / kBlock), stop_(std::move(stop)) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t readers = std::min<std::size_t>({4, cores, blocks_.size()});
        for (std::size_t i = 0; i < readers; ++i) readers_.emplace_back([this, open] { Read(open); });
    }
    ParallelRows(const ParallelRows&) = delete;
    ParallelRows& operator=(const ParallelRows&) = delete;
    ~ParallelRows() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        readers_.clear();  // joins
    }

    std::size_t Blocks() const noexcept { return blocks_.size(); }

    // The rows of block b, once read; rethrows a reader's failure.
    std::vector<ScannedRow> Take(std::size_t b) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return blocks_[b].ready || failure_; });
        if (failure_) std::rethrow_exception(failure_);
        taken_ = b + 1;
        changed_.notify_all();
        return std::move(blocks_[b].rows);
    }

private:
    struct Block {
        bool ready = false;
        std::vector<ScannedRow> rows;
    };
    static constexpr std::size_t kAhead = 32;

    void Read(const std::function<SqliteConnection()>& open) {
        try {
            SqliteConnection connection = open();
            SqliteStatement row = connection.Prepare(
                "SELECT hex(digest),stamp,sender,recipients,subject,body FROM local_mail_v1 WHERE rowid=$r");
            for (;;) {
                std::size_t b;
                {
                    std::unique_lock lock(mutex_);
                    changed_.wait(lock, [&] { return done_ || next_ < std::min(blocks_.size(), taken_ + kAhead); });
                    if (done_ || next_ >= blocks_.size()) return;
                    b = next_++;
                }
                std::vector<ScannedRow> rows;
                const std::size_t end = std::min(order_.size(), (b + 1) * kBlock);
                for (std::size_t i = b * kBlock; i < end; ++i) {
                    if (stop_.stop_requested()) throw OperationCanceledException();
                    row.Reset();
                    row.Bind("$r", order_[i]);
                    // A row is only ever added, so one listed is still there.
                    if (!row.Step()) continue;
                    rows.push_back({{row.Text(0), row.Int64(1), row.Text(2), row.Text(3), row.Text(4)}, row.Text(5)});
                }
                {
                    std::lock_guard lock(mutex_);
                    blocks_[b].rows = std::move(rows);
                    blocks_[b].ready = true;
                }
                changed_.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            changed_.notify_all();
        }
    }

    const std::vector<std::int64_t> order_;
    std::vector<Block> blocks_;
    std::stop_token stop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0, taken_ = 0;
    bool done_ = false;
    std::exception_ptr failure_;
    std::vector<std::jthread> readers_;  // last: joined before the rest goes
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
    std::vector<ArchivedMail> page;
    if (term.empty()) {
        SqliteConnection connection = Open();
        SqliteStatement rows = connection.Prepare(
            "SELECT hex(digest),stamp,sender,recipients,subject FROM local_mail_v1"
            " ORDER BY stamp DESC,digest LIMIT $limit OFFSET $offset");
        rows.Bind("$limit", limit).Bind("$offset", offset);
        while (rows.Step()) page.push_back({rows.Text(0), rows.Int64(1), rows.Text(2), rows.Text(3), rows.Text(4)});
        return page;
    }
    Search search{{}, stop, {}};
    Fold(term, search.term);
    // The listing order comes from its index alone; the rows are read behind it.
    std::vector<std::int64_t> order;
    {
        SqliteConnection connection = Open();
        SqliteStatement rows = connection.Prepare("SELECT rowid FROM local_mail_v1 ORDER BY stamp DESC,digest");
        while (rows.Step()) order.push_back(rows.Int64(0));
    }
    ParallelRows rows([this] { return Open(); }, std::move(order), stop);
    std::int64_t skipped = 0;
    for (std::size_t b = 0; b < rows.Blocks(); ++b)
        for (ScannedRow& row : rows.Take(b)) {
            const ArchivedMail& mail = row.Mail;
            if (!(Matches(search, mail.Sender) || Matches(search, mail.Recipients) || Matches(search, mail.Subject) ||
                  Matches(search, row.Body)))
                continue;
            if (skipped < offset) {
                ++skipped;
                continue;
            }
            page.push_back(std::move(row.Mail));
            if (static_cast<std::int64_t>(page.size()) == limit) return page;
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
