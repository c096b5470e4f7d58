#include "sidebar/InboxFolderTree.h"

#include "sidebar/FolderRow.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextDocument>
#include <algorithm>
#include <array>

#include "accounts/GoogleMail.h"
#include "contacts/ContactText.h"
#include "diagnostics/DiagnosticLog.h"
#include "layout/Skeleton.h"
#include "layout/TextBlock.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"
#include "shell/Background.h"
#include "shell/Inbox.h"
#include "shell/Symbols.h"
#include "store/AccountCache.h"
#include "text/Case.h"
#include "texts/Texts.h"

namespace tarnwick {

using namespace pages;
using Rules = FolderTreeRules;


namespace {

constexpr std::array<std::pair<const char*, const char*>, 9> kPalette{{{"Par défaut", nullptr},
                                                                       {"Bleu", "#2563EB"},
                                                                       {"Orange", "#F97316"},
                                                                       {"Bleu ciel", "#38BDF8"},
                                                                       {"Violet", "#6961C5"},
                                                                       {"Rose", "#CC4777"},
                                                                       {"Rouge", "#BA2034"},
                                                                       {"Corail", "#FF7A59"},
                                                                       {"Jaune", "#D9AC28"}}};

// Empties the panel's layout; widgets for which keep holds stay alive (a render may put them back).
void ClearChildren(QWidget* panel, const std::function<bool(QWidget*)>& keep = {}) {
    if (!panel || !panel->layout()) return;
    while (QLayoutItem* item = panel->layout()->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !(keep && keep(w))) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

void SetClasses(QWidget* w, const QString& classes) {
    w->setProperty(WidgetStyler::ClassProperty, classes);
    w->setProperty("class", classes);
}

// Sets (or, without a colour, removes) the stroke an icon takes over the style's own.
void SetStrokeSetting(QWidget* icon, const std::optional<std::string>& color) {
    if (!icon) return;
    QStringList entries = icon->property(WidgetStyler::LocalProperty).toString().split(';', Qt::SkipEmptyParts);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [](const QString& e) { return e.startsWith("Stroke="); }),
                  entries.end());
    if (color) entries.append("Stroke=" + QString::fromStdString(*color));
    const QString joined = entries.join(';');
    if (icon->property(WidgetStyler::LocalProperty).toString() != joined) {
        icon->setProperty(WidgetStyler::LocalProperty, joined);
        if (WidgetStyler* styler = WidgetStyler::Of(icon)) styler->Restyle(icon);
    }
}

// A tooltip showing the text as it is: Qt reads a tooltip that looks like markup as markup.
QString PlainTip(const QString& text) {
    return Qt::mightBeRichText(text) ? "<p style=\"white-space:pre\">" + text.toHtmlEscaped() + "</p>" : text;
}

}  // namespace

InboxFolderTree::~InboxFolderTree() = default;

void InboxFolderTree::StartFolderTree() {
    Inbox& w = Window();
    w.listHooks.RenderFolderList = [this] { RenderFolderList(); };
    w.listHooks.UpdateFolderTitle = [this](int account) { UpdateFolderTitle(account); };
    for (int i = 0; i < 6; ++i) {
        // Standing menus of the navigation buttons until the first render replaces them.
        if (QWidget* nav = w.Layout().Part("Nav" + std::to_string(i))) nav->setContextMenuPolicy(Qt::CustomContextMenu);
    }
}

bool InboxFolderTree::GoogleAccount(int account) const {
    const auto& accounts = Window().Accounts();
    return account >= 0 && account < static_cast<int>(accounts.size()) &&
           GoogleMail::Matches(accounts[static_cast<std::size_t>(account)]);
}

FolderDisplayInfo InboxFolderTree::FolderDisplay(const MailFolder& folder) const {
    return Rules::FolderDisplay(folder, GoogleBox(folder));
}

bool InboxFolderTree::NameLess(const std::string& a, const std::string& b) const {
    const auto& languages = Languages();
    const int language = std::clamp(Window().Language(), 0, static_cast<int>(languages.size()) - 1);
    return ContactText::Compare(a, b, languages[static_cast<std::size_t>(language)].Culture) < 0;
}

