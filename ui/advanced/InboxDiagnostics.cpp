/*
 * Builds the settings section with the switch of the diagnostics period and the preview of the
 * local log. The switch is not changed in place: UpdatePeriod reads the current period and puts a
 * new switch in the holder, when the section is built, after a click, and when a timer sees that
 * the period has ended. The preview opens and closes with one button, and its text is read on the
 * thread pool. Callbacks that may come late hold the widgets through QPointer and do nothing once
 * these are gone.
 */
#include "advanced/InboxDiagnostics.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "base/Errors.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticPreview.h"
#include "diagnostics/DiagnosticWindow.h"
#include "keys/DeviceProtection.h"
#include "shell/Background.h"
#include "shell/PageNumbers.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// Shifts the UTC instant by the local offset, so that formatting it gives wall-clock time. The
// offset, in seconds, is the one valid at that instant and not now: a period that ends after a
// clock change shows the right hour. At UTC+2, 7200 s adds 7,200,000 ms.
LocalTime Local(DiagnosticWindow::Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
    return LocalTime(std::chrono::milliseconds(ms + static_cast<std::int64_t>(local.offsetFromUtc()) * 1000));
}

}  // namespace

InboxDiagnostics::InboxDiagnostics(WindowServices& window) : window_(window) {}

// Runs on the thread pool for the preview, so it must not touch widgets.
std::string InboxDiagnostics::ReadDiagnosticPreview() const {
    return DiagnosticPreview::Read(window_.ProfileDirectory() / "logs" / "diagnostic.log");
}

// Replaces the holder's switch with one that shows the period as it is now. The holder must
// already have its layout, and everything in that layout is removed.
void InboxDiagnostics::UpdatePeriod(QWidget* holder) {
    WindowServices& w = window_;
    const auto until = w.Diagnostics().Until();
    const QString detail = until ? QString::fromStdString(FormatText(w.Language(), "Actif jusqu’au {0:g}", Local(*until)))
                                 : w.T("Désactivé");
    QPointer<QWidget> guard(holder);
    OptionSwitch* toggle = w.Switch(w.T("Diagnostic avancé pendant 24 heures"), detail, until.has_value(),
                                    [this, guard](bool on) {
                                        WindowServices& window = window_;
                                        // When the setting cannot be stored the user is told, and
                                        // the redraw below still runs: it reads the period again,
                                        // so the switch falls back to the state that really holds.
                                        try {
                                            window.Diagnostics().Set(on);
                                        } catch (const Exception&) {
                                            window.Tell("Enregistrement du réglage impossible.");
                                        }
                                        // After the click has returned: the switch is replaced.
                                        QTimer::singleShot(0, &window.Surface(), [this, guard] {
                                            if (guard) UpdatePeriod(guard);
                                        });
                                    });
    toggle->setObjectName("AdvancedDiagnostics");
    toggle->setEnabled(DeviceProtection::Available());
    QLayout* layout = holder->layout();
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // old switch is hidden at once, since deleteLater leaves it in place until the event loop
    // runs. The timer is a child of the holder and not in the layout, so it survives.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(toggle);
    // While a period runs the section looks at it every 30 s, so the switch turns off when it ends.
    auto* timer = holder->findChild<QTimer*>("PeriodCheck");
    if (!until) {
        // Stopped but kept, so the next period finds it by name and starts it again.
        if (timer) timer->stop();
        return;
    }
    // Created once per holder; a new timer at each redraw would add another look every 30 s.
    if (!timer) {
        timer = new QTimer(holder);
        timer->setObjectName("PeriodCheck");
        timer->setInterval(kPeriodCheckMs);
        // With the holder as context the connection ends when the holder is destroyed. The switch
        // is rebuilt only once the period is over, and that rebuild also stops the timer.
        QObject::connect(timer, &QTimer::timeout, holder, [this, guard] {
            if (guard && !window_.Diagnostics().Until()) UpdatePeriod(guard);
        });
    }
    timer->start();
}

QWidget* InboxDiagnostics::DiagnosticSettings() {
    WindowServices& w = window_;
    auto* holder = new QWidget;
    holder->setObjectName("DiagnosticsSwitch");
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // Comes after the layout is set, because UpdatePeriod fills the holder's layout.
    UpdatePeriod(holder);

    QLabel* about = w.Txt(w.T("Pour tous les comptes de cet appareil. Le journal chiffré ajoute les libellés fixes des "
                              "notifications et les identifiants locaux des déplacements. Aucun envoi automatique."),
                          false, "Muted", 13);
    about->setWordWrap(true);
    QLabel* text = w.Txt({}, false, "Ink", 13);
    text->setObjectName("DiagnosticPreview");
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QScrollArea* viewer = w.Scroll(text);
    viewer->setMaximumHeight(240);
    // Hidden from the start: the button takes this state as "closed", so its first press opens the
    // preview.
    viewer->hide();
    QPointer<QScrollArea> shown(viewer);
    QPointer<QLabel> label(text);
    QAbstractButton* preview = w.Cmd(w.T("Aperçu du journal local"), [this, shown, label] {
        if (!shown || !label) return;
        // isHidden tells whether the viewer itself was hidden, whatever its parents do. Closing
        // also clears the label, so the log's lines do not stay in a hidden widget.
        if (!shown->isHidden()) {
            shown->hide();
            label->clear();
            return;
        }
        shown->show();
        label->setText(window_.T("Chargement…"));
        WindowServices& window = window_;
        // The pending writes are taken here on the UI thread but awaited on the pool, so an entry
        // logged just before the press is included and the window does not freeze.
        RunInBackground<std::string>(
            shown,
            [this, pending = window.Log().PendingDiagnostics()] {
                pending.wait();
                return ReadDiagnosticPreview();
            },
            [this, shown, label](std::string lines) {
                // The preview may have been closed during the read; filling the label now would
                // undo the clearing.
                if (!shown || shown->isHidden() || !label) return;
                // An empty text stands for "nothing to show" and gets the same message as a failed
                // read.
                label->setText(lines.empty() ? window_.T("Aperçu indisponible") : QString::fromStdString(lines));
            },
            [this, shown, label](std::exception_ptr) {
                if (shown && !shown->isHidden() && label) label->setText(window_.T("Aperçu indisponible"));
            });
    }, "secondary");
    preview->setObjectName("PreviewDiagnostics");
    QWidget* lower = w.Space(w.Stack({about, w.Line({preview}, 0), viewer}, 10), 14, 12);
    QWidget* section = w.Section(w.T("Diagnostic local"), w.Card({holder, lower}));
    section->setObjectName("DiagnosticSettings");
    return section;
}

}  // namespace tarnwick
