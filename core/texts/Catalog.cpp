#include "texts/Catalog.h"

#include <exception>

namespace tarnwick {
namespace {

bool Blank(std::string_view cell) {
    return cell.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

struct Loaded {
    Catalog catalog;
    std::exception_ptr failure;
};

Loaded Load() {
    Loaded loaded;
    try {
        loaded.catalog = Catalog::Parse(EmbeddedCatalog());
    } catch (...) {
        loaded.failure = std::current_exception();
    }
    return loaded;
}

}  // namespace

Catalog Catalog::Parse(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Catalog catalog;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);

        CatalogRow row;
        std::size_t cells = 0;
        bool blank = false;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            const auto cell = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            if (cells < row.size()) row[cells] = std::string(cell);
            blank = blank || Blank(cell);
            ++cells;
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        const std::string key(line.substr(0, line.find('\t')));
        if (cells != row.size() || blank) throw InvalidDataException(key);
        for (const auto& cell : row)
            if (cell.find('{') == std::string::npos) catalog.fixed_.insert(cell);
        if (!catalog.rows_.emplace(key, std::move(row)).second)
            throw ArgumentException("Une entrée avec la même clé existe déjà : " + key);
    }
    return catalog;
}

const Catalog& Catalog::Shipped() {
    static const Loaded loaded = Load();
    if (loaded.failure) std::rethrow_exception(loaded.failure);
    return loaded.catalog;
}

const CatalogRow* Catalog::Find(std::string_view french) const {
    const auto found = rows_.find(french);
    return found == rows_.end() ? nullptr : &found->second;
}

const std::string& Catalog::Cell(std::string_view french, int language) const {
    const auto* row = Find(french);
    if (row == nullptr || language < 0 || language >= kLanguageCount) throw KeyNotFoundException(std::string(french));
    return (*row)[static_cast<std::size_t>(language)];
}

}  // namespace tarnwick
