#include "texts/CompositeFormat.h"

#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <optional>

#include "base/Errors.h"
#include "text/Utf16.h"
#include "texts/Catalog.h"

namespace tarnwick {
namespace {

constexpr std::array<const char*, kLanguageCount> kCultures{"fr_CH", "en_GB", "it_CH", "de_CH", "es_ES", "pt_PT"};

icu::Locale Locale(int language) { return icu::Locale(CultureOf(language)); }

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The precision digits after a format letter ("N2" -> 2), or fallback when none.
int Precision(std::string_view format, int fallback) {
    if (format.size() < 2) return fallback;
    int value = 0;
    for (char c : format.substr(1)) {
        if (c < '0' || c > '9' || value > 99) throw FormatException("Format de nombre invalide.");
        value = value * 10 + (c - '0');
    }
    return value;
}

// `integer` is set for integral arguments, which are formatted exactly (a double would round past 2^53).
std::string Number(double value, std::optional<std::int64_t> integer, std::string_view format, int language) {
    const bool integral = integer.has_value();
    namespace nf = icu::number;
    const char letter = format.empty() ? 'G' : static_cast<char>(format[0] & ~0x20);
    nf::LocalizedNumberFormatter formatter =
        nf::NumberFormatter::withLocale(Locale(language)).roundingMode(UNUM_ROUND_HALFUP);
    switch (letter) {
        case 'N':
            formatter = formatter.precision(nf::Precision::fixedFraction(Precision(format, 2)))
                            .grouping(UNUM_GROUPING_ON_ALIGNED);
            break;
        case 'F':
            formatter = formatter.precision(nf::Precision::fixedFraction(Precision(format, 2)))
                            .grouping(UNUM_GROUPING_OFF);
            break;
        case 'P':
            formatter = formatter.unit(icu::NoUnit::percent())
                            .scale(nf::Scale::powerOfTen(2))
                            .precision(nf::Precision::fixedFraction(Precision(format, 2)))
                            .grouping(UNUM_GROUPING_ON_ALIGNED);
            break;
        case 'D':
            if (!integral) throw FormatException("Format de nombre invalide.");
            formatter = formatter.integerWidth(nf::IntegerWidth::zeroFillTo(Precision(format, 1)))
                            .grouping(UNUM_GROUPING_OFF);
            break;
        case 'X': {
            if (!integral) throw FormatException("Format de nombre invalide.");
            auto text = fmt::format("{:0{}x}", static_cast<std::uint64_t>(*integer),
                                    Precision(format, 1));
            if (format[0] == 'X')
                for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return text;
        }
        case 'G':
            if (format.size() > 1) {
                formatter = formatter.precision(nf::Precision::maxSignificantDigits(Precision(format, 15)))
                                .grouping(UNUM_GROUPING_OFF);
                break;
            }
            [[fallthrough]];
        default:
            if (!format.empty() && letter != 'G') throw FormatException("Format de nombre invalide.");
            formatter = formatter.grouping(UNUM_GROUPING_OFF);
            break;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto result = integral ? formatter.formatInt(*integer, status) : formatter.formatDouble(value, status);
    auto text = result.toString(status);
    if (U_FAILURE(status)) throw FormatException("Format de nombre invalide.");
    return Utf8(text);
}

// Turns a custom time pattern of the format items ("dddd d MMMM", "HH:mm", 'literal') into an ICU pattern.
icu::UnicodeString TimePattern(std::string_view pattern) {
    std::string out, pending;
    // Literal text is gathered and quoted once: two quoted pieces side by side would read as a quote.
    auto field = [&](std::string_view text) {
        if (!pending.empty()) {
            out += '\'';
            for (char c : pending) out += c == '\'' ? std::string("''") : std::string(1, c);
            out += '\'';
            pending.clear();
        }
        out += text;
    };
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        switch (c) {
            case 'd': field(run == 1 ? "d" : run == 2 ? "dd" : run == 3 ? "EEE" : "EEEE"); break;
            case 'M': field(std::string(std::min<std::size_t>(run, 4), 'M')); break;
            case 'y': field(run <= 2 ? "yy" : "yyyy"); break;
            case 'H': case 'h': case 'm': case 's': field(std::string(std::min<std::size_t>(run, 2), c)); break;
            case 'f': case 'F': field(std::string(std::min<std::size_t>(run, 7), 'S')); break;
            case 't': field("a"); break;
            case 'z': case 'K': field("xxx"); break;
            case '\'': case '"': {
                const auto close = pattern.find(c, i + 1);
                if (close == std::string_view::npos) throw FormatException("Format de date invalide.");
                pending += pattern.substr(i + 1, close - i - 1);
                i = close + 1;
                continue;
            }
            case '\\':
                if (i + 1 >= pattern.size()) throw FormatException("Format de date invalide.");
                pending += pattern[i + 1];
                i += 2;
                continue;
            default:
                // Separators and letters that are no pattern field in the item format stay as written.
                pending += pattern.substr(i, run);
                break;
        }
        i += run;
    }
    field("");
    return icu::UnicodeString::fromUTF8(out);
}

std::unique_ptr<icu::DateFormat> TimeFormatter(std::string_view format, int language) {
    using icu::DateFormat;
    const auto locale = Locale(language);
    if (format.size() == 1) {
        switch (format[0]) {
            case 'd': return std::unique_ptr<DateFormat>(DateFormat::createDateInstance(DateFormat::kShort, locale));
            case 'D': return std::unique_ptr<DateFormat>(DateFormat::createDateInstance(DateFormat::kFull, locale));
            case 't': return std::unique_ptr<DateFormat>(DateFormat::createTimeInstance(DateFormat::kShort, locale));
            case 'T': return std::unique_ptr<DateFormat>(DateFormat::createTimeInstance(DateFormat::kMedium, locale));
            case 'g':
                return std::unique_ptr<DateFormat>(
                    DateFormat::createDateTimeInstance(DateFormat::kShort, DateFormat::kShort, locale));
            case 'G':
                return std::unique_ptr<DateFormat>(
                    DateFormat::createDateTimeInstance(DateFormat::kShort, DateFormat::kMedium, locale));
            case 'f':
                return std::unique_ptr<DateFormat>(
                    DateFormat::createDateTimeInstance(DateFormat::kFull, DateFormat::kShort, locale));
            case 'F':
                return std::unique_ptr<DateFormat>(
                    DateFormat::createDateTimeInstance(DateFormat::kFull, DateFormat::kMedium, locale));
            case 's': format = "yyyy'-'MM'-'dd'T'HH':'mm':'ss"; break;
            case 'o': case 'O': format = "yyyy'-'MM'-'dd'T'HH':'mm':'ss.fffffff"; break;
            default: throw FormatException("Format de date invalide.");
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(TimePattern(format), locale, status);
    if (U_FAILURE(status)) throw FormatException("Format de date invalide.");
    return formatter;
}

std::string Time(LocalTime time, std::string_view format, int language) {
    auto formatter = TimeFormatter(format.empty() ? "G" : format, language);
    if (!formatter) throw FormatException("Format de date invalide.");
    // The value is already wall-clock time: format it in a zone without offset so it stays as it is.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone("Etc/UTC"));
    icu::UnicodeString text;
    formatter->format(static_cast<UDate>(time.time_since_epoch().count()), text);
    return Utf8(text);
}

}  // namespace

const char* CultureOf(int language) {
    return kCultures.at(static_cast<std::size_t>(language < 0 || language >= kLanguageCount ? 0 : language));
}

std::string FormatArg::Format(std::string_view format, int language) const {
    if (const auto* text = std::get_if<std::string>(&value_)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&value_)) {
        if (format.empty()) return std::to_string(*number);
        return Number(static_cast<double>(*number), *number, format, language);
    }
    if (const auto* number = std::get_if<double>(&value_)) {
        if (format.empty()) {
            // Shortest text that reads back as the same number, with the culture's decimal mark.
            auto text = fmt::format("{}", *number);
            UErrorCode status = U_ZERO_ERROR;
            const icu::DecimalFormatSymbols symbols(Locale(language), status);
            const auto mark = Utf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
            if (const auto dot = text.find('.'); dot != std::string::npos) text.replace(dot, 1, mark);
            for (auto& c : text)
                if (c == 'e') c = 'E';
            return text;
        }
        return Number(*number, std::nullopt, format, language);
    }
    return Time(std::get<LocalTime>(value_), format, language);
}

std::string Compose(std::string_view format, std::span<const FormatArg> args, int language) {
    std::string out;
    out.reserve(format.size() + 16);
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        if (c == '}') {
            if (i + 1 < format.size() && format[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            throw FormatException("Format de texte invalide.");
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        const auto close = format.find('}', i + 1);
        if (close == std::string_view::npos) throw FormatException("Format de texte invalide.");
        std::string_view item = format.substr(i + 1, close - i - 1);
        i = close + 1;

        std::string_view itemFormat;
        if (const auto colon = item.find(':'); colon != std::string_view::npos) {
            itemFormat = item.substr(colon + 1);
            item = item.substr(0, colon);
        }
        long alignment = 0;
        if (const auto comma = item.find(','); comma != std::string_view::npos) {
            auto width = item.substr(comma + 1);
            item = item.substr(0, comma);
            while (!width.empty() && width.front() == ' ') width.remove_prefix(1);
            while (!width.empty() && width.back() == ' ') width.remove_suffix(1);
            const bool left = !width.empty() && width.front() == '-';
            if (left) width.remove_prefix(1);
            if (width.empty() || width.size() > 6 || width.find_first_not_of("0123456789") != std::string_view::npos)
                throw FormatException("Format de texte invalide.");
            alignment = std::stol(std::string(width)) * (left ? -1 : 1);
        }
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (item.empty() || item.size() > 6 || item.find_first_not_of("0123456789") != std::string_view::npos)
            throw FormatException("Format de texte invalide.");
        const auto index = std::stoul(std::string(item));
        if (index >= args.size()) throw FormatException("Format de texte invalide.");

        auto text = args[index].Format(itemFormat, language);
        const auto width = static_cast<std::size_t>(alignment < 0 ? -alignment : alignment);
        const auto length = Utf16Length(text);
        if (length < width) {
            const std::string pad(width - length, ' ');
            text = alignment > 0 ? pad + text : text + pad;
        }
        out += text;
    }
    return out;
}

}  // namespace tarnwick
