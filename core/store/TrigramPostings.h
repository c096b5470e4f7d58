#pragma once
// The trigram lists of one batch of new messages, built in memory by the merge that adds them and kept
// until the text index's background pass has taken the batch's rows: the merge writes them at its own
// speed (FTS5's writing costs several times the merge), so rows fresh from a large synchronisation are
// narrowed by their trigrams instead of being candidates of every search.
//
// A trigram is three characters (code points) of the folded text, as one number. A batch's trigrams
// are spread over 2^bits buckets by a hash of the number; each bucket is one blob of entries in
// ascending trigram order:
//   varint trigram − previous trigram of the bucket (the first: the trigram itself)
//   varint count of ids, varint byte length of the ids, then the ids: the first − the batch's base id,
//   each next − the previous (at least 1)
// A blob is read back from the profile, which may be damaged: Find never reads past it and answers
// nothing for a blob that breaks those rules, and the caller then takes every row of the batch.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

class TrigramPostings {
public:
    using Trigram = std::uint64_t;

    // The trigram of three code points.
    static Trigram Of(std::uint32_t a, std::uint32_t b, std::uint32_t c) noexcept {
        return (static_cast<Trigram>(a) << 42) | (static_cast<Trigram>(b) << 21) | c;
    }
    // The trigrams of a folded search text, given as its three-character pieces; nothing for a piece
    // that is not three whole characters.
    static std::optional<std::vector<Trigram>> OfPieces(const std::vector<std::string_view>& pieces);
    // The bucket of a trigram among 2^bits.
    static std::uint32_t Bucket(Trigram trigram, int bits) noexcept;
    // The ids a bucket's blob lists for the trigram, ascending (none when it lists no such trigram);
    // nothing when the blob is malformed.
    static std::optional<std::vector<std::int64_t>> Find(std::string_view blob, Trigram trigram, std::int64_t base);

    // Gathers the rows of a batch, ascending ids, then gives its buckets. One builder per thread: its
    // table of the ASCII trigrams is large and kept from batch to batch.
    class Builder {
    public:
        explicit Builder(std::int64_t base);
        // The row's folded texts (valid UTF-8); ids must grow from call to call.
        void Add(std::int64_t id, std::string_view text);
        struct Buckets {
            int Bits = 0;
            std::vector<std::pair<std::uint32_t, std::string>> Blobs;  // bucket and blob, ascending buckets
        };
        Buckets Finish();
        ~Builder();
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;

    private:
        std::uint32_t SlotOf(Trigram trigram, std::uint32_t ascii);

        std::int64_t base_;
        std::vector<std::int64_t> ids_;
        std::vector<Trigram> trigrams_;  // per slot
        std::vector<std::uint32_t> lastRow_;  // per slot: the last row (+1) that held it
        struct Place {
            std::uint32_t slot, row;
        };
        // (slot, row), once per row; grown without being cleared, as each row writes a place per byte.
        std::unique_ptr<Place[]> places_;
        std::size_t placed_ = 0, room_ = 0;
        std::vector<std::pair<Trigram, std::uint32_t>> others_;  // open-addressed: non-ASCII trigram → slot + 1
        std::vector<std::uint32_t>& ascii_;  // ASCII trigram → slot + 1, cleared again when the builder goes
    };
};

}  // namespace tarnwick