QString InboxFolderTree::FolderName(FolderSlot slot) const {
    const Inbox& w = Window();
    switch (slot) {
        case FolderSlot::Inbox: return w.T("Réception");
        case FolderSlot::Sent: case FolderSlot::Drafts: case FolderSlot::Archive: case FolderSlot::Trash:
            return w.Titles()[SlotNumber(slot)];
        case FolderSlot::Junk: return w.T("Pourriel");
        case FolderSlot::Templates: return w.T("Modèles");
        default: break;
    }
    for (const MailFolder& f : *folders_)
        if (f.View == slot) {
            const FolderDisplayInfo display = FolderDisplay(f);
            return display.Translate ? w.T(display.Name) : QString::fromStdString(display.Name);
        }
    return w.T("Dossier");
}

int InboxFolderTree::CountMode(FolderSlot slot) const { return Rules::CountMode(Window().StoredPreferences(), slot); }

QString InboxFolderTree::FolderBadge(FolderSlot slot, const std::vector<MailFolder>& folders, int fallback) const {
    return QString::fromStdString(Rules::FolderBadge(slot, folders, fallback, CountMode(slot)));
}

std::vector<std::pair<QString, std::optional<std::string>>> InboxFolderTree::Palette() const {
    std::vector<std::pair<QString, std::optional<std::string>>> palette;
    for (const auto& [name, color] : kPalette)
        palette.emplace_back(Window().T(name), color ? std::optional<std::string>(color) : std::nullopt);
    return palette;
}

void InboxFolderTree::SetFolderList(std::vector<MailFolder> folders, std::map<FolderSlot, FolderStyle> styles) {
    folders_ = std::make_shared<const std::vector<MailFolder>>(std::move(folders));
    styles_ = std::move(styles);
}

std::vector<FolderSlot> InboxFolderTree::PinnedOrder() const {
    return Rules::PinnedOrder(
        styles_, *folders_, Window().StoredPreferences(), [this](FolderSlot s) { return FolderName(s).toStdString(); },
        [this](const std::string& a, const std::string& b) { return NameLess(a, b); });
}

void InboxFolderTree::ShiftPin(FolderSlot slot, int step) {
    Inbox& w = Window();
    std::set<FolderSlot> shown;
    for (const auto& [s, row] : favouriteRows_) shown.insert(s);
    const auto writes = Rules::ShiftPin(PinnedOrder(), slot, step, [&](FolderSlot s) { return shown.contains(s); },
                                        w.StoredPreferences());
    if (writes.empty()) return;
    for (const auto& [key, value] : writes) {
        w.KeepPreference(key, value);
        w.RememberAppearance(key, value);
    }
    RenderFolderList();
}

void InboxFolderTree::SetFolderOption(const std::string& key, std::int32_t value) {
    Inbox& w = Window();
    w.KeepPreference(key, value);
    w.RememberAppearance(key, value);
    RenderFolderList();
    if (w.Page() == kFolders) w.Draw();
}

void InboxFolderTree::CustomizeFolder(FolderSlot slot, const std::optional<std::string>& color, bool pinned) {
    Inbox& w = Window();
    if (!w.Store()) return;
    w.folderCustomisationLock.Acquire([this, slot, color, pinned] {
        Inbox& window = Window();
        RunInBackground<bool>(
            &window, [store = window.Store(), slot, color, pinned] { return store->SetFolderStyle(slot, color, pinned), true; },
            [this, slot, color, pinned](bool) {
                Window().folderCustomisationLock.Release();
                FolderStyle& style = styles_[slot];
                style.Color = color;
                style.Pinned = pinned;
                RenderFolderList();
            },
            [this](std::exception_ptr failure) {
                Window().folderCustomisationLock.Release();
                Window().Error(failure);
            });
    });
}

void InboxFolderTree::DraftCount() {
    Inbox& w = Window();
    Skeleton& ui = w.Layout();
    const int local = w.localDrafts ? static_cast<int>(w.localDrafts().size()) : 0;
    const bool imap = w.HasImap();
    if (auto* button = ui.Part<QAbstractButton>("LocalDrafts")) {
        button->setVisible(imap && local > 0);
        const QString text = w.T("Brouillons locaux") + " · " + QString::number(local);
        if (auto* label = button->findChild<QLabel*>()) label->setText(text);
        button->setAccessibleName(text);
    }
    int count = local;
    if (imap) {
        count = 0;
        const int scope = w.MailScope();
        for (const MailFolder& f : *folders_)
            if (f.View == FolderSlot::Drafts && (scope == 0 || f.Account == scope - 1)) count += f.Total;
    }
    if (auto* badge = ui.Part<QLabel>("Badge3")) badge->setText(count == 0 ? QString() : QString::number(count));
}

