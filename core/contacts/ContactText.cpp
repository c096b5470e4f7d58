/*
 * Text helpers over UTF-8, ranging from byte-level trimming and splitting to language-aware
 * ordering and search through ICU. NextScalar is the common decoder: the case mappings, trimming
 * and white space functions step through text with it, so malformed bytes are treated alike in
 * them. Three kinds of folding exist side by side: FoldCase maps one code point to one, FullFold
 * may lengthen the text, and SearchKey also drops accents. Keys made by different ones must not be
 * compared with each other. CultureSearch uses a collator and falls back to SearchKey when none
 * can be had.
 */
#include "contacts/ContactText.h"
#include "text/LineEnds.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>

namespace tarnwick {
namespace {

// Applies a code point mapping over UTF-8; malformed bytes become U+FFFD.
template <class Map>
std::string MapCodePoints(std::string_view text, Map map) {
    std::string out;
    out.reserve(text.size());
    char32_t c;
    for (std::size_t i = 0, step; i < text.size(); i += step) {
        // ICU's simple mappings keep ASCII within ASCII: no decoding or encoding for it.
        if (const auto byte = static_cast<unsigned char>(text[i]); byte < 0x80) {
            step = 1;
            out.push_back(static_cast<char>(map(byte)));
            continue;
        }
        step = ContactText::NextScalar(text, i, c);
        const UChar32 mapped = map(static_cast<UChar32>(c));
        // U8_APPEND_UNSAFE checks no bounds; four bytes hold any code point, and the mapping must
        // return a valid one.
        char buffer[4];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, mapped);
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

icu::UnicodeString FromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Walks the code points of text: f(code point, byte offset, byte length).
template <class F>
void ForEachCodePoint(std::string_view text, F f) {
    char32_t c;
    for (std::size_t i = 0, n; i < text.size(); i += n) {
        n = ContactText::NextScalar(text, i, c);
        f(c, i, n);
    }
}

}  // namespace

// Needs at < text.size(). The step is at least one byte even on malformed input, so loops that add
// it come to an end; such input reads as U+FFFD.
std::size_t ContactText::NextScalar(std::string_view text, std::size_t at, char32_t& scalar) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto i = static_cast<std::int32_t>(at);
    UChar32 c;
    U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
    scalar = c < 0 ? char32_t(0xFFFD) : char32_t(c);
    return std::size_t(i) - at;
}

std::string ContactText::UpperInvariant(std::string_view text) {
    return MapCodePoints(text, [](UChar32 c) { return u_toupper(c); });
}

std::string ContactText::LowerInvariant(std::string_view text) {
    return MapCodePoints(text, [](UChar32 c) { return u_tolower(c); });
}

// Simple folding, independent of the language: "É" becomes "é", but "ß" stays one letter, so
// "Straße" and "STRASSE" remain different here. FullFold makes them equal.
std::string ContactText::FoldCase(std::string_view text) {
    return MapCodePoints(text, [](UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); });
}

bool ContactText::EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a == b || FoldCase(a) == FoldCase(b);
}

bool ContactText::StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    // Folding can change byte lengths, so the prefix is compared after folding both.
    if (text.starts_with(prefix)) return true;
    // The Kelvin sign, for example, takes three bytes and folds to the one-byte "k".
    return FoldCase(text).starts_with(FoldCase(prefix));
}

bool ContactText::ContainsIgnoreCase(std::string_view text, std::string_view part) {
    return FoldCase(text).find(FoldCase(part)) != std::string::npos;
}

// Follows the Unicode White_Space property: the no-break space U+00A0 counts, the zero width space
// U+200B does not.
bool ContactText::IsWhiteSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Both ends are read inwards and stop at the first other character: a photo value of 1.5 MB is
// trimmed without decoding what lies between.
std::string_view ContactText::TrimStart(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        // ASCII needs no decoding: its white space is TAB to CR and the space.
        if (const auto byte = static_cast<unsigned char>(text[at]); byte < 0x80) {
            if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
            ++at;
            continue;
        }
        char32_t c;
        const std::size_t n = NextScalar(text, at, c);
        if (!IsWhiteSpace(c)) break;
        at += n;
    }
    return text.substr(at);
}

