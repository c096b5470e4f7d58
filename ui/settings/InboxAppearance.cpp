/*
 * Builds the appearance settings and carries a choice made there to the theme, the message rows,
 * the composer and the stored preferences. appearance_ holds the values in force: a control's
 * handler typically changes it, applies the effect, then has RememberAppearance write the value in
 * the background. At start the data runs the other way, from RestoreAppearance, which loads the
 * stored values, to ApplyStoredAppearance, which replaces appearance_ and applies it piece by
 * piece. Tiles and segments are built with their chosen state fixed, so their handlers ask Redraw
 * for a new page. While a list preview exists, sample_ points to it, so that class changes reach
 * it together with the real rows.
 */
#include "settings/InboxAppearance.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>

#include "layout/MessageRowDelegate.h"
#include "layout/MessageRowModel.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "composer/SendDelivery.h"
#include "shell/Background.h"
#include "composer/InboxComposer.h"
#include "reader/InboxFind.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {

using namespace pages;

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString Qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }
// Qt reads eight hex digits as alpha first, the order HexArgb writes: black at alpha 128 becomes
// #80000000. An opaque colour keeps the six-digit form.
QString Css(const QColor& c) { return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb); }

// The variant the platform asks for, before the window's own palette covers it.
ThemeVariant SystemVariant() {
    // The style's standard palette does not follow a palette set on the application, so a theme
    // already applied does not feed back into the answer. Lightness runs from 0 to 255: 32 gives
    // Dark, 240 gives Light.
    return QApplication::style()->standardPalette().color(QPalette::Window).lightness() < 128 ? ThemeVariant::Dark
                                                                                              : ThemeVariant::Light;
}

// The switch card and the sample side by side from 610 wide, one above the other below.
class PreviewGrid : public QWidget {
public:
    // Starts stacked, so that both widgets are in the layout before the first resize event brings
    // the real width. The layout makes them children of this grid, which then deletes them with
    // itself.
    PreviewGrid(QWidget* switches, QWidget* sample) : switches_(switches), sample_(sample) {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->addWidget(switches_, 0, 0, Qt::AlignTop);
        Arrange(false);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Arrange(event->size().width() >= 610);
    }

private:
    void Arrange(bool wide) {
        // Resizing a window sends many events, but the layout is touched only when the width
        // crosses the limit, from 609 to 610 for instance. arranged_ lets the constructor's call
        // through, which asks for false while wide_ is already false.
        if (arranged_ && wide == wide_) return;
        arranged_ = true;
        wide_ = wide;
        // Takes the sample out of its cell without deleting it; otherwise the layout would hold it
        // in two cells once it is added again.
        grid_->removeWidget(sample_);
        if (wide) {
            grid_->addWidget(sample_, 0, 1, Qt::AlignTop);
            // At 610 wide, 598 remain beside the gap of 12, which the shares 100 and 115 split
            // into about 278 and 320, as far as the minimum widths allow.
            grid_->setColumnStretch(0, 100);
            grid_->setColumnStretch(1, 115);
            grid_->setHorizontalSpacing(12);
            grid_->setVerticalSpacing(0);
        } else {
            grid_->addWidget(sample_, 1, 0);
            grid_->setColumnStretch(0, 1);
            // Stretch factors outlast the widget that stood in the column: left at 115, the empty
            // second column would go on claiming width.
            grid_->setColumnStretch(1, 0);
            grid_->setHorizontalSpacing(0);
            grid_->setVerticalSpacing(12);
        }
    }

    QWidget* switches_;
    QWidget* sample_;
    QGridLayout* grid_ = nullptr;
    bool wide_ = false, arranged_ = false;
};

// A sample row as the list draws a message without an account.
Header SampleRow(const char* sender, const QString& subject, const QString& line, qint64 date, bool unread,
                 bool starred, bool attached, int id) {
    Header h;
    h.Id = id;
    h.Sender = sender;
    h.Subject = subject.toStdString();
    h.Unread = unread;
    h.Favorite = starred;
    MessageInfo info;
    // The id doubles as the message key in text form, 2 becoming "2", so sample rows need
    // different ids.
    info.Key = std::to_string(id);
    // Seconds since the epoch, as the preview takes them from the clock.
    info.Date = date;
    info.From = sender;
    info.Attached = attached;
    info.Body = line.toStdString();
    h.Real = info;
    return h;
}

