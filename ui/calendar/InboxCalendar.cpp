#include "calendar/InboxCalendar.h"

#include <QApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <source_location>

#include "calendar/CalendarAppointments.h"
#include "calendar/CalendarSources.h"
#include "calendar/OrganizerDrawer.h"
#include "base/Errors.h"
#include "calendar/CalendarBoards.h"
#include "calendar/CalendarIndex.h"
#include "calendar/CalendarLayout.h"
#include "calendar/EventPicker.h"
#include "calendar/InboxAgendas.h"
#include "calendar/InboxServices.h"
#include "calendar/SampleCalendar.h"
#include "cloud/DeviceState.h"
#include "layout/Skeleton.h"
#include "settings/AppearancePreferences.h"
#include "diagnostics/DiagnosticLog.h"
#include "shell/Background.h"
#include "shell/PageRouter.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace calendar_view;
using namespace organizer;

namespace {

constexpr int kUpcomingIntervalMs = 5 * 60 * 1000;

// Empties a container and puts one widget in its place.
void Replace(QWidget* host, QWidget* content) {
    if (!host) return;
    QLayout* layout = host->layout();
    if (!layout) layout = new QGridLayout(host);
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    if (content) layout->addWidget(content);
}

struct Loaded {
    AppointmentList List;
    std::optional<std::vector<LocalCalendar>> Calendars;
};

DateTime Local(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return DateTime::Of(d.year(), d.month(), d.day(), c.hour(), c.minute(), c.second(), DateKind::Local);
}

}  // namespace

InboxCalendar::InboxCalendar(WindowServices& window, CalendarFeatures features)
    : window_(window), features_(std::move(features)), index_(std::make_shared<CalendarIndex>()) {
    localNow = [] { return QDateTime::currentDateTime(); };
    // Until the event editor and the import page come, their
    // entries say so instead of doing nothing.
    const auto later = [this] {
        window_.Notify(window_.T("Cette page arrive avec une prochaine version de Tarnwick.").toStdString());
    };
    hooks.EditEvent = [later](QDateTime) { later(); };
    hooks.EditCalendar = [later](std::optional<int>) { later(); };
    hooks.PurgeCalendar = [later](int) { later(); };
    hooks.OpenTransfer = [later](bool) { later(); };
    upcomingPossible = [this] {
        return window_.StoreBound() && PageRouter::ListPage(window_.Page()) && !window_.Narrow();
    };
    ShownDate = QDate::currentDate();
    // The demonstration has no stored mode: "--calendar-mode N" picks the one its pictures show.
    const auto& args = window_.Options().Args;
    if (const auto at = std::find(args.begin(), args.end(), "--calendar-mode");
        window_.Options().DemoMode && at != args.end() && std::next(at) != args.end())
        CalendarMode = std::clamp(std::atoi(std::next(at)->c_str()), 0, 3);
    features_.upcomingTimer.setInterval(kUpcomingIntervalMs);
    QObject::connect(&features_.upcomingTimer, &QTimer::timeout, &window_.Surface(), [this] { RefreshUpcoming(); });
}

InboxCalendar::~InboxCalendar() {
    if (upcoming_) upcoming_->request_stop();
}

void InboxCalendar::Restore(const AppearanceState& state) {
    CalendarMode = std::clamp(state.CalendarMode, 0, 3);
    HiddenCalendars = state.HiddenCalendars;
    UpcomingShown = state.ShowUpcoming;
}

std::vector<QString> InboxCalendar::Modes() const {
    return {window_.T("Jour"), window_.T("Semaine"), window_.T("Mois"), window_.T("Agenda")};
}

void InboxCalendar::ShowDate(QDate day) {
    ShownDate = day;
    features_.setDrawerOpen(false);
    features_.layoutPanels();
    window_.Draw();
}

