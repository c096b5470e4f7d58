#include "layout/MailFieldConverter.h"

#include <ctime>
#include <mutex>

#include "shell/Catalog.h"
#include "shell/Texts.h"

namespace tarnwick {
namespace {

std::mutex fieldLock;
MailFieldConverter::Field installed;

int ClampLanguage(int language) { return language >= 0 && language < kLanguageCount ? language : 0; }

std::string Cell(std::string_view french, int language) {
    return Catalog::Shipped().Cell(french, ClampLanguage(language));
}

bool IsToday(std::int64_t unixSeconds) {
    std::time_t then = static_cast<std::time_t>(unixSeconds);
    std::time_t now = std::time(nullptr);
    std::tm a{}, b{};
    localtime_r(&then, &a);
    localtime_r(&now, &b);
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

std::string Clock(std::int64_t unixSeconds) {
    std::time_t then = static_cast<std::time_t>(unixSeconds);
    std::tm t{};
    localtime_r(&then, &t);
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
    return text;
}

}  // namespace

const MailFieldConverter& MailFieldConverter::Shared() {
    static const MailFieldConverter converter;
    return converter;
}

void MailFieldConverter::SetField(Field field) {
    std::lock_guard lock(fieldLock);
    installed = std::move(field);
}

QString MailFieldConverter::Convert(const QVariantList& values, const QVariant& parameter) const {
    if (values.size() != 2 || !values[0].canConvert<Header>() || values[0].metaType() != QMetaType::fromType<Header>())
        return QString();
    const QVariant& language = values[1];
    if (language.metaType() != QMetaType::fromType<int>()) return QString();
    std::optional<std::string> field;
    if (parameter.metaType() == QMetaType::fromType<QString>()) field = parameter.toString().toStdString();
    Field f;
    {
        std::lock_guard lock(fieldLock);
        f = installed;
    }
    const Header row = values[0].value<Header>();
    std::optional<std::string_view> name = field ? std::optional<std::string_view>(*field) : std::nullopt;
    return QString::fromStdString(f ? f(row, language.toInt(), name) : DefaultField(row, language.toInt(), name));
}

std::string MailFieldConverter::MailTime(const Header& row, int language) {
    int index = ClampLanguage(language);
    return row.FormatTime(Languages()[static_cast<std::size_t>(index)].Culture, Cell("Hier", index));
}

std::string MailFieldConverter::DefaultField(const Header& row, int language, std::optional<std::string_view> field) {
    if (field == "Sender") {
        if (!row.Sender.empty()) return row.Sender;
        return Cell(row.Folder == 1 || row.Folder == 2 ? "Sans destinataire" : "Expéditeur inconnu", language);
    }
    if (field == "Subject") return row.Subject.empty() ? Cell("(Sans objet)", language) : row.Subject;
    if (field == "AccessibleName") return MessageName(row, language);
    if (field == "ReaderDate" && row.Real && IsToday(row.Real->Date)) return Clock(row.Real->Date);
    return MailTime(row, language);
}

std::string MailFieldConverter::MessageName(const Header& row, int language) {
    int index = ClampLanguage(language);
    std::string parts[] = {
        Cell(row.DisplayUnread() ? "Non lu" : "Lu", index),
        DefaultField(row, index, "Sender"),
        DefaultField(row, index, "Subject"),
        MailTime(row, index),
        row.Favorite ? Cell("Favori", index) : std::string(),
        row.Attachment() ? Cell("Avec pièce jointe", index) : std::string(),
        row.CanExpand() ? FormatText(index, "{0} messages", row.ConversationSize) : std::string(),
    };
    std::string name;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        if (i) name += ", ";
        name += parts[i];
    }
    return name;
}

}  // namespace tarnwick
