/*
 * Builds the notification and advanced settings pages for one account and turns each edit into a
 * stored preference. Drawing a page takes the account from SettingsIndex and its values from
 * SettingsOf, which loads and extends the preferences held by the mail check. The controls keep
 * the account number instead of a reference, so an edit fetches the settings afresh, changes them
 * in memory and then calls SaveSetting. Where an edit alters other rows, Redraw asks for a new
 * page once the event is over. The advanced page also gathers rows that the appearance, image and
 * diagnostic features build.
 */
#include "settings/InboxMailSettings.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <filesystem>
#include <system_error>

#include "check/MailPreferences.h"
#include "diagnostics/DiagnosticLog.h"
#include "advanced/InboxDiagnostics.h"
#include "check/InboxCheck.h"
#include "check/InboxListeners.h"
#include "reader/InboxImages.h"
#include "settings/InboxAppearance.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;

namespace {

// Minutes, in the order the picker lists them. Entries from 60 up must be whole hours, because
// FullSyncLabel divides by 60 and drops the rest: 90 would be shown as "1 h".
constexpr std::array<int, 7> kFullSyncChoices{2, 5, 10, 15, 30, 60, 120};
// Position of the manual entry in the rate picker of SyncSettings, which is also the value saved;
// moving that entry means changing this number.
constexpr int kManualRate = 3;

// Calls `left` when the field loses the focus (typing itself changes nothing).
class FocusLeave : public QObject {
public:
    // The field is the parent, so the filter goes when the field goes and the callback may hold
    // the field's bare pointer.
    FocusLeave(QLineEdit* field, std::function<void()> left) : QObject(field), left_(std::move(left)) {
        field->installEventFilter(this);
    }

protected:
    // Returning false hands the event on, so the field still does its own focus handling after the
    // callback.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) left_();
        return false;
    }

private:
    std::function<void()> left_;
};

}  // namespace

InboxMailSettings::InboxMailSettings(WindowServices& window, MailSettingsFeatures features)
    : window_(window), features_(features) {}

// The result lies in 0..1439: "20:00" gives 20 * 60 + 0 = 1200. "8:00" fails for its single hour
// digit and "24:00" for its range.
std::optional<int> InboxMailSettings::ParseClock(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = form.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt() * 60 + match.captured(2).toInt();
}

QString InboxMailSettings::FullSyncLabel(int minutes) {
    return minutes < 60 ? QString::number(minutes) + " min" : QString::number(minutes / 60) + " h";
}

// One "Mo" is 1024 * 1024 bytes here, so 5242880 bytes give 5.0 before the language's format is
// applied.
QString InboxMailSettings::DatabaseSize(int language, std::uintmax_t bytes) {
    return QString::fromStdString(FormatText(language, "{0:N1} Mo", static_cast<double>(bytes) / 1048576.0));
}

// The account list comes from the window once a store is bound and from the mail check's names
// before that. The chosen index is clamped, so a choice left over from a longer list falls back to
// the last account. With no account the inner max keeps the upper bound at 0 and the result is 0,
// never -1.
int InboxMailSettings::SettingsIndex() {
    WindowServices& w = window_;
    const int count = w.StoreBound() ? static_cast<int>(w.Accounts().size()) : static_cast<int>(features_.check.Names().size());
    return std::clamp(features_.pages.settingsAccount, 0, std::max(0, count - 1));
}

// The account must not be negative; SettingsIndex ensures that for the pages. Use the returned
// reference briefly: a later call with a higher account may extend the list and move its elements,
// which is why the callbacks call this again instead of capturing it.
MailPreferences& InboxMailSettings::SettingsOf(int account) {
    features_.check.LoadMailSettings();
    auto& all = features_.check.AccountPreferences();
    // The sample mailboxes have their settings from construction; anything beyond is made fresh.
    if (account >= static_cast<int>(all.size())) all.resize(static_cast<std::size_t>(account) + 1);
    return all[static_cast<std::size_t>(account)];
}