void InboxCalendar::SetMode(int mode, bool store) {
    CalendarMode = std::clamp(mode, 0, 3);
    if (store) features_.remember("calendar.mode", CalendarMode);
    window_.Draw();
}

void InboxCalendar::Move(int steps) { ShowDate(calendar_view::Move(CalendarMode, ShownDate, steps)); }

QWidget* InboxCalendar::Tabs() {
    WindowServices& w = window_;
    const auto labels = Modes();
    std::vector<QWidget*> tabs;
    for (int i = 0; i < 4; ++i) {
        const bool current = i == CalendarMode;
        QLabel* text = w.Txt(labels[static_cast<std::size_t>(i)], current, current ? "Accent" : "Ink", 14);
        QAbstractButton* tab = w.Tap(w.Box(text, current ? "Active" : "Side", false, 9, 8), [this, i] { SetMode(i, true); });
        tab->setObjectName(QStringLiteral("CalendarMode%1").arg(i));
        tab->setAccessibleName(labels[static_cast<std::size_t>(i)]);
        tabs.push_back(tab);
    }
    QWidget* line = w.Line(tabs, 2);
    line->layout()->removeItem(line->layout()->itemAt(line->layout()->count() - 1));
    return line;
}

QWidget* InboxCalendar::CalendarPage() {
    WindowServices& w = window_;
    RebuildNavigation();
    const Range range = RangeOf(CalendarMode, ShownDate);
    std::vector<QWidget*> navigation;
    if (!features_.fixedSidebar()) navigation.push_back(DrawerButton());
    QAbstractButton* today = w.Cmd(w.T("Aujourd’hui"), [this] { ShowDate(Today()); }, "secondary");
    today->setObjectName("CalendarToday");
    QAbstractButton* back = w.Symbol("back", w.T("Précédent"), [this] { Move(-1); });
    back->setObjectName("CalendarPrevious");
    QAbstractButton* next = w.Symbol("right", w.T("Suivant"), [this] { Move(1); });
    next->setObjectName("CalendarNext");
    navigation.insert(navigation.end(), {today, back, next});
    QWidget* nav = w.Line(navigation, 6);

    QLabel* heading = w.Heading(CalendarBoards::Heading(w.Language(), CalendarMode, range, ShownDate), 20);
    heading->setObjectName("CalendarHeading");
    heading->setWordWrap(false);

    QAbstractButton* select = w.Cmd(w.T("Sélectionner"), {}, "secondary");
    select->setObjectName("StartEventSelection");
    select->setEnabled(false);
    select_ = select;
    select->setToolTip(w.T("Cliquez sur la bande colorée pour sélectionner un événement · Ctrl+A pour toute la période"));
    // A phone-wide window has no room for the button beside the four tabs: it goes under them.
    QWidget* right = w.Box(w.phone() ? w.Stack({Tabs(), select}, 6) : w.Line({select, Tabs()}, 8), "Side", false, 3, 10);
    right->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);

    const bool stacked = w.phone() || w.Surface().width() < 1170;
    QWidget* header = stacked ? w.Stack({nav, heading, right}, 6) : w.Columns("Auto,*,Auto", {nav, heading, right}, 12);
    auto* headerHost = new QWidget;
    headerHost->setObjectName("CalendarHeader");
    Replace(headerHost, header);
    headerHost_ = headerHost;

    auto* board = new QWidget;
    board->setObjectName("CalendarBoard");
    // An open draft shows the editor in place of the board.
    QWidget* editor = hooks.Editor ? hooks.Editor() : nullptr;
    if (editor) {
        // Kept at its own height at the top left, 24 from every side, however large the page.
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(24, 24, 24, 24);
        column->addWidget(editor);
        column->addStretch(1);
        Replace(board, w.Scroll(holder));
    } else {
        QLabel* loading = w.Txt(w.T("Chargement du calendrier…"), false, "Muted", 14);
        loading->setAlignment(Qt::AlignCenter);
        Replace(board, loading);
    }

    QWidget* page = w.Bands("Auto,*", {window_.Space(headerHost, 14, 15), board});
    page->setObjectName("CalendarPage");
    if (!editor) Display(board, CalendarMode, range, features_.renderToken());
    return page;
}

