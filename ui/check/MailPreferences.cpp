#include "check/MailPreferences.h"

#include <QChar>
#include <QString>
#include <array>

#include "texts/Texts.h"

namespace tarnwick {

namespace {

constexpr std::array<int, 4> kRateMinutes{2, 15, 30, 0};
constexpr std::array<int, 7> kFullSyncChoices{2, 5, 10, 15, 30, 60, 120};

int Bounded(const std::map<std::string, std::int32_t>& stored, const std::string& key, int fallback, int maximum) {
    const auto found = stored.find(key);
    if (found == stored.end() || found->second < 0 || found->second > maximum) return fallback;
    return found->second;
}

}  // namespace

bool MailPreferences::Switch(std::string_view name, bool absent) const {
    const auto found = Switches.find(name);
    return found == Switches.end() ? absent : found->second;
}

std::string MailPreferences::Key(int account, std::string_view name) {
    return "mail." + std::to_string(account) + "." + std::string(name);
}

MailPreferences MailPreferences::Load(int account, const std::map<std::string, std::int32_t>& stored) {
    MailPreferences p;
    p.From = Bounded(stored, Key(account, "from"), 1200, 1439);
    p.Until = Bounded(stored, Key(account, "until"), 480, 1439);
    p.Rate = Bounded(stored, Key(account, "rate"), 0, 3);
    const int full = Bounded(stored, Key(account, "fullSyncMinutes"), 30, kFullSyncChoices.back());
    p.FullSyncMinutes = FullSyncChoice(full) ? full : 30;
    for (const auto& [name, fallback] : {std::pair{"alerts", 1}, {"private", 1}, {"quiet", 0}, {"sound", 0}})
        p.Switches[name] = Bounded(stored, Key(account, name), fallback, 1) == 1;
    return p;
}

int MailPreferences::RateMinutes(int rate) {
    return rate >= 0 && rate < static_cast<int>(kRateMinutes.size()) ? kRateMinutes[static_cast<std::size_t>(rate)] : 0;
}

bool MailPreferences::FullSyncChoice(int minutes) {
    for (const int choice : kFullSyncChoices)
        if (choice == minutes) return true;
    return false;
}

bool QuietMinute(int minute, int start, int end) {
    if (end < start) return minute >= start || minute < end;
    return minute >= start && minute < end;
}

std::string ArrivalText(int language, const MailPreferences& settings, int count, std::string_view sender) {
    if (count != 1) return FormatText(language, "{0} nouveaux messages", count);
    if (settings.Switch("private", true)) return T(language, "Nouveau message");
    QString kept;
    int taken = 0;
    const QString text = QString::fromUtf8(sender.data(), static_cast<qsizetype>(sender.size()));
    for (qsizetype i = 0; i < text.size() && taken < 64;) {
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : text.at(i).unicode();
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        const auto category = QChar::category(c);
        if (category != QChar::Other_Control && category != QChar::Other_Format) {
            kept += text.mid(i, width);
            ++taken;
        }
        i += width;
    }
    return T(language, "Nouveau message de") + " " + kept.toStdString();
}

}  // namespace tarnwick