// The key carries the account, so the same setting name is kept apart for each one. Values are
// plain integers: 1 or 0 for a switch, minutes after midnight for a clock, a list position for the
// rate.
void InboxMailSettings::SaveSetting(int account, const char* name, int value) {
    features_.appearance.RememberAppearance(MailPreferences::Key(account, name), value);
}

void InboxMailSettings::Redraw() {
    WindowServices& w = window_;
    // Noted now and compared when the timer runs: if the user has gone to another page in between,
    // nothing is drawn. With the surface as context, its destruction cancels the call.
    const int page = w.Page();
    // After the click has returned: the page that holds the control is replaced.
    QTimer::singleShot(0, &w.Surface(), [&w, page] {
        if (w.Page() == page) w.Draw();
    });
}

QWidget* InboxMailSettings::Alerts() {
    WindowServices& w = window_;
    const int account = SettingsIndex();
    const MailPreferences& settings = SettingsOf(account);

    // "absent" is the value to show when the account has no entry for the key. The inner callback
    // keeps the key as a bare pointer, so callers must pass string literals.
    const auto row = [this, &w, account, &settings](const char* title, const char* detail, const char* key,
                                                    bool absent, const char* control) {
        OptionSwitch* toggle = w.Switch(
            w.T(title), w.T(detail), settings.Switch(key, absent),
            [this, account, key](bool on) {
                SettingsOf(account).Switches[key] = on;
                SaveSetting(account, key, on ? 1 : 0);
            },
            [this] { Redraw(); });
        toggle->setObjectName(control);
        return toggle;
    };
    QWidget* receiving = w.Card(
        {row("Notifications", "Signaler les nouveaux messages non lus de ce compte.", "alerts", true, "MailAlerts"),
         row("Son", "Jouer le son de notification du bureau.", "sound", false, "MailSound"),
         row("Masquer l’expéditeur", "Afficher uniquement le nombre de messages.", "private", true, "MailPrivate")});

    // The filter created here treats leaving the field as the end of the edit; half-typed hours
    // are not judged or saved.
    const auto clock = [this, &w, account](int minutes, bool start) {
        QLineEdit* field = w.Input(QString::fromStdString(ClockText(minutes)), {}, QStringLiteral("HH:mm"));
        field->setObjectName(start ? "QuietFrom" : "QuietUntil");
        field->setMaximumWidth(110);
        new FocusLeave(field, [this, field, account, start] { TakeClock(field, account, start); });
        return field;
    };
    const auto centred = [&w](const char* text) {
        QLabel* label = w.Txt(w.T(text), false, "Ink", 14);
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        return label;
    };
    QWidget* hours = w.Columns("Auto,*,Auto,*",
                               {centred("De"), clock(settings.From, true), centred("à"), clock(settings.Until, false)}, 8);
    hours->layout()->setContentsMargins(12, 9, 12, 9);
    QWidget* quiet = w.Card({row("Suspendre les alertes", "Tous les jours, selon l’heure locale de ce PC.", "quiet",
                                 false, "MailQuiet"),
                             hours});

    // The settings are read at the click, so the test follows switches changed since the page was
    // drawn. The false given for "sound" has to match the default of the sound row above.
    QAbstractButton* test = w.Cmd(w.T("Tester les notifications"), [this, account] {
        const MailPreferences& current = SettingsOf(account);
        features_.check.ShowArrival(ArrivalText(window_.Language(), current, 1, "Camille Laurent"),
                             current.Switch("sound", false));
    }, "secondary");
    test->setObjectName("TestMailAlert");
    QAbstractButton* simulate = w.Cmd(w.T("Simuler 8 bandeaux"), [this] { features_.notices.PreviewNotices(); }, "secondary");
    simulate->setObjectName("PreviewNotices");

    QWidget* page = w.Stack({features_.pages.Title(w.T("Notifications"),
                                     w.T("Bandeau dans Tarnwick et notification du bureau à la réception de nouveaux "
                                         "messages.")),
                             features_.pages.AccountChoice(), w.Section(w.T("Réception des messages"), receiving),
                             w.Section(w.T("Heures silencieuses"), quiet),
                             // On a phone the two buttons take the width one below the other.
                             w.phone() ? w.Stack({test, simulate}, 8) : w.Line({test, simulate}, 10)},
                            17);
    page->setObjectName("AlertsPage");
    return page;
}