// Gives the list exactly the height of its rows, so it needs no scrolling: rows of 60 and 48
// without a frame give 108. The model and the delegate must be set before, and the call repeated
// whenever a class changes the row height.
void FitRows(QListView* list) {
    int height = 0;
    for (int row = 0; row < list->model()->rowCount(); ++row) height += list->sizeHintForRow(row);
    list->setFixedHeight(height + 2 * list->frameWidth());
}

}  // namespace

InboxAppearance::InboxAppearance(WindowServices& window, AppearanceFeatures features)
    : window_(window), features_(std::move(features)) {
    // Until a store is read, the theme is the one the window was started with.
    const ThemeChoice forced = window_.Options().Theme;
    // 1 goes with a forced dark theme and 0 with a forced light one, the same pairs as in
    // ApplyStoredAppearance; 2 stands when neither is forced. Only the index is set here, the
    // colours change in ApplyTheme.
    appearance_.ThemeIndex = forced == ThemeChoice::Dark ? 1 : forced == ThemeChoice::Light ? 0 : 2;
}

// Saves one preference and returns before the write is done. Without a store the choice lives in
// memory only, and while the store is not bound just the keys that SavedWithoutAccounts accepts
// are written. A failed write leaves the choice in force and shows a notice.
void InboxAppearance::RememberAppearance(const std::string& key, int value) {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return;
    if (!w.StoreBound() && !AppearancePreferences::SavedWithoutAccounts(key)) return;
    // The job holds its own shared_ptr, so the store stays alive until the write has ended, even
    // if the window lets go of it meanwhile.
    RunInBackground<bool>(
        &w.Surface(),
        [store, key, value] {
            store->SetPreference(key, value);
            return true;
        },
        [](bool) {},
        [&w](std::exception_ptr) { w.Tell(w.T("Impossible d’enregistrer les réglages sur ce PC.").toStdString()); });
}

// Without a store, or when reading fails, the values set so far stay in force. The stored values
// are applied in the result callback and not in the job, because applying them touches widgets.
void InboxAppearance::RestoreAppearance() {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return;
    RunInBackground<std::map<std::string, std::int32_t>>(
        &w.Surface(), [store] { return store->LoadPreferences(); },
        [this](std::map<std::string, std::int32_t> stored) { ApplyStoredAppearance(stored); },
        [&w](std::exception_ptr) { w.Tell(w.T("Impossible de lire les réglages de ce PC.").toStdString()); });
}

void InboxAppearance::ApplyStoredAppearance(const std::map<std::string, std::int32_t>& stored) {
    WindowServices& w = window_;
    const ThemeChoice forced = w.Options().Theme;
    // The forced theme as an index, or nullopt when the window was started without one.
    const std::optional<int> forcedTheme = forced == ThemeChoice::Dark    ? std::optional(1)
                                           : forced == ThemeChoice::Light ? std::optional(0)
                                                                          : std::nullopt;
    // This comes first because the steps below take their values from appearance_. Besides the
    // stored values, Restore receives the index that matches the platform, 1 for dark and 0 for
    // light, and the forced one.
    appearance_ = AppearancePreferences::Restore(stored, SystemVariant() == ThemeVariant::Dark ? 1 : 0, forcedTheme);
    features_.replacesList = appearance_.TwoColumns;
    SetListClass("compact", appearance_.Compact);
    SetListClass("noPreview", appearance_.NoPreview);
    SetListClass("noAvatar", appearance_.NoAvatar);
    SetTextSize(appearance_.TextSize);
    PublishSendSettings();
    features_.applyLanguage(appearance_.Language);
    // ApplyTheme and not SetTheme, which would write the value just read straight back to the
    // store.
    ApplyTheme(appearance_.ThemeIndex);
    if (appearanceApplied) appearanceApplied();
    features_.layoutPanels();
}

