#include "replication/CalendarNames.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/Errors.h"
#include "cloud/VaultJson.h"
#include "store/RecordKeys.h"
#include "text/Case.h"

namespace tarnwick {

namespace {

bool IsCalendar(const std::string& key) {
    const TextList parts = RecordKeys::Parts(key);
    return !parts.empty() && parts.front() == "calendar";
}

std::optional<std::string> NameOf(const TextMap& records, const std::string& key) {
    const auto found = records.find(key);
    if (found == records.end()) return std::nullopt;
    const TextList value = VaultJson::Parse<TextList>(found->second);
    if (value.empty()) return std::nullopt;
    return value.front();
}

}  // namespace

std::string CalendarNames::WithSuffix(std::string_view name, std::string_view suffix) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    const icu::UnicodeString tail =
        icu::UnicodeString::fromUTF8(icu::StringPiece(suffix.data(), static_cast<int32_t>(suffix.size())));
    const int32_t room = std::max<int32_t>(0, static_cast<int32_t>(kLongest) - tail.length());
    if (text.length() > room) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !characters) throw InvalidOperationException();
        characters->setText(text);
        // Walked from the start: preceding() first moves an offset inside a surrogate pair to the
        // pair's start and then steps back one character more.
        int32_t cut = 0;
        for (int32_t at = characters->first(); at != icu::BreakIterator::DONE && at <= room; at = characters->next())
            cut = at;
        text.truncate(cut);
    }
    int32_t end = text.length();
    while (end > 0) {
        const UChar32 last = text.char32At(end - 1);
        if (!u_isUWhiteSpace(last)) break;
        end -= U16_LENGTH(last);
    }
    text.truncate(end);
    text += tail;
    std::string out;
    text.toUTF8String(out);
    return out;
}

void CalendarNames::SeparateCalendarNames(TextMap& merged, const TextMap& local, const TextMap& remote,
                                          const ConflictMap& conflicts) {
    std::set<std::string> used;  // names upper-cased: they compare without regard to case
    for (const ConflictRef& conflict : conflicts) {
        if (!IsCalendar(conflict->Key)) continue;
        for (const TextMap* side : {&local, &remote})
            if (const auto name = NameOf(*side, conflict->Key)) used.insert(UpperInvariant(*name));
    }

    struct Entry {
        bool KnownToVault;
        const std::string* Key;
        TextList Value;
    };
    std::vector<Entry> entries;
    for (const auto& [key, value] : merged) {
        if (conflicts.Contains(key) || !IsCalendar(key)) continue;
        TextList parsed = VaultJson::Parse<TextList>(value);
        if (parsed.empty()) continue;
        const auto vaultName = NameOf(remote, key);
        entries.push_back({vaultName && *vaultName == parsed.front(), &key, std::move(parsed)});
    }
    std::ranges::stable_sort(entries, [](const Entry& a, const Entry& b) {
        if (a.KnownToVault != b.KnownToVault) return a.KnownToVault;
        return CompareOrdinal(*a.Key, *b.Key) < 0;
    });

    for (Entry& entry : entries) {
        std::string& name = entry.Value.front();
        if (used.insert(UpperInvariant(name)).second) continue;
        for (std::size_t n = 2;; ++n) {
            std::string renamed = WithSuffix(name, " (" + std::to_string(n) + ")");
            if (!used.insert(UpperInvariant(renamed)).second) continue;
            name = std::move(renamed);
            break;
        }
        merged.insert_or_assign(*entry.Key, VaultJson::Serialize(entry.Value));
    }
}

}  // namespace tarnwick
