#include "text/CultureDate.h"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/Errors.h"

namespace tarnwick {
namespace {

icu::Locale LocaleOf(std::string_view culture) {
    if (culture.empty()) return icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(icu::StringPiece(culture.data(), static_cast<int32_t>(culture.size())), status);
    if (U_FAILURE(status) || locale.isBogus()) throw ArgumentException("culture");
    return locale;
}

// Building a formatter (its locale's symbols and number formats) costs far more than formatting: a list
// page formats every row's time at each paint. Each thread keeps its formatters by pattern and culture;
// the default time zone is taken again at each call, so a changed zone is followed as before.
icu::SimpleDateFormat& Formatter(std::string_view pattern, std::string_view culture) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> kept;
    // Without a culture the default locale's name keys it: the default may be changed.
    std::pair<std::string, std::string> key{std::string(pattern),
                                            culture.empty() ? "@" + std::string(icu::Locale::getDefault().getName()) : std::string(culture)};
    if (const auto found = kept.find(key); found != kept.end()) return *found->second;
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), LocaleOf(culture),
        status);
    if (U_FAILURE(status)) throw FormatException("pattern");
    if (kept.size() >= 32) kept.clear();
    return *kept.emplace(std::move(key), std::move(format)).first->second;
}

}  // namespace

std::string FormatLocalDate(std::int64_t unixSeconds, std::string_view pattern, std::string_view culture) {
    icu::SimpleDateFormat& format = Formatter(pattern, culture);
    format.adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString text;
    format.format(static_cast<UDate>(unixSeconds) * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::int64_t TodayAtLocal(int hour, int minute) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::TimeZone::createDefault(), status));
    if (U_FAILURE(status)) throw InvalidOperationException();
    calendar->setTime(icu::Calendar::getNow(), status);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    UDate at = calendar->getTime(status);
    if (U_FAILURE(status)) throw InvalidOperationException();
    return static_cast<std::int64_t>(at / 1000.0);
}

}  // namespace tarnwick