QAbstractButton* InboxFolderTree::Row(const QString& name, const std::string& icon, FolderSlot slot,
                                      const QString& count, bool bold, int indent, int scope, bool favourite,
                                      const QString& tip) {
    Inbox& w = Window();
    const auto style = styles_.find(slot);
    const std::optional<std::string> color = style == styles_.end() ? std::nullopt : style->second.Color;
    const bool active = w.MailView() == slot && (!favourite || w.MailTab() != ListTab::Starred);
    // A row that would be drawn exactly as in the last render is that row: most renders change a few
    // counters of a long tree.
    const QString key = QStringList{name, QString::fromStdString(icon), QString::number(SlotNumber(slot)), count,
                                    QString::number(bold), QString::number(indent), QString::number(scope),
                                    QString::number(favourite), QString::number(active),
                                    QString::fromStdString(color.value_or("")), tip, QString::number(w.Variant() == ThemeVariant::Dark)}
                            .join(QChar(0x1f));
    if (const auto kept = lastRows_.find(key); kept != lastRows_.end()) {
        QAbstractButton* row = kept->second;
        lastRows_.erase(kept);
        rows_.emplace(key, row);
        // The list's title marks rows between renders.
        WidgetStyler::SetClass(row, "active", active);
        return row;
    }
    FolderRow::Look look;
    look.Name = name;
    look.Count = count;
    const std::string_view path = Symbols::Path(icon);
    look.IconPath = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    look.IconSize = favourite ? 18 : 19;
    // The colours of the window styles' "folderFavorite", "folderGlyph" (the active entry's in the accent)
    // and "folderCount"; the user's colour of the folder first.
    look.Icon = color ? QColor(QString::fromStdString(*color)) : w.Paint(favourite ? "Accent" : "Muted");
    look.ActiveIcon = color ? look.Icon : w.Paint("Accent");
    look.CountColor = w.Paint(favourite ? "Muted" : "Accent");
    look.BoldCount = bold;
    look.Indent = indent;
    auto* row = new FolderRow(std::move(look));
    SetClasses(row, QStringLiteral("nav"));
    row->setAccessibleName(name);
    const FolderSlot view = slot;
    QObject::connect(row, &QPushButton::clicked, row, [this, view, scope] { Window().Navigate(view, ListTab::All, scope); });
    if (active) SetClasses(row, QStringLiteral("nav active"));
    if (!tip.isEmpty()) row->setAccessibleName(tip);
    row->setToolTip(PlainTip(tip.isEmpty() ? name : tip));
    rows_.emplace(key, row);
    fresh_.push_back(row);
    return row;
}

