#include "store/MailTexts.h"

#include <time.h>

#include "texts/Texts.h"

namespace tarnwick {
namespace {

const std::string& Cell(std::string_view french, int language) {
    return Catalog::Shipped().Cell(french, language < 0 || language >= kLanguageCount ? 0 : language);
}

std::string_view CultureName(int language) {
    return Languages()[static_cast<std::size_t>(language < 0 || language >= kLanguageCount ? 0 : language)].Culture;
}

// Sent and drafts list recipients, not senders.

}  // namespace

std::string MailTime(const Header& row, int language) {
    return row.FormatTime(CultureName(language), Cell("Hier", language));
}

std::string MailField(const Header& row, int language, std::string_view field) {
    if (field == "Sender") {
        if (!row.Sender.empty()) return row.Sender;
        return Cell(row.Folder == FolderSlot::Sent || row.Folder == FolderSlot::Drafts ? "Sans destinataire" : "Expéditeur inconnu",
                    language);
    }
    if (field == "Subject") return row.Subject.empty() ? Cell("(Sans objet)", language) : row.Subject;
    if (field == "AccessibleName") return MessageName(row, language);
    if (field == "ReaderDate" && row.Real) {
        const auto stamp = static_cast<time_t>(row.Real->Date);
        const time_t now = ::time(nullptr);
        tm when{}, today{};
        ::localtime_r(&stamp, &when);
        ::localtime_r(&now, &today);
        if (when.tm_year == today.tm_year && when.tm_yday == today.tm_yday) {
            using namespace std::chrono;
            const LocalTime local{milliseconds(static_cast<std::int64_t>(row.Real->Date + when.tm_gmtoff) * 1000)};
            const std::array<FormatArg, 1> args{FormatArg(local)};
            return Compose("{0:HH:mm}", args, language);
        }
    }
    return MailTime(row, language);
}

std::string MessageName(const Header& row, int language) {
    // Every part keeps its place, also when empty, so the name reads the same way for every row.
    std::string conversation;
    if (row.CanExpand()) {
        const std::array<FormatArg, 1> args{FormatArg(row.ConversationSize)};
        conversation = Compose(Cell("{0} messages", language), args, language);
    }
    const std::array<std::string, 7> parts{Cell(row.DisplayUnread() ? "Non lu" : "Lu", language),
                                           MailField(row, language, "Sender"),
                                           MailField(row, language, "Subject"),
                                           MailTime(row, language),
                                           row.Favorite ? Cell("Favori", language) : std::string(),
                                           row.Attachment() ? Cell("Avec pièce jointe", language) : std::string(),
                                           conversation};
    std::string name = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) name += ", " + parts[i];
    return name;
}

}  // namespace tarnwick