std::vector<std::pair<CalendarFile, int>> InboxCalendar::RemoteFiles() const {
    std::vector<std::pair<CalendarFile, int>> files;
    for (const auto& [key, state] : features_.services.Sources().Services) {
        if (key.second != kCalendars || !state || !state->Enabled || !state->Chosen) continue;
        for (const DavEntry& item : state->Items)
            if (item.Event) files.emplace_back(*item.Event, key.first);
    }
    return files;
}

void InboxCalendar::Appointments(DateTime from, DateTime to, std::stop_token token,
                                 std::function<void(AppointmentList)> done,
                                 std::function<void(std::exception_ptr)> failed) {
    std::shared_ptr<AccountCache> store = window_.StoreBound() ? window_.Store() : nullptr;
    const bool samples = !store && window_.Options().DemoMode;
    RunInBackground<Loaded>(
        &window_.Surface(),
        [files = RemoteFiles(), hidden = HiddenCalendars, store, samples, today = Today(), index = index_, from, to,
         token]() mutable {
            Loaded loaded;
            if (samples)
                for (auto& sample : SampleCalendarEvents(today)) files.push_back(std::move(sample));
            if (store) {
                for (auto& [file, calendar] : store->LocalCalendarEvents()) files.emplace_back(std::move(file), calendar);
                loaded.Calendars = store->LocalCalendars();
            }
            loaded.List = ExpandAppointments(files, hidden, *index, from, to, token);
            return loaded;
        },
        [this, done = std::move(done)](Loaded loaded) {
            if (loaded.Calendars) KeepLocalCalendars(std::move(*loaded.Calendars));
            done(std::move(loaded.List));
        },
        std::move(failed), token);
}

void InboxCalendar::ReloadLocalCalendars(std::function<void()> done) {
    const std::shared_ptr<AccountCache> store = window_.StoreBound() ? window_.Store() : nullptr;
    if (!store) return done();
    RunInBackground<std::vector<LocalCalendar>>(
        &window_.Surface(), [store] { return store->LocalCalendars(); },
        [this, store, done](std::vector<LocalCalendar> calendars) {
            if (window_.Store() == store) KeepLocalCalendars(std::move(calendars));
            done();
        },
        [this, done](std::exception_ptr failure) {
            window_.Log().Diagnostic("calendar.reload", failure, std::nullopt, std::source_location::current());
            done();
        });
}

void InboxCalendar::KeepLocalCalendars(std::vector<LocalCalendar> calendars) {
    if (calendars == LocalCalendarTable) return;
    LocalCalendarTable = std::move(calendars);
    RebuildNavigation();
}