// Takes over reading preferences settled by the caller. In contrast to the switch handlers it does
// not go through RememberAppearance; it hands the values to keepPreference, the flags as 1 or 0
// and the delay as its number of seconds.
void InboxAppearance::ShowReadingPreferences(bool compact, bool noPreview, bool noAvatar,
                                             int readDelaySeconds) {
    appearance_.Compact = compact;
    appearance_.NoPreview = noPreview;
    appearance_.NoAvatar = noAvatar;
    appearance_.ReadDelaySeconds = readDelaySeconds;
    SetListClass("compact", compact);
    SetListClass("noPreview", noPreview);
    SetListClass("noAvatar", noAvatar);
    // The reader reads its delay from the preferences in memory.
    features_.keepPreference("compact", compact ? 1 : 0);
    features_.keepPreference("noPreview", noPreview ? 1 : 0);
    features_.keepPreference("noAvatar", noAvatar ? 1 : 0);
    features_.keepPreference("read_delay", readDelaySeconds);
}

// The composer's delivery has its own fields for these values, so a change to Review or
// SendDelaySeconds reaches it only through this call.
void InboxAppearance::PublishSendSettings() {
    SendDelivery& delivery = features_.composer.Delivery();
    delivery.reviewChecks = appearance_.Review;
    delivery.sendDelaySeconds = appearance_.SendDelaySeconds;
}

// Sets the class on the real rows and, while one is shown, on the preview, whose height must then
// be measured again. Either may be absent. The real rows also serve as the record from which
// MessageListPreview reads the state of its switches.
void InboxAppearance::SetListClass(const QString& name, bool on) {
    if (QWidget* rows = window_.Layout().Part("Rows")) WidgetStyler::SetClass(rows, name, on);
    if (sample_) {
        WidgetStyler::SetClass(sample_, name, on);
        FitRows(sample_);
    }
}

// Applies a theme without saving it. Colours overwritten by an earlier palette are put back first,
// so palettes do not pile up: after going from one palette theme to another, the saved colours are
// still the base ones and not those of the first palette.
void InboxAppearance::ApplyTheme(int theme) {
    // Noted before the list is cleared, because the test at the end needs to know whether colours
    // were put back.
    const bool restored = !savedThemeColours_.empty();
    // The variant is part of the saved key, so a colour returns to the variant it was taken from
    // even when the new theme uses the other one.
    for (const auto& [brush, colour] : savedThemeColours_) Theme::SetColor(brush.first, brush.second, colour);
    savedThemeColours_.clear();
    // Keeps the index inside the theme table read next: -1 becomes 0, and kThemes becomes kThemes
    // - 1.
    appearance_.ThemeIndex = std::clamp(theme, 0, AppearancePreferences::kThemes - 1);
    const ThemeEntry& entry = AppearancePreferences::Themes()[static_cast<std::size_t>(appearance_.ThemeIndex)];
    const ThemeVariant variant = entry.Base == ThemeBase::Dark    ? ThemeVariant::Dark
                                 : entry.Base == ThemeBase::Light ? ThemeVariant::Light
                                                                  : SystemVariant();
    if (AppearancePreferences::HasPalette(appearance_.ThemeIndex)) {
        for (std::size_t i = 0; i < Theme::Keys.size(); ++i) {
            const std::string key(Theme::Keys[i]);
            // The colour must be read before the next line overwrites it. Palette entries belong
            // to Theme::Keys by position, so both must keep the same order.
            savedThemeColours_.push_back({{key, variant}, Theme::Color(key, variant)});
            Theme::SetColor(key, variant, QColor(Qs(entry.Palette[i])));
        }
    }
    // The brushes may have changed under an unchanged variant: every control takes them again. With the
    // same brushes and the same variant (a profile's stored theme at start, most often) every control
    // already wears them, and a walk over the whole window would only dress it the same.
    const bool samePalette = !restored && !AppearancePreferences::HasPalette(appearance_.ThemeIndex);
    const ThemeVariant current = window_.dark() ? ThemeVariant::Dark : ThemeVariant::Light;
    // Going from a palette theme to a plain light one leaves the variant at Light, but restored is
    // true, so the controls are still dressed again. A plain light theme applied to a light window
    // with nothing saved returns here.
    if (samePalette && variant == current) return;
    features_.restyle(variant);
}

