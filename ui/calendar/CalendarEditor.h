#pragma once
// The dialog that creates a calendar kept on this computer or renames and recolours one: a name box
// (1 to 64 characters, unique among the local calendars whatever the case, against their stored and
// their shown names), the window's colours as round swatches (plus the calendar's own colour when it is
// none of them) and a status line. Saving goes through the store on the thread pool, then the calendar
// page's table is updated and a new calendar becomes the target of an open new event. UI thread only.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace tarnwick {

class CalendarView;
class WindowServices;

// (label in French, or the colour text itself for a colour outside the palette; colour)
using CalendarColor = std::pair<std::string, std::string>;

class CalendarDialog : public QDialog {
public:
    // taken: the names (stored and shown) of the other local calendars.
    CalendarDialog(WindowServices& window, bool editing, const QString& name, std::string color,
                   std::vector<QString> taken, QWidget* parent);

    QString Name() const;
    const std::string& Color() const { return color_; }

private:
    void Swatches();
    void Check();

    WindowServices& window_;
    std::string color_;
    std::vector<QString> taken_;
    QLineEdit* name_ = nullptr;
    QWidget* swatches_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* save_ = nullptr;
};

class CalendarEditor {
public:
    CalendarEditor(WindowServices& window, CalendarView& calendar);

    // The window's eight colours, then `current` when it is none of them (letter case ignored).
    static std::vector<CalendarColor> Choices(const std::string& current);
    // The colour of a new calendar when `locals` local calendars exist: the colours in turn.
    static std::string NewColor(std::size_t locals);

    // Creates a calendar (no id) or edits one; runs to its end by itself (done, for tests, when it has).
    void EditCalendar(std::optional<int> id, std::function<void()> done = {});

    // Shows the dialog modally; whether it was accepted (tests answer it themselves).
    std::function<bool(CalendarDialog& dialog)> runDialog;
    // A calendar was created while the calendar page shows (the editor's draft and the import page
    // take it as their calendar).
    std::function<void(int id)> created;

private:
    WindowServices& window_;
    CalendarView& calendar_;
};

}  // namespace tarnwick