void InboxCalendar::Display(QPointer<QWidget> host, int mode, Range range, std::stop_token token) {
    const DateTime from = Midnight(range.First), to = Midnight(range.First.addDays(range.Days));
    Appointments(
        from, to, token,
        [this, host, mode, range](AppointmentList list) {
            if (!host) return;
            WindowServices& window = window_;
            const CalendarSources sources = Sources();
            const auto items = std::make_shared<const std::vector<Appointment>>(std::move(list.Items));
            picker_ = std::make_unique<EventPicker>(
                window, items, headerHost_, select_,
                EventPicker::Actions{[this](std::vector<Appointment> picked, bool remove) {
                                         if (hooks.ConfirmEventAction) hooks.ConfirmEventAction(std::move(picked), remove);
                                     },
                                     [this](const Appointment& appointment) {
                                         if (hooks.OpenEvent) hooks.OpenEvent(appointment);
                                     },
                                     [this](QMenu& menu, const Appointment& appointment) {
                                         if (hooks.EventMenu) hooks.EventMenu(menu, appointment);
                                     }});
            CalendarBoards boards({window, window.Language(), ShownDate, Today(),
                                   [&window](std::string_view text) { return window.T(text); },
                                   [sources](int id) { return sources.SourceName(id); },
                                   [sources](int id) { return sources.Tint(id); },
                                   [this](QDate day) {
                                       CalendarMode = kDay;
                                       ShowDate(day);
                                   },
                                   [this](QDate day) {
                                       if (hooks.EditEvent) hooks.EditEvent(QDateTime(day, QTime(9, 0)));
                                   },
                                   [picker = picker_.get()](EventTile* tile, const Appointment& appointment) {
                                       picker->Bind(tile, appointment);
                                   },
                                   [this](QDate day, int hour) {
                                       if (hooks.EditEvent) hooks.EditEvent(QDateTime(day, QTime(hour, 0)));
                                   }});
            Replace(host, boards.Board(mode, range, *items));
            if (list.Failed > 0)
                window.Notify(FormatText(window.Language(), "{0} série(s) non affichée(s).", list.Failed), true);
        },
        [this, host, token](std::exception_ptr failure) {
            if (!host || token.stop_requested()) return;
            try {
                std::rethrow_exception(failure);
            } catch (const OperationCanceledException&) {
                return;
            } catch (...) {
            }
            QLabel* text = window_.Txt(window_.T("Calendrier indisponible."), false, "Ink", 14);
            text->setAlignment(Qt::AlignCenter);
            Replace(host, text);
        });
}

QWidget* InboxCalendar::MiniCalendar() {
    WindowServices& w = window_;
    const QDate first = FirstDay(ShownDate);
    const QDate start = Monday(first);
    auto* grid = new QWidget;
    grid->setObjectName("MiniCalendar");
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(2);
    const auto days = CalendarBoards::Days(w.Language());
    for (int i = 0; i < 49; ++i) {
        if (i < 7) {
            QLabel* letter = w.Txt(days[static_cast<std::size_t>(i)].left(1).toUpper(), true, "Muted", 12);
            letter->setAlignment(Qt::AlignCenter);
            cells->addWidget(letter, 0, i);
            continue;
        }
        const QDate day = start.addDays(i - 7);
        const bool current = day == ShownDate;
        QLabel* number = w.Txt(QString::number(day.day()), current,
                               current ? "OnAccent" : day.month() == first.month() ? "Ink" : "Muted", 12);
        number->setAlignment(Qt::AlignCenter);
        QAbstractButton* cell = w.Tap(w.Box(number, current ? "Accent" : "Side", false, 4, 12), [this, day] { ShowDate(day); });
        cell->setObjectName(QStringLiteral("MiniDay%1").arg(day.toString("yyyyMMdd")));
        cells->addWidget(cell, i / 7, i % 7);
    }
    for (int c = 0; c < 7; ++c) cells->setColumnStretch(c, 1);
    QLabel* title = w.Txt(CalendarBoards::Capitalized(CalendarBoards::Format(w.Language(), first, "MMMM yyyy")), true,
                          "Ink", 14);
    title->setObjectName("MiniCalendarTitle");
    // Smaller than the page's arrows: the side menu is narrow.
    QAbstractButton* back = w.Tap(w.Box(w.Icon("back", "Ink", 16), "Side", false, 4, 14),
                                  [this] { ShowDate(ShownDate.addMonths(-1)); }, {}, w.T("Mois précédent"));
    back->setObjectName("MiniPrevious");
    QAbstractButton* next = w.Tap(w.Box(w.Icon("right", "Ink", 16), "Side", false, 4, 14),
                                  [this] { ShowDate(ShownDate.addMonths(1)); }, {}, w.T("Mois suivant"));
    next->setObjectName("MiniNext");
    return w.Stack({w.Columns("*,Auto,Auto", {title, back, next}, 2), grid}, 6);
}