// Saves the index as ApplyTheme has clamped it, so a number out of range does not reach the store.
void InboxAppearance::SetTheme(int theme) {
    ApplyTheme(theme);
    RememberAppearance("theme", appearance_.ThemeIndex);
}

// Sizes 0, 1 and 2 give fonts of 14, 16 and 18 and, for the part "After", line heights of 22, 25
// and 28. Other numbers are held to the nearest end, so 5 counts as 2.
void InboxAppearance::SetTextSize(int size) {
    appearance_.TextSize = std::clamp(size, 0, 2);
    Skeleton& ui = window_.Layout();
    // As the parts' own settings, so that a later restyle (a theme change) keeps them.
    for (const char* name : {"Body", "After"})
        WidgetStyler::SetLocal(ui.Part(name), "FontSize", QString::number(14 + 2 * appearance_.TextSize));
    WidgetStyler::SetLocal(ui.Part("After"), "LineHeight", QString::number(22 + 3 * appearance_.TextSize));
    features_.find.UpdateBodySpacing();
}

void InboxAppearance::Redraw() {
    WindowServices& w = window_;
    // The page is noted now and compared when the timer fires: if another page has been opened in
    // between, nothing is drawn. The surface is the timer's context, so the call is dropped if the
    // surface is gone by then.
    const int page = w.Page();
    // After the click has returned: the page that holds the control is replaced.
    QTimer::singleShot(0, &w.Surface(), [&w, page] {
        if (w.Page() == page) w.Draw();
    });
}

// Puts a tile's content in a box, with an accent edge of 2 pixels when chosen. The colours are
// written into the style sheet as text, so a later choice or theme shows only on a newly built
// tile.
QWidget* InboxAppearance::Framed(QWidget* child, bool chosen, int padding, int radius, int) {
    WindowServices& w = window_;
    QWidget* box = w.Box(child, "Paper", true, padding, radius);
    if (chosen)
        box->setStyleSheet(QStringLiteral("QFrame#Box { background: %1; border: 2px solid %2; border-radius: %3px; }")
                               .arg(Css(w.Paint("Paper")), Css(w.Paint("Accent")))
                               .arg(radius));
    return box;
}

// The blocks must match the columns of the definition, two for "2*,7*" and three for "2*,3*,4*".
// Empty blocks have no height of their own, so the fixed height is what makes the picture visible.
QWidget* InboxAppearance::Miniature(std::vector<QWidget*> columns, std::string_view definition, int height, int) {
    WindowServices& w = window_;
    QWidget* inner = w.Columns(definition, std::move(columns), 0);
    QWidget* box = w.Box(inner, "Line", false, 2, 7);
    box->setFixedHeight(height);
    return box;
}

namespace {

// A plain coloured area. The selector carries the object name, so that the rule does not spread to
// other frames.
QWidget* Block(const QString& colour, int radius = 0) {
    auto* block = new QFrame;
    block->setObjectName("Block");
    block->setAttribute(Qt::WA_StyledBackground);
    block->setStyleSheet(QStringLiteral("QFrame#Block { background: %1; border-radius: %2px; }").arg(colour).arg(radius));
    return block;
}

// A band of fixed height on top, with the paper taking whatever is left through its row stretch:
// at a height of 50, a band of 12 leaves 38.
QWidget* BandOver(const QString& accent, const QString& paper, int band) {
    auto* column = new QWidget;
    auto* l = new QGridLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    QWidget* top = Block(accent);
    top->setFixedHeight(band);
    l->addWidget(top, 0, 0);
    l->addWidget(Block(paper), 1, 0);
    l->setRowStretch(1, 1);
    return column;
}

}  // namespace

