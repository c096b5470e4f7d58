#pragma once
// The culture of a window language (0 French, 1 English, 2 Italian, 3 German, 4 Spanish, 5 Portuguese):
// dates and numbers read as the user's language writes them, whatever the system's locale.
#include <QLocale>

namespace tarnwick {

QLocale Culture(int language);

}  // namespace tarnwick
