// The trigram lists of a batch of new messages: built in one pass over the rows' texts, read back one
// bucket at a time.
#include "store/TrigramPostings.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace tarnwick {
namespace {

// Three ASCII characters index this table directly: mail is mostly ASCII, and a hash per place cost
// more than the rest of the batch's indexing.
constexpr std::uint32_t kAsciiTrigrams = 1u << 21;
// About this many ids share a bucket (a byte or two each): a search reads one bucket per trigram and
// batch, and buckets of 16 trigrams each were 35 KB in batches of 5,000 rows.
constexpr std::size_t kPerBucket = 2048;
constexpr int kMostBits = 16;

std::vector<std::uint32_t>& AsciiTable() {
    thread_local std::vector<std::uint32_t> table(kAsciiTrigrams);
    return table;
}

std::uint32_t AsciiIndex(TrigramPostings::Trigram t) noexcept {
    return static_cast<std::uint32_t>(((t >> 42) << 14) | (((t >> 21) & 0x7F) << 7) | (t & 0x7F));
}

bool IsAscii(TrigramPostings::Trigram t) noexcept {
    return (t >> 42) < 0x80 && ((t >> 21) & 0x1FFFFF) < 0x80 && (t & 0x1FFFFF) < 0x80;
}

void PutVarint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Reads a varint of at most ten bytes within [at, end).
bool GetVarint(std::string_view blob, std::size_t& at, std::size_t end, std::uint64_t& v) {
    v = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const auto byte = static_cast<std::uint8_t>(blob[at++]);
        if (shift == 63 && byte > 1) return false;
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (byte < 0x80) return true;
    }
    return false;
}

std::uint64_t Mixed(TrigramPostings::Trigram t) noexcept { return t * 0x9E3779B97F4A7C15ull; }

}  // namespace

std::optional<std::vector<TrigramPostings::Trigram>> TrigramPostings::OfPieces(const std::vector<std::string_view>& pieces) {
    std::vector<Trigram> trigrams;
    for (std::string_view piece : pieces) {
        const auto* s = reinterpret_cast<const std::uint8_t*>(piece.data());
        const auto n = static_cast<int32_t>(piece.size());
        std::uint32_t c[3];
        int32_t i = 0;
        for (std::uint32_t& each : c) {
            if (i >= n) return std::nullopt;
            UChar32 u = 0;
            U8_NEXT(s, i, n, u);
            if (u < 0) return std::nullopt;
            each = static_cast<std::uint32_t>(u);
        }
        if (i != n) return std::nullopt;
        trigrams.push_back(Of(c[0], c[1], c[2]));
    }
    return trigrams;
}

std::uint32_t TrigramPostings::Bucket(Trigram trigram, int bits) noexcept {
    return bits <= 0 ? 0 : static_cast<std::uint32_t>(Mixed(trigram) >> (64 - bits));
}

std::optional<std::vector<std::int64_t>> TrigramPostings::Find(std::string_view blob, Trigram trigram, std::int64_t base) {
    std::size_t at = 0;
    Trigram code = 0;
    for (bool first = true; at < blob.size(); first = false) {
        std::uint64_t delta = 0, count = 0, bytes = 0;
        if (!GetVarint(blob, at, blob.size(), delta) || (!first && delta == 0) ||
            delta > std::numeric_limits<Trigram>::max() - code)
            return std::nullopt;
        code += delta;
        if (!GetVarint(blob, at, blob.size(), count) || !GetVarint(blob, at, blob.size(), bytes) ||
            bytes > blob.size() - at || count == 0 || count > bytes)
            return std::nullopt;
        if (code < trigram) {
            at += bytes;
            continue;
        }
        if (code > trigram) return std::vector<std::int64_t>();
        const std::size_t end = at + bytes;
        std::vector<std::int64_t> ids;
        ids.reserve(count);
        if (base < 0) return std::nullopt;
        auto id = static_cast<std::uint64_t>(base);
        for (std::uint64_t k = 0; k < count; ++k) {
            std::uint64_t step = 0;
            if (!GetVarint(blob, at, end, step) || (k > 0 && step == 0) ||
                step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - id)
                return std::nullopt;
            id += step;
            ids.push_back(static_cast<std::int64_t>(id));
        }
        if (at != end) return std::nullopt;
        return ids;
    }
    return std::vector<std::int64_t>();
}

TrigramPostings::Builder::Builder(std::int64_t base) : base_(base), ascii_(AsciiTable()) {}

TrigramPostings::Builder::~Builder() {
    for (Trigram t : trigrams_)
        if (IsAscii(t)) ascii_[AsciiIndex(t)] = 0;
}