// The index is used on the theme table without a check, so it must lie between 0 and kThemes - 1.
// Whether the tile is the chosen one is settled here, at build time.
QWidget* InboxAppearance::ThemeTile(int theme) {
    WindowServices& w = window_;
    const ThemeEntry& entry = AppearancePreferences::Themes()[static_cast<std::size_t>(theme)];
    const bool current = theme == appearance_.ThemeIndex;
    const QString side = Qs(entry.Miniature[0]), accent = Qs(entry.Miniature[1]), last = Qs(entry.Miniature[2]);
    // A theme with a palette shows its own third colour as paper. Among the others only a dark
    // base gets the dark paper; a theme that follows the platform is drawn on white, whatever the
    // platform's variant.
    const QString paper = AppearancePreferences::HasPalette(theme) ? last
                          : entry.Base == ThemeBase::Dark          ? QStringLiteral("#172239")
                                                                   : QStringLiteral("#FFFFFF");
    QWidget* miniature =
        Miniature({Block(side), BandOver(accent, paper, 12), Block(last)}, "2*,3*,4*", w.phone() ? 38 : 54, 12);
    QLabel* label = w.Txt(w.T(entry.Label), true, current ? "Accent" : "Ink", 13);
    label->setAlignment(Qt::AlignCenter);
    QWidget* tile = Framed(w.Stack({miniature, label}, 7), current, 7, 13);
    QAbstractButton* tap = w.Tap(tile, [this, theme] {
        SetTheme(theme);
        Redraw();
    }, {}, w.T(entry.Label));
    tap->setObjectName("Theme" + QString::number(theme));
    tap->setProperty("selected", current);
    return tap;
}

QWidget* InboxAppearance::MailLayoutChoices() {
    WindowServices& w = window_;
    std::vector<QWidget*> tiles;
    struct Tile {
        const char *title, *detail, *name, *columns;
        bool value;
    };
    for (const Tile& t : {Tile{"Deux colonnes", "Le message remplace la liste", "MailTwoColumns", "2*,7*", true},
                          Tile{"Trois colonnes", "Liste et message côte à côte", "MailThreeColumns", "2*,3*,4*", false}}) {
        const bool chosen = appearance_.TwoColumns == t.value;
        const QString side = w.Paint("Side").name(), accent = w.Paint("Accent").name(), paper = w.Paint("Paper").name();
        std::vector<QWidget*> blocks = {Block(side), BandOver(accent, paper, 10)};
        // With two columns the message takes the place of list and message together: 7 is 3 plus
        // 4, so the side column keeps 2 parts of 9 in both pictures.
        if (!t.value) blocks.push_back(Block(paper));
        QWidget* miniature = Miniature(std::move(blocks), t.columns, 48, 10);
        QLabel* title = w.Txt(w.T(t.title), true, chosen ? "Accent" : "Ink", 14);
        QLabel* detail = w.Txt(w.T(t.detail), false, "Muted", 12);
        title->setAlignment(Qt::AlignCenter);
        detail->setAlignment(Qt::AlignCenter);
        detail->setWordWrap(true);
        // Copied for the handler, since t refers to a list that no longer exists when the tile is
        // clicked.
        const bool value = t.value;
        QAbstractButton* tap = w.Tap(Framed(w.Stack({miniature, title, detail}, 6), chosen, 9, 13), [this, &w, value] {
            // A click on the layout already in force neither writes nor redraws.
            if (appearance_.TwoColumns == value) return;
            appearance_.TwoColumns = value;
            features_.replacesList = value;
            RememberAppearance("mail.twoColumns", value ? 1 : 0);
            Redraw();
        }, {}, w.T(t.title));
        tap->setObjectName(t.name);
        tap->setProperty("selected", chosen);
        tiles.push_back(tap);
    }
    return w.Columns("*,*", tiles, 10);
}