// Takes one end of the quiet hours, or puts the old value back. Starting from 20:00 to 08:00 (1200
// and 480), typing "08:00" in the first field gives 480, equals the other end and is refused. The
// start may be later than the end, which is how a span over midnight is written.
void InboxMailSettings::TakeClock(QLineEdit* field, int account, bool start) {
    WindowServices& w = window_;
    MailPreferences& settings = SettingsOf(account);
    // A reference, so the assignment further down writes into the account's settings; the other
    // end is only a copy for comparing.
    int& bound = start ? settings.From : settings.Until;
    const int other = start ? settings.Until : settings.From;
    const std::optional<int> minutes = ParseClock(field->text());
    if (!minutes || *minutes == other) {
        field->setText(QString::fromStdString(ClockText(bound)));
        w.Tell(w.T("Indiquez deux heures différentes au format 24 h, par exemple 20:00 et 08:00.").toStdString());
        return;
    }
    // Rewrites the text in its normal form, which removes spaces that ParseClock trimmed.
    field->setText(QString::fromStdString(ClockText(*minutes)));
    // Merely tabbing through the field also lands here, and must not cause a save.
    if (*minutes == bound) return;
    bound = *minutes;
    SaveSetting(account, start ? "from" : "until", *minutes);
}

// A POP account gets a note in place of the controls. The index is checked against the account
// list before it is used, as callers may pass an account the window does not have.
QWidget* InboxMailSettings::SyncSettings(int account) {
    WindowServices& w = window_;
    const auto& accounts = w.Accounts();
    if (w.Store() && w.StoreBound() && account < static_cast<int>(accounts.size()) &&
        accounts[static_cast<std::size_t>(account)].Pop) {
        QLabel* note = w.Txt(w.T("POP3 · Relève manuelle. Les originaux restent sur le serveur."), false, "Ink", 14);
        note->setWordWrap(true);
        note->setObjectName("PopSyncNote");
        return w.Card({w.Space(note, 14, 12)});
    }
    const MailPreferences& settings = SettingsOf(account);
    // The picker's position is itself the stored rate, 0 to 3, so reordering these entries would
    // change the meaning of saved values.
    QComboBox* rate = w.Pick({QStringLiteral("2 min"), QStringLiteral("15 min"), QStringLiteral("30 min"), w.T("Manuelle")},
                             settings.Rate, [this, account](int index) {
                                 MailPreferences& current = SettingsOf(account);
                                 // A combo box reports -1 when nothing is selected; that and a
                                 // repeated choice leave everything as it was.
                                 if (index < 0 || index >= 4 || index == current.Rate) return;
                                 // The new rate is in memory before the listeners are updated and
                                 // the page is drawn again. The redraw is needed because the
                                 // manual rate changes this row's text and removes the full-sync
                                 // row.
                                 current.Rate = index;
                                 features_.listeners.UpdateListeners();
                                 SaveSetting(account, "rate", index);
                                 Redraw();
                             });
    rate->setObjectName("ImapFallback");
    rate->setMinimumWidth(120);
    std::vector<QWidget*> rows{w.Item(w.T("Relève IMAP"),
                                      settings.Rate == kManualRate
                                          ? w.T("Écoute en temps réel désactivée")
                                          : w.T("Fréquence de secours quand le temps réel est indisponible."),
                                      rate, "clock")};
    if (settings.Rate != kManualRate) {
        QStringList labels;
        // A stored interval that is not among the choices shows the first entry, while the setting
        // keeps its value until the user picks another.
        int selected = 0;
        for (std::size_t i = 0; i < kFullSyncChoices.size(); ++i) {
            labels << FullSyncLabel(kFullSyncChoices[i]);
            if (kFullSyncChoices[i] == settings.FullSyncMinutes) selected = static_cast<int>(i);
        }
        // Unlike the rate, this saves the minutes and not the position, so the list of choices can
        // grow without changing stored values.
        QComboBox* full = w.Pick(labels, selected, [this, account](int index) {
            MailPreferences& current = SettingsOf(account);
            if (index < 0 || index >= static_cast<int>(kFullSyncChoices.size())) return;
            const int minutes = kFullSyncChoices[static_cast<std::size_t>(index)];
            if (minutes == current.FullSyncMinutes) return;
            current.FullSyncMinutes = minutes;
            SaveSetting(account, "fullSyncMinutes", minutes);
        });
        full->setObjectName("ImapFullSync");
        full->setMinimumWidth(120);
        // There may be no listener for the account, which counts as not live.
        const InboxListeners::Listener* listener = features_.listeners.ListenerOf(account);
        const bool live = listener && listener->Listening;
        QWidget* fullRow = w.Item(w.T("Synchronisation complète"),
                                  live ? w.T("Temps réel actif · contrôle de tous les dossiers.")
                                       : w.T("Fréquence de contrôle des dossiers quand le temps réel est actif."),
                                  full, "refresh");
        fullRow->setObjectName("FullSyncRow");
        rows.push_back(fullRow);
    }
    return w.Card(std::move(rows));
}

