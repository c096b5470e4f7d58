#include "store/TrigramPostings.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/SearchFunctions.h"

namespace tarnwick {
namespace {

std::string Varint(std::uint64_t v) {
    std::string out;
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    return out + static_cast<char>(v);
}

TrigramPostings::Trigram Of(std::string_view piece) { return TrigramPostings::OfPieces({piece}).value().at(0); }

// Random folded texts over ASCII, accented and supplementary characters, built into one batch: every
// trigram of the texts names exactly the rows that hold it, whichever bucket it fell in.
TEST(TrigramPostings, EveryTrigramNamesExactlyTheRowsHoldingIt) {
    std::mt19937 random(7);
    const std::string_view pieces[] = {"a", "b", "É", "\xF0\x90\x90\xA8", "\n", " ", "abc", "ÉTÉ"};
    for (int rows : {1, 40, 3000}) {
        std::map<TrigramPostings::Trigram, std::set<std::int64_t>> expected;
        const std::int64_t base = 500;
        TrigramPostings::Builder builder(base);
        std::int64_t id = base;
        for (int r = 0; r < rows; ++r) {
            std::string text;
            for (int k = random() % 30; k > 0; --k) text += pieces[random() % std::size(pieces)];
            std::vector<std::size_t> starts;
            for (std::size_t at = 0; at < text.size(); ++at)
                if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
            starts.push_back(text.size());
            for (std::size_t c = 0; c + 3 < starts.size(); ++c)
                expected[Of(std::string_view(text).substr(starts[c], starts[c + 3] - starts[c]))].insert(id);
            builder.Add(id, text);
            id += 1 + random() % 200;
        }
        const TrigramPostings::Builder::Buckets buckets = builder.Finish();
        std::map<std::uint32_t, std::string> blobs(buckets.Blobs.begin(), buckets.Blobs.end());
        EXPECT_EQ(blobs.size(), buckets.Blobs.size());
        for (const auto& [trigram, ids] : expected) {
            const auto found = TrigramPostings::Find(blobs[TrigramPostings::Bucket(trigram, buckets.Bits)], trigram, base);
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(std::set<std::int64_t>(found->begin(), found->end()), ids) << rows;
            EXPECT_TRUE(std::is_sorted(found->begin(), found->end()));
        }
        // A trigram no text holds names no row.
        const TrigramPostings::Trigram absent = Of("ZZZ");
        EXPECT_EQ(TrigramPostings::Find(blobs[TrigramPostings::Bucket(absent, buckets.Bits)], absent, base),
                  std::vector<std::int64_t>());
    }
}

TEST(TrigramPostings, ADamagedBlobGivesNothingAndAnIntactOneItsIds) {
    const TrigramPostings::Trigram abc = Of("ABC"), abd = Of("ABD");
    const std::string two = Varint(2) + Varint(2) + Varint(0) + Varint(3);  // count 2, 2 bytes: base, base+3
    struct Case {
        const char* what;
        std::string blob;
        std::optional<std::vector<std::int64_t>> ids;
    } cases[] = {
        {"intact", Varint(abc) + two, std::vector<std::int64_t>{10, 13}},
        {"the second entry", Varint(Of("AAA")) + Varint(1) + Varint(1) + Varint(0) + Varint(abc - Of("AAA")) + two,
         std::vector<std::int64_t>{10, 13}},
        {"past the trigram", Varint(abd) + two, std::vector<std::int64_t>{}},
        {"empty", "", std::vector<std::int64_t>{}},
        {"a varint cut short", Varint(abc).substr(0, 2), std::nullopt},
        {"a varint over 64 bits", std::string(10, '\xFF') + '\x01', std::nullopt},
        {"ids past the end", Varint(abc) + Varint(2) + Varint(9) + Varint(0), std::nullopt},
        {"more ids than bytes", Varint(abc) + Varint(3) + Varint(2) + Varint(0) + Varint(1), std::nullopt},
        {"no ids", Varint(abc) + Varint(0) + Varint(0), std::nullopt},
        {"an id twice", Varint(abc) + Varint(2) + Varint(2) + Varint(0) + Varint(0), std::nullopt},
        {"ids left over", Varint(abc) + Varint(1) + Varint(2) + Varint(0) + Varint(1), std::nullopt},
        {"a trigram twice", Varint(Of("AAA")) + Varint(1) + Varint(1) + Varint(0) + Varint(0) + two, std::nullopt},
        {"an id beyond 64 bits", Varint(abc) + Varint(2) + Varint(10) + Varint(0) + Varint(~0ull >> 1), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(TrigramPostings::Find(c.blob, abc, 10), c.ids) << c.what;
    // A search's piece that is not three whole characters is never looked up.
    for (std::string_view piece : {"AB", "ABCD", "AB\xC3", "\xFF\xFF\xFF"})
        EXPECT_FALSE(TrigramPostings::OfPieces({piece})) << piece;
}

}  // namespace
}  // namespace tarnwick