// Builds the switches for the message rows and a sample list that shows their effect. Delegate and
// model are children of the list and are deleted with it.
QWidget* InboxAppearance::MessageListPreview() {
    WindowServices& w = window_;
    auto* list = new QListView;
    list->setObjectName("MessageListPreview");
    list->setItemDelegate(new MessageRowDelegate(list));
    auto* model = new MessageRowModel(list);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The sample rows read in the window's language, as the list they stand for.
    model->SetRows({SampleRow("Léa Martin", w.T("Samedi au bord du lac"), w.T("On se retrouve à la gare à 9 h ?"), now,
                              true, false, false, 1),
                    SampleRow("Hugo Bernard", w.T("Les photos du week-end"), w.T("Voici les photos de la balade."),
                              now - 35 * 60, false, true, true, 2)});
    list->setModel(model);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFocusPolicy(Qt::NoFocus);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setAttribute(Qt::WA_TransparentForMouseEvents);
    list->setUniformItemSizes(false);
    list->setStyleSheet("QListView { background: transparent; border: none; }");
    QWidget* rows = w.Layout().Part("Rows");
    WidgetStyler::SetClass(list, "hideAccountBadge", true);
    // The sample starts with the classes of the real rows; without a "Rows" part they are all off.
    for (const char* name : {"compact", "noPreview", "noAvatar"})
        WidgetStyler::SetClass(list, name, rows && WidgetStyler::HasClass(rows, name));
    sample_ = list;
    // A new preview may be built before the old one is deleted. The comparison keeps the end of
    // the old list from clearing a pointer that already leads to the new one. This object must
    // outlive the list, as the handler uses it.
    QObject::connect(list, &QObject::destroyed, list, [this, list] {
        if (sample_ == list) sample_ = nullptr;
    });
    // Measured only now, because the classes set above change the height of the rows.
    FitRows(list);

    struct Row {
        const char *title, *detail, *cls;
        // True when the switch is on while the class is set, as for "compact". "noAvatar" and
        // "noPreview" hide something, so their switches are on while the class is absent.
        bool onWhenSet;
    };
    std::vector<QWidget*> switches;
    for (const Row& r : {Row{"Afficher les initiales", "Identifier les expéditeurs.", "noAvatar", false},
                         Row{"Aperçu du message", "Afficher la première ligne.", "noPreview", false},
                         Row{"Affichage compact", "Réduire la hauteur des lignes.", "compact", true}}) {
        const QString cls = QString::fromLatin1(r.cls);
        const bool set = rows && WidgetStyler::HasClass(rows, cls);
        const bool onWhenSet = r.onWhenSet;
        OptionSwitch* control = w.Switch(w.T(r.title), w.T(r.detail), set == onWhenSet, [this, cls, onWhenSet](bool on) {
            // The reverse of the state passed to the switch: turning the initials on gives true ==
            // false, so "noAvatar" is removed and 0 is saved. Turning "compact" on gives true ==
            // true, so the class is set and 1 is saved.
            const bool nowSet = on == onWhenSet;
            if (cls == "compact") appearance_.Compact = nowSet;
            if (cls == "noPreview") appearance_.NoPreview = nowSet;
            if (cls == "noAvatar") appearance_.NoAvatar = nowSet;
            SetListClass(cls, nowSet);
            RememberAppearance(cls.toStdString(), nowSet ? 1 : 0);
        });
        control->setObjectName(cls);
        switches.push_back(control);
    }

    QWidget* header = w.Space(w.Line({w.Icon("mail", "Accent", 15), w.Txt(w.T("Exemple"), true, "Accent", 13)}, 7), 14, 10);
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet("background: " + Css(w.Paint("Line")) + ";");
    QWidget* sample = w.Box(w.Stack({header, rule, list}, 0), "Paper", true, 0, 13);
    return new PreviewGrid(w.Card(switches), sample);
}

QWidget* InboxAppearance::ReadTiming() {
    WindowServices& w = window_;
    QStringList labels;
    const auto& delays = AppearancePreferences::ReadDelays();
    // Stays -1 when the delay in force is not among those offered.
    int selected = -1;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        labels << QString::fromStdString(AppearancePreferences::ReadDelayLabel(w.Language(), delays[i]));
        if (delays[i] == appearance_.ReadDelaySeconds) selected = static_cast<int>(i);
    }
    // The list of delays is captured by reference, so what ReadDelays returns has to outlive the
    // picker.
    QComboBox* pick = w.Pick(labels, selected, [this, &w, &delays](int index) {
        const int seconds = delays[static_cast<std::size_t>(index)];
        // A store that is not bound counts as none here: the delay then changes in memory only.
        const std::shared_ptr<AccountCache> store = w.StoreBound() ? w.Store() : nullptr;
        if (!store) {
            appearance_.ReadDelaySeconds = seconds;
            return;
        }
        // In contrast to the other settings, memory follows the store: appearance_ takes the new
        // delay once the write has succeeded, and keeps the earlier one if it fails.
        RunInBackground<bool>(
            &w.Surface(),
            [store, seconds] {
                store->SetReadDelaySeconds(seconds);
                return true;
            },
            [this, seconds](bool) { appearance_.ReadDelaySeconds = seconds; },
            [&w](std::exception_ptr) { w.Tell(w.T("Impossible d’enregistrer le délai de lecture.").toStdString()); });
    });
    return PickerRow(pick, "ReadDelay", w.T("Marquer comme lu"), w.T("Après ouverture du message sur cet appareil"),
                     "clock");
}