QWidget* InboxMailSettings::Advanced() {
    WindowServices& w = window_;
    const int account = SettingsIndex();
    QString size = w.T("Indisponible");
    if (w.Store()) {
        std::error_code error;
        // With the error code, a missing or unreadable file does not throw; the size keeps its
        // "unavailable" text.
        const std::uintmax_t bytes = std::filesystem::file_size(w.ProfileDirectory() / "accounts.sqlite3", error);
        if (!error) size = DatabaseSize(w.Language(), bytes);
    }
    QLabel* sizeText = w.Txt(size, true, "Ink", 14);
    sizeText->setObjectName("DatabaseSize");
    std::vector<QWidget*> parts{
        features_.pages.Title(w.T("Paramètres avancés"), w.T("Synchronisation et stockage sur cet appareil.")), features_.pages.AccountChoice(),
        w.Section(w.T("Synchronisation"), SyncSettings(account)), w.Section(w.T("Envoi SMTP"), w.Card({features_.appearance.SendTiming()})),
        w.Section(w.T("Vérifier avant l’envoi"), features_.appearance.SendReviewSettings()),
        w.Section(w.T("Stockage local"),
                  w.Card({w.Item(w.T("Base de données"), w.T("Fichier principal sur ce PC, tous comptes confondus."),
                                 sizeText, "archive")}))};
    // Remote images: the protection level, and the permissions while the level leaves any to use.
    if (const std::shared_ptr<AccountCache>& store = w.Store()) {
        // Standard remains in force for this page if reading the policy throws: the error goes to
        // the log and the page is still drawn.
        MailProtectionLevel level = MailProtectionLevel::Standard;
        try {
            level = store->ImagePolicy(account, std::nullopt).first;
        } catch (...) {
            w.Log().Diagnostic("settings", std::current_exception());
        }
        parts.push_back(features_.images.ProtectionSettings(account, level));
        // The strict level hides the permissions section; without a store that section appears
        // alone, with no level to choose.
        if (level != MailProtectionLevel::Strict)
            parts.push_back(w.Section(w.T("Confidentialité"), features_.images.ImagePrivacy(account)));
    } else {
        parts.push_back(w.Section(w.T("Confidentialité"), features_.images.ImagePrivacy(account)));
    }
    if (w.Store() && w.StoreBound()) parts.push_back(features_.diagnostics.DiagnosticSettings());
    QWidget* page = w.Stack(std::move(parts), 18);
    page->setObjectName("AdvancedPage");
    return page;
}

}  // namespace tarnwick
