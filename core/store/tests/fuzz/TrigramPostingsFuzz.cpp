// libFuzzer target over the trigram lists of a batch of new messages as a profile gives them back. An
// input whose first byte is even is a bucket's blob (after the byte, eight bytes of the trigram asked
// for): Find reads it without throwing or reading past it, and what it answers is ascending, at or
// above the base. An odd first byte makes the rest texts of rows (cut at line ends, malformed bytes as
// the index folds them): the batch built from them is read back, and every trigram of every text names
// its row. Anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/SearchFunctions.h"
#include "store/TrigramPostings.h"
#include "support/FuzzChecks.h"

namespace {

using namespace tarnwick;
using testing::Require;

void ReadBlob(std::string_view input) {
    if (input.size() < 8) return;
    TrigramPostings::Trigram trigram = 0;
    std::memcpy(&trigram, input.data(), 8);
    const std::int64_t base = 1000;
    const auto ids = TrigramPostings::Find(input.substr(8), trigram, base);
    if (!ids) return;
    for (std::size_t k = 0; k < ids->size(); ++k) {
        Require((*ids)[k] >= base, "an id below the batch's base");
        Require(k == 0 || (*ids)[k] > (*ids)[k - 1], "ids not ascending");
    }
}

void RoundTrip(std::string_view input) {
    std::vector<std::string> texts;
    for (std::size_t at = 0; at <= input.size() && texts.size() < 64;) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        std::string folded;
        AppendIndexFolded(input.substr(at, end - at), folded);
        texts.push_back(std::move(folded));
        at = end + 1;
    }
    const std::int64_t base = 7;
    TrigramPostings::Builder builder(base);
    for (std::size_t k = 0; k < texts.size(); ++k) builder.Add(base + static_cast<std::int64_t>(k) * 3, texts[k]);
    const TrigramPostings::Builder::Buckets buckets = builder.Finish();
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // The text's characters, then each three side by side.
        std::vector<std::string_view> characters;
        std::string_view text = texts[k];
        for (std::size_t at = 0; at < text.size();) {
            std::size_t next = at + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            characters.push_back(text.substr(at, next - at));
            at = next;
        }
        for (std::size_t c = 0; c + 3 <= characters.size(); ++c) {
            const std::string_view piece(characters[c].data(),
                                         static_cast<std::size_t>(characters[c + 2].data() + characters[c + 2].size() -
                                                                  characters[c].data()));
            const auto trigrams = TrigramPostings::OfPieces({piece});
            Require(trigrams.has_value(), "a folded text's piece is not three characters");
            const std::uint32_t bucket = TrigramPostings::Bucket((*trigrams)[0], buckets.Bits);
            std::string_view blob;
            for (const auto& [b, bytes] : buckets.Blobs)
                if (b == bucket) blob = bytes;
            const auto ids = TrigramPostings::Find(blob, (*trigrams)[0], base);
            Require(ids.has_value(), "a written bucket does not read back");
            bool found = false;
            for (std::int64_t id : *ids) found = found || id == base + static_cast<std::int64_t>(k) * 3;
            Require(found, "a trigram of a text does not name its row");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0)
        ReadBlob(input);
    else
        RoundTrip(input);
    return 0;
}
