#pragma once
// The translation catalog: every French text of the interface with its six versions (French, English,
// Italian, German, Spanish, Portuguese), read from the embedded resource "Tarnwick.Translations.tsv".
//
// Resource format: UTF-8 (a leading byte-order mark is skipped), one row per line (CR LF or LF), exactly six
// TAB-separated cells in language order, no header, no empty or blank cell; the French cell is the key.
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/Errors.h"

namespace tarnwick {

inline constexpr int kLanguageCount = 6;
using CatalogRow = std::array<std::string, kLanguageCount>;

// The catalog bytes built into the program.
std::string_view EmbeddedCatalog();

// Lookups by string_view without building a key string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

class Catalog {
public:
    // InvalidDataException with the line's first cell as message for a line of the wrong cell count or with
    // a blank cell; ArgumentException naming the key for a duplicate key.
    static Catalog Parse(std::string_view text);
    // The embedded catalog, loaded once per process on first use; a malformed resource fails every call.
    static const Catalog& Shipped();

    // The row of a French text, or null.
    const CatalogRow* Find(std::string_view french) const;
    // The cell of one language; KeyNotFoundException when the catalog lacks the row.
    const std::string& Cell(std::string_view french, int language) const;
    // Every cell of every row (all languages) that holds no "{": the texts the diagnostic log may write.
    const std::unordered_set<std::string, TextHash, std::equal_to<>>& FixedLabels() const { return fixed_; }
    std::size_t size() const { return rows_.size(); }
    const std::unordered_map<std::string, CatalogRow, TextHash, std::equal_to<>>& Rows() const { return rows_; }

private:
    std::unordered_map<std::string, CatalogRow, TextHash, std::equal_to<>> rows_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> fixed_;
};

}  // namespace tarnwick