std::string_view ContactText::Trim(std::string_view text) {
    std::string_view rest = TrimStart(text);
    while (!rest.empty()) {
        if (const auto byte = static_cast<unsigned char>(rest.back()); byte < 0x80) {
            if (byte != ' ' && (byte < '\t' || byte > '\r')) break;
            rest.remove_suffix(1);
            continue;
        }
        // The last scalar starts at the last byte that is no continuation byte; decoded forwards from
        // there it must end with the text, or the tail is malformed (U+FFFD, which is no white space).
        std::size_t last = rest.size() - 1;
        while (last > 0 && rest.size() - last < 4 && (static_cast<unsigned char>(rest[last]) & 0xC0) == 0x80) --last;
        // For "a" and a no-break space (61 C2 A0), last moves from 2 back to 1, two bytes are
        // decoded, 1 + 2 equals the size 3, and both bytes go. The step back is limited to three
        // bytes, the most a UTF-8 scalar has after its first.
        char32_t c;
        if (last + NextScalar(rest, last, c) != rest.size() || !IsWhiteSpace(c)) break;
        rest.remove_suffix(rest.size() - last);
    }
    return rest;
}

std::string ContactText::CollapseWhiteSpace(std::string_view text) {
    std::string out;
    bool pending = false;
    // Trimming first means no gap can stand at either end, so each pending gap lies between two
    // characters: " a \t b " gives "a b". Other characters are copied as their original bytes,
    // malformed ones included.
    const std::string_view trimmed = Trim(text);
    ForEachCodePoint(trimmed, [&](char32_t c, std::size_t at, std::size_t n) {
        if (IsWhiteSpace(c)) { pending = true; return; }
        if (pending) out += ' ';
        pending = false;
        out.append(trimmed.substr(at, n));
    });
    return out;
}

std::string ContactText::RemoveWhiteSpace(std::string_view text) {
    std::string out;
    ForEachCodePoint(text, [&](char32_t c, std::size_t at, std::size_t n) {
        if (!IsWhiteSpace(c)) out.append(text.substr(at, n));
    });
    return out;
}

std::string ContactText::NormalizeLineEnds(std::string_view text) { return NormaliseLineEnds(text); }

// Expects bare line feeds: text that already has CR LF would end up with CR CR LF, so
// NormalizeLineEnds belongs before it.
std::string ContactText::ToCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The parts are views into text, which has to outlive them. Empty parts are kept: "a,,b" split on
// ',' gives three, and an empty text gives one empty part.
std::vector<std::string_view> ContactText::SplitOn(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Decomposes first, so that an accent becomes a mark of its own and can be dropped: "É" turns into
// "E" plus U+0301, then "E", then "e". If normalisation is unavailable, only case is folded and
// accents stay.
std::string ContactText::SearchKey(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return FoldCase(text);
    icu::UnicodeString decomposed = nfd->normalize(FromUtf8(text), status);
    if (U_FAILURE(status)) return FoldCase(text);
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        // A code point beyond U+FFFF takes two UTF-16 units, so the step is not fixed at one.
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    return ToUtf8(bare);
}

namespace {

// Collators are costly to open and not meant to be shared between threads: one per thread, language and
// strength.
icu::Collator* CollatorFor(std::string_view language, icu::Collator::ECollationStrength strength) {
    thread_local std::map<std::pair<std::string, int>, std::unique_ptr<icu::Collator>> collators;
    const std::pair<std::string, int> key{std::string(language), static_cast<int>(strength)};
    auto found = collators.find(key);
    if (found == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(key.first.c_str()), status));
        if (U_FAILURE(status)) collator.reset();
        else collator->setStrength(strength);
        // A failed opening is stored as null as well, so it is not tried again on each call. The
        // map keeps ownership; callers may use the pointer on this thread but must not delete it.
        found = collators.emplace(key, std::move(collator)).first;
    }
    return found->second.get();
}

}  // namespace