void InboxFolderTree::RenderFolderList() {
    Inbox& w = Window();
    Skeleton& ui = w.Layout();
    folderRows_.clear();
    QWidget* server = ui.Part("ServerFolders");
    QWidget* children = ui.Part("InboxChildren");
    QWidget* views = ui.Part("GoogleViews");
    lastRows_ = std::move(rows_);
    rows_.clear();
    fresh_.clear();
    std::set<QWidget*> reusable;
    for (const auto& [key, row] : lastRows_) reusable.insert(row);
    const auto keep = [&reusable](QWidget* widget) { return reusable.contains(widget); };
    if (labels_) ClearChildren(labels_, keep);
    for (QWidget* panel : {server, children, views}) ClearChildren(panel, [&](QWidget* widget) {
        return keep(widget) || widget == labels_;
    });
    ClearChildren(ui.Part("PinnedFolders"), keep);
    // Rows this render does not draw again go once it has drawn the others.
    struct Leftovers {
        std::map<QString, QAbstractButton*>& rows;
        ~Leftovers() {
            // Not taken out of their panel first: that makes each a window of its own, at a high cost.
            for (const auto& [key, row] : rows) {
                row->hide();
                row->deleteLater();
            }
            rows.clear();
        }
    } leftovers{lastRows_};
    QWidget* nav1 = ui.Part("Nav1");
    QWidget* nav4 = ui.Part("Nav4");
    if (nav1) nav1->setVisible(true);
    if (nav4) nav4->setVisible(true);
    if (!w.StoreBound()) return;

    w.ShowMailScope();
    const int scope = w.MailScope();
    const bool single = w.SingleAccount();
    std::vector<MailFolder> working;
    working.reserve(folders_->size());
    for (const MailFolder& f : *folders_)
        if (scope > 0 ? f.Account == scope - 1 : (single || f.View < FolderSlot::User)) working.push_back(f);
    const bool gmailView = scope > 0 ? GoogleAccount(scope - 1) : single && GoogleAccount(0);
    const auto inSlot = [&](FolderSlot slot) {
        std::vector<MailFolder> in;
        for (const MailFolder& f : working)
            if (f.View == slot) in.push_back(f);
        return in;
    };

    if (gmailView) {
        const bool starFolder = std::any_of(working.begin(), working.end(), [&](const MailFolder& f) {
            return f.View >= FolderSlot::User && FolderDisplay(f).Icon == "star";
        });
        if (nav1) nav1->setVisible(!starFolder);
        if (nav4) nav4->setVisible(!inSlot(FolderSlot::Archive).empty());
    }

    const std::vector<int>& unread = w.UnreadCounts();
    int inboxUnread = 0;
    if (scope > 0)
        inboxUnread = scope - 1 < static_cast<int>(unread.size()) ? unread[static_cast<std::size_t>(scope - 1)] : 0;
    else
        for (const int n : unread) inboxUnread += n;
    if (auto* badge = ui.Part<QLabel>("Badge0")) badge->setText(FolderBadge(FolderSlot::Inbox, inSlot(FolderSlot::Inbox), inboxUnread));
    DraftCount();
    if (w.HasImap() && CountMode(FolderSlot::Drafts) != 0)
        if (auto* badge = ui.Part<QLabel>("Badge3")) badge->setText(FolderBadge(FolderSlot::Drafts, inSlot(FolderSlot::Drafts), 0));

    static constexpr std::array<std::pair<const char*, FolderSlot>, 5> kIcons{{{"NavIcon0", FolderSlot::Inbox},
                                                                             {"NavIcon2", FolderSlot::Sent},
                                                                             {"NavIcon3", FolderSlot::Drafts},
                                                                             {"NavIcon4", FolderSlot::Archive},
                                                                             {"NavIcon5", FolderSlot::Trash}}};
    for (const auto& [name, slot] : kIcons) {
        const auto style = styles_.find(slot);
        SetStrokeSetting(ui.Part(name), style == styles_.end() ? std::nullopt : style->second.Color);
    }

    const std::optional<int> scopeAccount = scope > 0 ? std::optional<int>(scope - 1) : std::nullopt;
    const EmptyingSet& emptying = w.runningEmptying;

    // Favourites.
    QWidget* pinnedBox = ui.Part("PinnedFolders");
    favouriteRows_.clear();
    for (const FolderSlot slot : PinnedOrder()) {
        std::vector<MailFolder> f = inSlot(slot);
        if (f.empty() && SlotNumber(slot) >= SlotNumber(FolderSlot::Junk)) continue;
        if (favouriteRows_.empty() && pinnedBox) {
            QLabel* heading = w.Txt(w.T("DOSSIERS FAVORIS"), true, "Muted", 11);
            SetClasses(heading, QStringLiteral("muted"));
            heading->setProperty(WidgetStyler::LocalProperty, QStringLiteral("FontSize=11;FontWeight=600"));
            heading->setContentsMargins(10, 5, 10, 5);
            pinnedBox->layout()->addWidget(heading);
            fresh_.push_back(heading);
        }
        const int rowScope = slot < FolderSlot::User ? scope : f.front().Account + 1;
        QAbstractButton* row = Row(FolderName(slot), "star", slot,
                                   FolderBadge(slot, f, Rules::UnreadSum(f)), false, 0, rowScope, true, {});
        favouriteRows_.emplace_back(slot, row);
        if (pinnedBox) pinnedBox->layout()->addWidget(row);
    }

    // What the menus of this render see.
    auto seen = std::make_shared<Snapshot>();
    seen->Folders = folders_;
    seen->Styles = styles_;
    seen->Emptying = emptying;
    for (const auto& [slot, row] : favouriteRows_) seen->FavouriteRows.push_back(slot);
    for (const auto& [account, secret] : w.Unlocked()) seen->Unlocked.insert(account);
    for (std::size_t i = 0; i < w.Accounts().size(); ++i) {
        seen->Addresses.push_back(w.Accounts()[i].Address);
        if (GoogleAccount(static_cast<int>(i))) seen->Google.insert(static_cast<int>(i));
    }
    seen_ = seen;

    for (const auto& [slot, row] : favouriteRows_) AttachFolderMenu(row, slot, scopeAccount);
    if (pinnedBox) pinnedBox->setVisible(!favouriteRows_.empty());
    const std::vector<QAbstractButton*> navigation = w.Navigation();
    static constexpr std::array<int, 6> kNavSlots{0, -1, 1, 2, 3, 4};
    for (std::size_t i = 0; i < navigation.size() && i < kNavSlots.size(); ++i)
        if (navigation[i]) AttachFolderMenu(navigation[i], static_cast<FolderSlot>(kNavSlots[i]), scopeAccount);

    static constexpr std::array<std::pair<const char*, FolderSlot>, 3> kBadges{
        {{"Badge2", FolderSlot::Sent}, {"Badge4", FolderSlot::Archive}, {"Badge5", FolderSlot::Trash}}};
    for (const auto& [name, slot] : kBadges) {
        auto* badge = ui.Part<QLabel>(name);
        if (!badge) continue;
        const std::vector<MailFolder> f = inSlot(slot);
        const bool running = std::any_of(f.begin(), f.end(), [&, s = slot](const MailFolder& m) {
            return emptying.contains({m.Account, s});
        });
        badge->setText(running ? QStringLiteral("…") : FolderBadge(slot, f, Rules::UnreadSum(f)));
        badge->setToolTip(f.size() == 1 && f.front().Conversations
                              ? QString::fromStdString(FormatText(w.Language(), "{0} conversations · {1} messages",
                                                                  *f.front().Conversations, f.front().Total))
                              : QString());
    }

    QWidget* labels = nullptr;
    if (gmailView) {
        if (!labels_) {
            labels_ = new QWidget;
            auto* stack = new QVBoxLayout(labels_);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(0);
        }
        labels = labels_;
        auto* stack = static_cast<QVBoxLayout*>(labels->layout());
        const auto inbox = std::find_if(working.begin(), working.end(),
                                        [](const MailFolder& f) { return f.View == FolderSlot::Inbox; });
        if (inbox != working.end()) {
            const MailFolder folder = *inbox;
            QLabel* heading = w.Txt(w.T("Libellés"), true, "Muted", 13);
            SetClasses(heading, QStringLiteral("muted"));
            heading->setContentsMargins(10, 5, 10, 5);
            QAbstractButton* manage = w.Symbol("settings", w.T("Gérer les libellés"), [this, folder] {
                Window().settingsAccount = folder.Account;
                Window().Go(kFolders);
            });
            manage->setObjectName("ManageLabels");
            QAbstractButton* create = w.Symbol("plus", w.T("Créer un libellé"), [this, folder] {
                Window().FolderPrompt(folder, 6);
            });
            create->setObjectName("CreateLabel");
            create->setEnabled(w.Unlocked().contains(folder.Account));
            QWidget* line = w.Columns("*,Auto,Auto", {heading, manage, create}, 3);
            stack->addWidget(line);
            fresh_.push_back(line);
        }
    }

    const Rules::TreeInput input{working, gmailView, scope, w.StoredPreferences(), emptying,
                                 [this](int account) { return GoogleAccount(account); },
                                 [this](const std::string& a, const std::string& b) {
                                     return NameLess(LowerInvariant(a), LowerInvariant(b));
                                 }};
    for (const Rules::Entry& e : Rules::Entries(input)) {
        QString name;
        if (e.Nested) {
            name = QString::fromStdString(e.Leaf);
        } else if (e.Slot < FolderSlot::User) {
            name = FolderName(e.Slot);
        } else {
            const FolderDisplayInfo display = FolderDisplay(e.Folders.front());
            name = display.Translate ? w.T(display.Name) : QString::fromStdString(display.Name);
        }
        // A nested entry keeps its full name in the tooltip and for screen readers.
        const QString full = !e.Nested               ? QString()
                             : e.Slot < FolderSlot::User ? FolderName(e.Slot)
                                                         : QString::fromStdString(FolderDisplay(e.Folders.front()).Name);
        QAbstractButton* row =
            Row(name, e.Icon, e.Slot, QString::fromStdString(e.Count), e.Bold, e.Indent, e.Scope, false, full);
        AttachFolderMenu(row, e.Slot, scopeAccount);
        folderRows_[e.Slot] = row;
        QWidget* home = e.Place == Rules::Container::InboxChildren ? children
                        : e.Place == Rules::Container::Labels     ? labels
                        : e.Place == Rules::Container::GoogleViews ? views
                                                                   : server;
        if (home && home->layout()) home->layout()->addWidget(row);
    }
    if (children) children->setVisible(children->layout() && children->layout()->count() > 0);
    if (labels && server && server->layout()) {
        server->layout()->addWidget(labels);
        labels->show();
    } else if (labels_) {
        labels_->hide();
    }
    // Only what this render made takes the window styles; the rows it kept have them.
    ui.Styles().Restyle(fresh_);
    fresh_.clear();
}

