#include "text/CultureDate.h"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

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

}  // namespace

std::string FormatLocalDate(std::int64_t unixSeconds, std::string_view pattern, std::string_view culture) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
                                 LocaleOf(culture), status);
    if (U_FAILURE(status)) throw FormatException("pattern");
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
