/*
 * Turns a window language index into a Qt locale through a fixed table, with French for any index
 * outside 0 to 5.
 */
#include "shell/Culture.h"

namespace tarnwick {

QLocale Culture(int language) {
    static const QLocale::Language languages[] = {QLocale::French, QLocale::English, QLocale::Italian,
                                                  QLocale::German, QLocale::Spanish, QLocale::Portuguese};
    return QLocale(language >= 0 && language < 6 ? languages[language] : QLocale::French);
}

}  // namespace tarnwick