void InboxFolderTree::UpdateFolderTitle(int scopeAccount) {
    Inbox& w = Window();
    Skeleton& ui = w.Layout();
    const FolderSlot view = w.MailView();
    const ListTab tab = w.MailTab();
    for (const auto& [slot, row] : folderRows_) WidgetStyler::SetClass(row, "active", slot == view);
    for (const auto& [slot, row] : favouriteRows_)
        WidgetStyler::SetClass(row, "active", slot == view && tab != ListTab::Starred);

    QString title;
    if (SlotNumber(view) > 0) title = FolderName(view);
    else if (tab == ListTab::Starred) title = w.T("Favoris");
    else if (w.SingleAccount()) title = w.T("Réception");
    else if (scopeAccount < 0) title = w.T("Boîte unifiée");
    else {
        const std::vector<std::string> names = w.Names();
        if (scopeAccount < static_cast<int>(names.size())) title = QString::fromStdString(names[static_cast<std::size_t>(scopeAccount)]);
    }
    if (auto* box = ui.Part<QLabel>("BoxTitle")) box->setText(title);

    std::vector<MailFolder> f;
    for (const MailFolder& m : *folders_)
        if (m.View == view && (scopeAccount < 0 || m.Account == scopeAccount)) f.push_back(m);
    if (auto* total = ui.Part<QLabel>("FolderTotal")) {
        const bool shown = !f.empty() && w.CurrentQuery().isEmpty() && tab == ListTab::All && w.HasImap();
        QString text = shown ? QString::number(Rules::TotalSum(f)) : QString();
        const bool conversations = f.size() == 1 && f.front().Conversations;
        total->setToolTip(conversations ? QString::fromStdString(FormatText(w.Language(), "{0} conversations · {1} messages",
                                                                            *f.front().Conversations, f.front().Total))
                                        : QString());
        if (conversations && !text.isEmpty()) {
            const auto& preferences = w.StoredPreferences();
            const auto grouping = preferences.find(AccountCache::ConversationSetting(f.front().Account));
            const bool grouped = grouping != preferences.end() && grouping->second == 1;
            if (view == FolderSlot::Trash || (view != FolderSlot::Drafts && grouped))
                text = QString::fromStdString(FormatText(w.Language(), "{0} conversations", *f.front().Conversations));
        }
        total->setText(text);
    }
    if (auto* count = ui.Part<QLabel>("Count")) {
        int n = Rules::UnreadSum(f);
        if (view == FolderSlot::Inbox) {
            const std::vector<int>& unread = w.UnreadCounts();
            n = 0;
            if (scopeAccount >= 0)
                n = scopeAccount < static_cast<int>(unread.size()) ? unread[static_cast<std::size_t>(scopeAccount)] : 0;
            else
                for (const int u : unread) n += u;
        }
        const bool visible = !f.empty() || view == FolderSlot::Inbox;
        count->setText(visible ? QString::number(n) : QString());
        count->setVisible(visible);
    }
}

void InboxFolderTree::AttachFolderMenu(QWidget* control, FolderSlot slot, std::optional<int> account) {
    if (!control) return;
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    // A navigation button keeps its widget across renders: its earlier menu goes.
    QObject::disconnect(control, &QWidget::customContextMenuRequested, nullptr, nullptr);
    std::shared_ptr<const Snapshot> seen = seen_;
    QObject::connect(control, &QWidget::customContextMenuRequested, control,
                     [this, control, seen, slot, account](const QPoint& at) {
                         // Not the control's child: a render may replace the row while the menu is open.
                         std::unique_ptr<QMenu> menu = BuildMenu(seen, slot, account);
                         menu->exec(control->mapToGlobal(at));
                     });
    control->setProperty("twkFolderSlot", SlotNumber(slot));
    control->setProperty("twkFolderAccount", account ? *account : -1);
}

}  // namespace tarnwick