// The picker keeps to its preferred width but not below the minimum, so that short ones line up:
// on a wide window a preferred 90 becomes 170, while 200 stays 200.
QWidget* InboxAppearance::PickerRow(QComboBox* pick, const char* name, const QString& title, const QString& detail,
                                    std::string_view icon) {
    pick->setObjectName(name);
    pick->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    pick->setMinimumWidth(window_.phone() ? 130 : 170);
    return window_.Item(title, detail, pick, icon);
}

QWidget* InboxAppearance::KeyboardTrashSetting() {
    WindowServices& w = window_;
    OptionSwitch* control = w.Switch(w.T("Confirmer la suppression au clavier"),
                                     w.T("Demander confirmation avant de mettre un message à la corbeille avec Suppr."),
                                     appearance_.ConfirmTrash, [this](bool on) {
                                         // No control has to be drawn differently for this value,
                                         // so it is changed in memory and saved without a redraw.
                                         appearance_.ConfirmTrash = on;
                                         RememberAppearance("mail.confirmKeyboardTrash", on ? 1 : 0);
                                     });
    control->setObjectName("ConfirmKeyboardTrash");
    return control;
}

QWidget* InboxAppearance::SendTiming() {
    WindowServices& w = window_;
    QStringList labels;
    // One entry for each second from 0 to 60, so the chosen index is itself the delay: entry 10
    // stands for 10 seconds. Leaving out a step would break that equality, on which the handler
    // and the initial selection rely.
    for (int i = 0; i <= 60; ++i) labels << QString::fromStdString(AppearancePreferences::SendDelayLabel(w.Language(), i));
    QComboBox* pick = w.Pick(labels, appearance_.SendDelaySeconds, [this](int index) {
        appearance_.SendDelaySeconds = index;
        PublishSendSettings();
        RememberAppearance("mail.sendDelay", index);
    });
    return PickerRow(pick, "SendDelay", w.T("Annuler l’envoi"),
                     w.T("Délai avant envoi sur cet appareil, tous comptes confondus."), "clock");
}

QWidget* InboxAppearance::SendReviewSettings() {
    WindowServices& w = window_;
    struct Row {
        const char *title, *detail, *key;
        // Points to the one flag of SendReview that the row switches, so that a single loop serves
        // all the rows.
        bool SendReview::*flag;
    };
    std::vector<QWidget*> rows;
    for (const Row& r :
         {Row{"Objet vide", "Me prévenir avant d’envoyer un message sans objet.", "Subject", &SendReview::Subject},
          Row{"Pièce jointe oubliée", "Repérer une pièce jointe annoncée dans le texte mais absente du message.",
              "Attachment", &SendReview::Attachment},
          Row{"Confidentialité des Cci", "Me prévenir si une adresse en Cci figure aussi en À ou en Cc.", "Bcc",
              &SendReview::Bcc}}) {
        const std::string key = r.key;
        const auto flag = r.flag;
        OptionSwitch* control = w.Switch(w.T(r.title), w.T(r.detail), appearance_.Review.*flag, [this, key, flag](bool on) {
            // Starts from the checks in force at the click and not from those at build time, so
            // flags switched since then on the same page are kept.
            SendReview review = appearance_.Review;
            review.*flag = on;
            appearance_.Review = review;
            PublishSendSettings();
            // The row's key is part of the stored name, "mail.review.Bcc" for instance, so
            // changing it would lose touch with values already saved.
            RememberAppearance("mail.review." + key, on ? 1 : 0);
        });
        control->setObjectName(QString::fromStdString("Review" + key));
        rows.push_back(control);
    }
    return w.Card(rows);
}