CalendarSources InboxCalendar::Sources() const {
    return CalendarSources(features_.services.Sources(), window_.Accounts(), LocalCalendarTable,
                           [this](std::string_view text) { return window_.T(text); }, window_.Language());
}

QWidget* InboxCalendar::DrawerButton() {
    return OrganizerDrawerButton(window_, "CalendarDrawer", features_.setDrawerOpen, features_.layoutPanels);
}

QWidget* InboxCalendar::SourceRow(const CalendarSources& sources, int id) {
    WindowServices& w = window_;
    const bool visible = !HiddenCalendars.contains(id);
    QWidget* marker;
    if (visible) {
        marker = w.Box(w.Icon("check", "#FFFFFF", 13), sources.Tint(id), false, 2, 5);
    } else {
        auto* square = new QWidget;
        square->setFixedSize(13, 13);
        marker = w.Box(square, "Side", true, 2, 5);
    }
    const QString name = sources.SourceName(id);
    QLabel* text = w.Txt(name, false, "Ink", 14);
    text->setWordWrap(false);
    text->setMinimumWidth(0);
    text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QAbstractButton* row = w.Tap(w.Box(w.Columns("Auto,*,Auto", {marker, text, nullptr}, 10), "Side", false, 10, 9),
                                 [this, id, visible] { SetCalendarVisible(id, !visible); });
    row->setObjectName(QStringLiteral("CalendarSource%1").arg(id));
    row->setProperty("calendarShown", visible);
    row->setAccessibleName(name);
    const bool agenda = RemoteSource(id);
    const bool readOnly = sources.ReadOnly(id);
    row->setToolTip(agenda && readOnly ? name + " · " + w.T("Lecture seule") : name);
    QWidget* line = row;
    if (readOnly) {
        line = w.Columns("*,Auto", {row, w.Icon("lock", "Muted", 14)}, 4);
    } else if (w.StoreBound()) {
        const bool google = sources.Google(id);
        const auto fill = [this, id, google](QMenu& menu) {
            WindowServices& window = window_;
            if (id < 0)
                menu.addAction(window.T("Modifier le nom et la couleur…"), [this, id] {
                    if (hooks.EditCalendar) hooks.EditCalendar(id);
                });
            const bool whole = id >= 0 && !google;
            menu.addAction(window.T(whole ? "Vider les calendriers du compte…" : "Vider le calendrier…"), [this, id] {
                if (hooks.PurgeCalendar) hooks.PurgeCalendar(id);
            });
        };
        QLabel* dots = w.Txt(QStringLiteral("•••"), false, "Muted", 13);
        QAbstractButton* options = w.Tap(dots, {}, {}, w.T("Options de") + " " + name);
        QObject::connect(options, &QAbstractButton::clicked, options, [options, fill] {
            QMenu menu(options);
            fill(menu);
            menu.exec(options->mapToGlobal(QPoint(0, options->height())));
        });
        row->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(row, &QWidget::customContextMenuRequested, row, [row, fill](const QPoint& at) {
            QMenu menu(row);
            fill(menu);
            menu.exec(row->mapToGlobal(at));
        });
        line = w.Columns("*,Auto", {row, options}, 2);
    }
    if (agenda) line->setContentsMargins(14, 0, 0, 0);
    return line;
}

