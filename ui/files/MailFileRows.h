#pragma once
// The look of one row of the mail files page: its badge, its three lines (name; sender and subject;
// account and date) and its location, the actions given by the page. Texts on one line each, cut with
// an ellipsis, their whole text as tooltip. UI thread only.
#include <QFont>
#include <QString>
#include <string_view>

#include "store/MailFile.h"

class QLabel;
class QWidget;

namespace tarnwick {

class WindowServices;

struct MailFileRows {
    // One line: line breaks become blanks, cut with an ellipsis, the whole text as tooltip.
    static QLabel* OneLine(WindowServices& w, const QString& text, QFont::Weight weight, std::string_view color,
                           int size);
    // The name the row shows: the part's, else what stands for it.
    static QString Name(WindowServices& w, const MailFile& file);
    static QWidget* Row(WindowServices& w, const MailFile& file, QWidget* actions);
    // Puts child (none: nothing) in place of what holder's layout holds; the old widgets go later, a
    // click inside them may still be on the stack.
    static void Replace(QWidget* holder, QWidget* child);
};

}  // namespace tarnwick
