#pragma once
// The one value converter of the window markup: over the bound pair (the row's Header, the window's
// language index) and a field name it gives the text the message row and the reader show for that
// field. It holds no state; the field texts themselves come from the window's MailField, which the
// window installs, or from the built-in rules until it does.
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/Header.h"

Q_DECLARE_METATYPE(tarnwick::Header)

namespace tarnwick {

class MailFieldConverter {
public:
    using Field = std::function<std::string(const Header& row, int language, std::optional<std::string_view> field)>;

    // The shared instance the markup's resources hold under "MailFieldConverter".
    static const MailFieldConverter& Shared();

    // values must be exactly a Header and an integer; anything else (a value not set yet, a wrong type,
    // another count) gives "". A parameter that is not a text counts as no field.
    QString Convert(const QVariantList& values, const QVariant& parameter) const;

    // Installs the window's field texts; an empty function brings back the built-in rules.
    static void SetField(Field field);

    // The built-in rules: "Sender" (or the translated placeholder: "Sans destinataire" in the sent and
    // drafts folders, "Expéditeur inconnu" elsewhere), "Subject" (or "(Sans objet)"), "AccessibleName",
    // "ReaderDate" (today's messages as "HH:mm") and, for any other field or none, the list time.
    static std::string DefaultField(const Header& row, int language, std::optional<std::string_view> field);
    // The row's list time: its date in the language's culture, "Hier" translated as the fallback.
    static std::string MailTime(const Header& row, int language);
    // The accessible name of a row: read state, sender, subject, time, favourite, attachment, size.
    static std::string MessageName(const Header& row, int language);
};

}  // namespace tarnwick