QWidget* InboxCalendar::OrganizerNavigation() {
    WindowServices& w = window_;
    const CalendarSources sources = Sources();
    const std::vector<int> shown = sources.Shown();
    std::vector<QWidget*> items;
    QAbstractButton* add = w.Cmd(w.T("Nouvel événement"), [this] {
        features_.setDrawerOpen(false);
        features_.layoutPanels();
        if (hooks.EditEvent) hooks.EditEvent(QDateTime(ShownDate, QTime(9, 0)));
    }, "primary", "plus");
    add->setObjectName("NewEvent");
    for (QLabel* label : add->findChildren<QLabel*>()) label->setWordWrap(false);
    items.push_back(add);
    items.push_back(MiniCalendar());

    QLabel* section = w.Txt(w.T("CALENDRIERS"), false, "Muted", 12);
    QFont f = section->font();
    f.setWeight(static_cast<QFont::Weight>(600));
    section->setFont(f);
    QWidget* sectionRow = window_.Space(section, 8, 10);
    if (w.StoreBound()) {
        std::vector<int> listing;
        for (const int account : sources.SyncOwners(kCalendars))
            if (const auto it = w.Unlocked().find(account);
                it != w.Unlocked().end() && OrganizerSources::CanListAgendas(&it->second))
                listing.push_back(account);
        QAbstractButton* local = w.Symbol("plus", w.T("Créer un calendrier local"), [this] {
            if (hooks.EditCalendar) hooks.EditCalendar(std::nullopt);
        });
        local->setObjectName("AddLocalCalendar");
        local->setToolTip(w.T("Créer un calendrier local"));
        if (!listing.empty()) {
            const QString tip = listing.size() == 1 ? w.T(InboxAgendas::AgendaTitle(sources.Microsoft(listing.front())))
                                                    : w.T("Choisir les agendas");
            QAbstractButton* options = w.Symbol("settings", tip, {});
            options->setObjectName("CalendarOptions");
            options->setToolTip(tip);
            QObject::connect(options, &QAbstractButton::clicked, options, [this, options, listing, sources] {
                if (listing.size() == 1) {
                    if (hooks.ChooseAgendas) hooks.ChooseAgendas(listing.front());
                    return;
                }
                QMenu menu(options);
                for (const int account : listing)
                    menu.addAction(sources.SourceName(account), [this, account] {
                        if (hooks.ChooseAgendas) hooks.ChooseAgendas(account);
                    });
                menu.exec(options->mapToGlobal(QPoint(0, options->height())));
            });
            sectionRow = w.Columns("*,Auto,Auto", {sectionRow, options, local}, 2);
        } else {
            sectionRow = w.Columns("*,Auto", {sectionRow, local}, 4);
        }
    }
    items.push_back(sectionRow);
    for (const int id : shown) items.push_back(SourceRow(sources, id));

    items.push_back(window_.Space(OrganizerTransferRow(w, [this](bool import) { if (hooks.OpenTransfer) hooks.OpenTransfer(import); }), 0, 10));
    if (std::any_of(shown.begin(), shown.end(), [](int id) { return id >= 0; })) {
        QAbstractButton* refresh = w.Cmd(w.T("Actualiser"), [this] {
            for (const int account : Sources().SyncOwners(kCalendars))
                features_.services.SyncService(account, kCalendars, true, false, false);
        }, "secondary", "refresh");
        refresh->setObjectName("RefreshCalendars");
        items.push_back(refresh);
    }
    for (const int account : sources.SyncOwners(kCalendars)) {
        const auto state = features_.services.Sources().State(account, kCalendars);
        if (!state || !state->Status) continue;
        QString line = features_.services.StatusText(account, kCalendars);
        if (shown.size() >= 3) line = sources.SourceName(account) + " · " + line;
        QLabel* status = w.Txt(line, false, "Muted", 12);
        status->setObjectName("CalendarStatus");
        items.push_back(status);
    }
    QWidget* menu = w.Stack(items, 4);
    menu->setObjectName("CalendarNavigation");
    return window_.Space(menu, 4, 8);
}

void InboxCalendar::RebuildNavigation() {
    if (window_.Page() != pages::kCalendar) return;
    auto* host = window_.Layout().Part<QScrollArea>("OrganizerMenu");
    if (!host || !host->widget()) return;
    QWidget* menu = OrganizerNavigation();
    Replace(host->widget(), menu);
    window_.DressPage(menu);
    if (auto* box = qobject_cast<QVBoxLayout*>(host->widget()->layout())) box->addStretch(1);
}

