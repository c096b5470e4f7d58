#pragma once
// The one value converter of the window markup: over the bound pair (the row's Header, the window's
// language index) and a field name it gives the text the message row and the reader show for that
// field (MailField). It holds no state.
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "store/Header.h"

Q_DECLARE_METATYPE(tarnwick::Header)

namespace tarnwick {

class MailFieldConverter {
public:
    // The shared instance the markup's resources hold under "MailFieldConverter".
    static const MailFieldConverter& Shared();

    // values must be exactly a Header and an integer; anything else (a value not set yet, a wrong type,
    // another count) gives "". A parameter that is not a text counts as no field: the list time.
    QString Convert(const QVariantList& values, const QVariant& parameter) const;
};

}  // namespace tarnwick