std::uint32_t TrigramPostings::Builder::SlotOf(Trigram trigram, std::uint32_t ascii) {
    if (ascii < kAsciiTrigrams) {
        std::uint32_t& entry = ascii_[ascii];
        if (entry == 0) {
            trigrams_.push_back(trigram);
            lastRow_.push_back(0);
            entry = static_cast<std::uint32_t>(trigrams_.size());
        }
        return entry - 1;
    }
    // Open addressing at under half full; 0 is never a key (three NULs are ASCII).
    if (others_.empty() || 2 * (trigrams_.size() + 1) > others_.size()) {
        std::vector<std::pair<Trigram, std::uint32_t>> grown(std::max<std::size_t>(1024, others_.size() * 2));
        for (const auto& [key, slot] : others_) {
            if (key == 0) continue;
            std::size_t at = Mixed(key) & (grown.size() - 1);
            while (grown[at].first != 0) at = (at + 1) & (grown.size() - 1);
            grown[at] = {key, slot};
        }
        others_ = std::move(grown);
    }
    std::size_t at = Mixed(trigram) & (others_.size() - 1);
    while (others_[at].first != 0 && others_[at].first != trigram) at = (at + 1) & (others_.size() - 1);
    if (others_[at].first == 0) {
        trigrams_.push_back(trigram);
        lastRow_.push_back(0);
        others_[at] = {trigram, static_cast<std::uint32_t>(trigrams_.size())};
    }
    return others_[at].second - 1;
}

void TrigramPostings::Builder::Add(std::int64_t id, std::string_view text) {
    const auto row = static_cast<std::uint32_t>(ids_.size());
    ids_.push_back(id);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    // Room for a place per byte, written without a branch: a row's first place of a trigram counts, the
    // repeats are written over (a branch per place was mispredicted about one time in six).
    if (room_ - placed_ < text.size()) {
        const std::size_t room = std::max(2 * room_, placed_ + text.size() + 4096);
        std::unique_ptr<Place[]> grown(new Place[room]);
        std::copy(places_.get(), places_.get() + placed_, grown.get());
        places_ = std::move(grown);
        room_ = room;
    }
    Place* const places = places_.get();
    std::size_t placed = placed_;
    std::uint32_t* const ascii = ascii_.data();
    std::uint32_t* last = lastRow_.data();
    const std::uint32_t tag = row + 1;
    auto place = [&](std::uint32_t slot) {
        places[placed] = {slot, row};
        placed += last[slot] != tag;
        last[slot] = tag;
    };
    // The last two characters, the ASCII ones of them as a rolling key, and how many of the last
    // three were ASCII in a row.
    std::uint32_t a = 0, b = 0, key = 0;
    int have = 0, run = 0;
    for (int32_t i = 0; i < n;) {
        std::uint32_t c = s[i];
        if (c < 0x80) {
            ++i;
            key = ((key << 7) | c) & (kAsciiTrigrams - 1);
            if (++run >= 3) {
                std::uint32_t entry = ascii[key];
                if (entry == 0) [[unlikely]] {
                    entry = SlotOf(Of(a, b, c), key) + 1;
                    last = lastRow_.data();
                }
                place(entry - 1);
                a = b;
                b = c;
                continue;
            }
        } else {
            UChar32 u = 0;
            U8_NEXT(s, i, n, u);
            c = u < 0 ? 0xFFFD : static_cast<std::uint32_t>(u);
            run = 0;
        }
        if (have == 2) {
            const std::uint32_t slot = SlotOf(Of(a, b, c), kAsciiTrigrams);
            last = lastRow_.data();
            place(slot);
        } else {
            ++have;
        }
        a = b;
        b = c;
    }
    placed_ = placed;
}

TrigramPostings::Builder::Buckets TrigramPostings::Builder::Finish() {
    Buckets out;
    const std::size_t slots = trigrams_.size();
    while (out.Bits < kMostBits && (std::size_t{1} << out.Bits) * kPerBucket < placed_) ++out.Bits;
    // The rows of each slot, in row order (the places came row by row).
    std::vector<std::uint32_t> start(slots + 1, 0);
    const Place* const places = places_.get();
    for (std::size_t k = 0; k < placed_; ++k) ++start[places[k].slot + 1];
    for (std::size_t k = 0; k < slots; ++k) start[k + 1] += start[k];
    std::vector<std::uint32_t> rows(placed_);
    {
        std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
        for (std::size_t k = 0; k < placed_; ++k) rows[next[places[k].slot]++] = places[k].row;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> order;  // (bucket, trigram order), slot
    order.reserve(slots);
    for (std::uint32_t k = 0; k < slots; ++k) order.emplace_back(Bucket(trigrams_[k], out.Bits), k);
    std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
        return x.first != y.first ? x.first < y.first : trigrams_[x.second] < trigrams_[y.second];
    });
    std::string ids;
    Trigram previous = 0;
    for (const auto& [bucket, slot] : order) {
        if (out.Blobs.empty() || out.Blobs.back().first != bucket) {
            out.Blobs.emplace_back(static_cast<std::uint32_t>(bucket), std::string());
            previous = 0;
        }
        std::string& blob = out.Blobs.back().second;
        ids.clear();
        std::int64_t last = base_;
        for (std::uint32_t k = start[slot]; k < start[slot + 1]; ++k) {
            const std::int64_t id = ids_[rows[k]];
            PutVarint(ids, static_cast<std::uint64_t>(id - last));
            last = id;
        }
        PutVarint(blob, trigrams_[slot] - previous);
        previous = trigrams_[slot];
        PutVarint(blob, start[slot + 1] - start[slot]);
        PutVarint(blob, ids.size());
        blob += ids;
    }
    return out;
}

}  // namespace tarnwick