void InboxCalendar::SetCalendarVisible(int id, bool visible) {
    const bool changed = visible ? HiddenCalendars.erase(id) > 0 : HiddenCalendars.insert(id).second;
    if (!changed) return;
    features_.remember("calendar.hidden." + std::to_string(id), visible ? 0 : 1);
    if (window_.Page() == pages::kCalendar) window_.Draw();
    if (UpcomingVisible()) RefreshUpcoming();
}

void InboxCalendar::FocusSource(int id) {
    const std::vector<int> shown = Sources().Shown();
    if (std::find(shown.begin(), shown.end(), id) == shown.end()) {
        window_.Notify(window_.T("Activez la synchronisation dans les paramètres du compte.").toStdString(), true);
        return;
    }
    for (const int source : shown) {
        const bool visible = source == id;
        const bool changed = visible ? HiddenCalendars.erase(source) > 0 : HiddenCalendars.insert(source).second;
        if (changed) features_.remember("calendar.hidden." + std::to_string(source), visible ? 0 : 1);
    }
    features_.setDrawerOpen(false);
    features_.layoutPanels();
    window_.Draw();
}

std::optional<std::string> InboxCalendar::CalendarSpace() const {
    return CalendarSources::CalendarSpace(window_.StoreBound(), hooks.CloudTrouble && hooks.CloudTrouble(),
                                          hooks.Device ? hooks.Device() : std::nullopt);
}

bool InboxCalendar::PickerKey(int key, Qt::KeyboardModifiers modifiers) {
    const auto& open = features_.services.hooks;
    if (!picker_ || window_.Page() != pages::kCalendar || (open.EditorOpen && open.EditorOpen()) ||
        (open.ImportOpen && open.ImportOpen()))
        return false;
    // Ctrl+A and Delete in a text box (the search field) stay the box's own.
    if (QWidget* focus = QApplication::focusWidget();
        qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus))
        return false;
    return picker_->KeyDown(key, modifiers);
}

bool InboxCalendar::UpcomingVisible() const {
    QWidget* pane = window_.Layout().Part("UpcomingPane");
    return pane && !pane->isHidden();
}

void InboxCalendar::ToggleUpcoming() {
    UpcomingShown = !UpcomingShown;
    features_.remember("upcoming", UpcomingShown ? 1 : 0);
    features_.layoutPanels();
}

void InboxCalendar::LayoutUpcoming() {
    Skeleton& ui = window_.Layout();
    const bool toggle = upcomingPossible();
    if (QWidget* button = ui.Part("ToggleAgenda")) button->setVisible(toggle);
    if (QWidget* button = ui.Part("ListAgenda")) button->setVisible(toggle && features_.listReplaced());
    QWidget* pane = ui.Part("UpcomingPane");
    if (!pane) return;
    const bool wanted = toggle && UpcomingShown;
    if (wanted == !pane->isHidden()) return;
    pane->setVisible(wanted);
    if (wanted) {
        features_.upcomingTimer.start();
        RefreshUpcoming();
        return;
    }
    features_.upcomingTimer.stop();
    if (upcoming_) upcoming_->request_stop();
    upcoming_.reset();
    Replace(ui.Part("UpcomingBody"), nullptr);
}