// Two labels side by side, of which selected marks 0 or 1; another number marks neither. The
// callback receives the part clicked, even if it was already selected, and must update the
// caller's value, because the redraw that follows builds the control anew from it.
QWidget* InboxAppearance::Segment(const QString& first, const QString& second, int selected,
                                  std::function<void(int)> changed) {
    WindowServices& w = window_;
    std::vector<QWidget*> parts;
    for (int part = 0; part < 2; ++part) {
        const bool on = part == selected;
        QLabel* label = w.Txt(part == 0 ? first : second, true, on ? "Accent" : "Muted", 13);
        label->setAlignment(Qt::AlignCenter);
        QWidget* box = w.Box(label, on ? "Active" : "Paper", false, 8, 7);
        QAbstractButton* tap = w.Tap(box, [this, changed, part] {
            if (changed) changed(part);
            Redraw();
        }, {}, part == 0 ? first : second);
        tap->setObjectName(QStringLiteral("Segment%1").arg(part));
        tap->setProperty("selected", on);
        parts.push_back(tap);
    }
    QWidget* control = w.Box(w.Columns("*,*", parts, 3), "Paper", true, 3, 13);
    control->setMinimumWidth(176);
    return control;
}

// The position in the list is the language number compared with w.Language() and saved, so the
// order of the names must not change.
QWidget* InboxAppearance::LanguagePicker() {
    WindowServices& w = window_;
    // Each language is named in itself, so it can be found whatever the window shows.
    QComboBox* pick = w.Pick({"Français", "English", "Italiano", "Deutsch", "Español", "Português"}, w.Language(),
                             [this, &w](int language) {
                                 if (language == w.Language()) return;
                                 appearance_.Language = language;
                                 RememberAppearance("language", language);
                                 // The page that holds the picker is drawn again in the new language.
                                 QTimer::singleShot(0, &w.Surface(),
                                                    [this, language] { features_.applyLanguage(language); });
                             });
    pick->setObjectName("LanguagePicker");
    pick->setAccessibleName(w.T("Langue"));
    return pick;
}

QWidget* InboxAppearance::Appearance() {
    WindowServices& w = window_;
    std::vector<QWidget*> firstRow, secondRow;
    // The first three themes go to the first row and the rest to the second.
    for (int theme = 0; theme < AppearancePreferences::kThemes; ++theme)
        (theme < 3 ? firstRow : secondRow).push_back(ThemeTile(theme));
    auto* themes = new QWidget;
    auto* grid = new QGridLayout(themes);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    for (int theme = 0; theme < AppearancePreferences::kThemes; ++theme) {
        // Theme 4, for instance, is entry 1 of secondRow and lands in row 1, column 1.
        grid->addWidget(theme < 3 ? firstRow[static_cast<std::size_t>(theme)] : secondRow[static_cast<std::size_t>(theme - 3)],
                        theme / 3, theme % 3);
        grid->setColumnStretch(theme % 3, 1);
    }

    // The size changes the message parts and not this page, so no redraw is needed.
    QComboBox* size = w.Pick({w.T("Petit"), w.T("Standard"), w.T("Grand")}, appearance_.TextSize, [this](int index) {
        SetTextSize(index);
        RememberAppearance("textSize", index);
    });
    QWidget* textSize = PickerRow(size, "TextSize", w.T("Taille du texte"), w.T("Corps des messages"), "file");

    std::vector<QWidget*> sections = {
        features_.pages.Title(w.T("Apparence"), w.T("Personnalisez la lecture sur cet appareil.")),
        w.Section(w.T("Langue de l’interface"), LanguagePicker())};
    sections.push_back(w.Section(w.T("Thème"), themes));
    sections.push_back(w.Section(w.T("Disposition du courrier"), MailLayoutChoices()));
    sections.push_back(w.Section(w.T("Liste des messages"), MessageListPreview()));
    sections.push_back(w.Section(w.T("Lecture"), w.Card({textSize, ReadTiming(), KeyboardTrashSetting()})));
    QWidget* page = w.Stack(sections, 24);
    page->setObjectName("AppearancePage");
    return page;
}

}  // namespace tarnwick