// Secondary strength ignores case but still tells accents apart; tertiary also separates "a" from
// "A". Without a collator, or when the comparison fails, plain byte order decides.
int ContactText::Compare(std::string_view a, std::string_view b, std::string_view language, bool caseMatters) {
    icu::Collator* collator = CollatorFor(language, caseMatters ? icu::Collator::TERTIARY : icu::Collator::SECONDARY);
    if (collator == nullptr) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<std::int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<std::int32_t>(b.size())), status);
    if (U_FAILURE(status)) return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    return result == UCOL_LESS ? -1 : result == UCOL_EQUAL ? 0 : 1;
}

// Keys compared byte by byte give the order of Compare with caseMatters false, provided both were
// made for the same language. Without a collator the text itself is the key, in line with
// Compare's byte order.
std::string ContactText::SortKey(std::string_view text, std::string_view language) {
    icu::Collator* collator = CollatorFor(language, icu::Collator::SECONDARY);
    if (collator == nullptr) return std::string(text);
    const icu::UnicodeString wide = FromUtf8(text);
    std::string key(64, '\0');
    for (;;) {
        const std::int32_t n =
            collator->getSortKey(wide, reinterpret_cast<std::uint8_t*>(key.data()), static_cast<std::int32_t>(key.size()));
        // getSortKey returns the length it needs, zero byte included, even when the buffer is too
        // short. With a need of 90, the first pass grows the buffer from 64 to 90 and the second
        // returns a key of 89 bytes.
        if (n <= static_cast<std::int32_t>(key.size())) {
            key.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);  // without the closing zero byte
            return key;
        }
        key.resize(static_cast<std::size_t>(n));
    }
}

std::string ContactText::FullFold(std::string_view text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // ASCII text skips the conversion to UTF-16 and back; full folding changes nothing but A to Z
    // there, so both ways agree.
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    icu::UnicodeString wide = FromUtf8(text);
    wide.foldCase(U_FOLD_CASE_DEFAULT);
    return ToUtf8(wide);
}

struct CultureSearch::State {
    // Null means that First works with the folded fallback instead.
    std::unique_ptr<icu::StringSearch> search;
};

CultureSearch::CultureSearch(std::string_view query, std::string_view language)
    : state_(std::make_unique<State>()), query_(query), fallback_(ContactText::SearchKey(query)) {
    if (query.empty()) return;
    // Primary strength compares base letters only, so "e" also finds "É". The search uses this
    // thread's collator without owning it, so the object must be used on the thread that built it
    // and not outlive that thread.
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(CollatorFor(language, icu::Collator::PRIMARY));
    if (rules == nullptr) return;
    UErrorCode status = U_ZERO_ERROR;
    // The search needs a text to start on; every real one is set before it is asked.
    auto search = std::make_unique<icu::StringSearch>(FromUtf8(query), icu::UnicodeString(u" "), rules, nullptr, status);
    if (U_SUCCESS(status)) state_->search = std::move(search);
}

CultureSearch::~CultureSearch() = default;

// The result is meant for tests against 0 only: with ICU it counts UTF-16 units of the text, in
// the fallback bytes of its folded key. A failure reads as not found, -1.
int CultureSearch::First(std::string_view text) {
    if (!state_->search) {
        const std::size_t at = ContactText::SearchKey(text).find(fallback_);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString units = FromUtf8(text);
    state_->search->setText(units, status);
    if (U_FAILURE(status)) return -1;
    const std::int32_t at = state_->search->first(status);
    return U_FAILURE(status) || at == USEARCH_DONE ? -1 : at;
}

bool CultureSearch::Contains(std::string_view text) {
    if (query_.empty()) return true;
    return !text.empty() && First(text) >= 0;
}

bool CultureSearch::StartsWith(std::string_view text) {
    if (query_.empty()) return true;
    // The search reports the leftmost match, so a text that begins with the query gives 0, and a
    // later occurrence alone gives a higher number.
    return !text.empty() && First(text) == 0;
}

}  // namespace tarnwick