void InboxCalendar::RefreshUpcoming() {
    if (!UpcomingVisible()) return;
    if (upcoming_) upcoming_->request_stop();
    auto source = std::make_shared<std::stop_source>();
    upcoming_ = source;
    const QDateTime now = localNow();
    const DateTime from = Local(now);
    const DateTime to = Midnight(now.date().addDays(kUpcomingDays));
    Appointments(
        from, to, source->get_token(),
        [this, source, from, today = now.date()](AppointmentList list) {
            if (upcoming_ == source) upcoming_.reset();
            WindowServices& w = window_;
            const CalendarSources sources = Sources();
            std::vector<QWidget*> items;
            for (const UpcomingDay& day : UpcomingDays(list.Items, from)) {
                QString label;
                switch (LabelOf(day.Date, today)) {
                    case UpcomingLabel::Running: label = w.T("En cours"); break;
                    case UpcomingLabel::Today: label = w.T("Aujourd’hui"); break;
                    case UpcomingLabel::Tomorrow: label = w.T("Demain"); break;
                    default: label = CalendarBoards::Format(w.Language(), day.Date, "ddd d MMMM");
                }
                QLabel* heading = w.Txt(label, false, "Muted", 13);
                QFont f = heading->font();
                f.setWeight(static_cast<QFont::Weight>(600));
                heading->setFont(f);
                heading->setObjectName("UpcomingDay");
                heading->setContentsMargins(3, 6, 3, 6);
                items.push_back(heading);
                for (const std::size_t i : day.Items) {
                    const Appointment& a = list.Items[i];
                    const DavEntry& e = a.Entry;
                    const QString time = e.AllDay ? w.T("Journée") : CalendarBoards::Clock(*e.Start) + " – " + CalendarBoards::Clock(*e.End);
                    QLabel* title = w.Txt(QString::fromStdString(e.Title), false, "Ink", 14);
                    QFont tf = title->font();
                    tf.setWeight(static_cast<QFont::Weight>(600));
                    title->setFont(tf);
                    title->setMaximumHeight(2 * title->fontMetrics().lineSpacing() + 2);
                    QWidget* content = w.Stack({w.Txt(time, false, "Muted", 12), title}, 4);
                    auto* frame = new QFrame;
                    frame->setObjectName("UpcomingItem");
                    frame->setAttribute(Qt::WA_StyledBackground);
                    const QColor tint = w.Paint(sources.Tint(a.Account));
                    frame->setStyleSheet(QStringLiteral("QFrame#UpcomingItem { background: %1; border: none; border-left: "
                                                        "3px solid %2; border-radius: 6px; }")
                                             .arg(w.Paint("Paper").name(QColor::HexArgb), tint.name(QColor::HexArgb)));
                    auto* inner = new QVBoxLayout(frame);
                    inner->setContentsMargins(10, 10, 10, 10);
                    inner->addWidget(content);
                    const QDate date = day.Date;
                    QAbstractButton* item = w.Tap(frame, [this, date] {
                        ShownDate = date;
                        CalendarMode = kDay;
                        window_.Go(pages::kCalendar);
                    }, {}, sources.SourceName(a.Account) + " · " + QString::fromStdString(e.Title));
                    items.push_back(item);
                }
            }
            if (items.empty()) items.push_back(w.Txt(w.T("Aucun événement dans les 30 prochains jours."), false, "Muted", 14));
            if (list.Failed > 0)
                items.push_back(w.Txt(QString::fromStdString(FormatText(w.Language(), "{0} série(s) indisponible(s).", list.Failed)),
                                      false, "Muted", 12));
            QAbstractButton* open = w.Cmd(w.T("Ouvrir le calendrier"), [this] { window_.Go(pages::kCalendar); }, "plain");
            open->setObjectName("OpenCalendar");
            items.push_back(open);
            QWidget* stack = w.Stack(items, 6);
            stack->setObjectName("UpcomingList");
            if (auto* box = qobject_cast<QVBoxLayout*>(stack->layout())) box->addStretch(1);
            Replace(w.Layout().Part("UpcomingBody"), stack);
        },
        [this, source](std::exception_ptr failure) {
            if (upcoming_ == source) upcoming_.reset();
            if (source->stop_requested()) return;
            try {
                std::rethrow_exception(failure);
            } catch (const OperationCanceledException&) {
                return;
            } catch (...) {
            }
            window_.Notify(window_.T("Impossible de charger les événements à venir.").toStdString(), true);
        });
}

}  // namespace tarnwick
