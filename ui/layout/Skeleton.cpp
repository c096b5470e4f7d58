#include "layout/Skeleton.h"

#include <QAbstractButton>
#include <QListView>
#include <QMainWindow>
#include <QScrollArea>

#include "layout/MailFieldConverter.h"
#include "layout/MessageRowDelegate.h"
#include "layout/SenderBadge.h"
#include "layout/TipPlacement.h"
#include "layout/WidgetStyler.h"
#include "layout/WrapPanel.h"
#include "ui_Inbox.h"

static void InitLayoutResources() { Q_INIT_RESOURCE(layout); }

namespace tarnwick {
namespace {

constexpr std::array<SkeletonPart, 145> Parts = {{
    {"Panels", StyleKind::Grid},
    {"MailHeader", StyleKind::Grid},
    {"MobileHead", StyleKind::Grid},
    {"Menu", StyleKind::Button},
    {"MobileSearch", StyleKind::Button},
    {"SearchRow", StyleKind::Grid},
    {"SearchSlot", StyleKind::Grid},
    {"SearchBox", StyleKind::Border},
    {"Find", StyleKind::Button},
    {"Query", StyleKind::TextBox},
    {"Shortcut", StyleKind::Button},
    {"MatchTools", StyleKind::StackPanel},
    {"MatchCount", StyleKind::TextBlock},
    {"PreviousMatch", StyleKind::Button},
    {"NextMatch", StyleKind::Button},
    {"TopAccount", StyleKind::Border},
    {"TopAccountDot", StyleKind::Ellipse},
    {"TopAccountAddress", StyleKind::TextBlock},
    {"Left", StyleKind::Border},
    {"BoxTitle", StyleKind::TextBlock},
    {"FolderTotal", StyleKind::TextBlock},
    {"RefreshMail", StyleKind::Button},
    {"ListAgenda", StyleKind::Button},
    {"Settings", StyleKind::Button},
    {"MailTabs", StyleKind::Border},
    {"All", StyleKind::Button},
    {"Unread", StyleKind::Button},
    {"Count", StyleKind::TextBlock},
    {"Stars", StyleKind::Button},
    {"StartPicking", StyleKind::Button},
    {"BulkBar", StyleKind::Grid},
    {"MarkPage", StyleKind::Button},
    {"MarkedCount", StyleKind::TextBlock},
    {"BulkRead", StyleKind::Button},
    {"BulkMore", StyleKind::Button},
    {"EndPicking", StyleKind::Button},
    {"Rows", StyleKind::ListBox},
    {"Empty", StyleKind::TextBlock},
    {"Floating", StyleKind::Button},
    {"Pagination", StyleKind::Grid},
    {"Prev", StyleKind::Button},
    {"Page", StyleKind::TextBlock},
    {"Next", StyleKind::Button},
    {"Reader", StyleKind::Grid},
    {"Bar", StyleKind::Grid},
    {"Back", StyleKind::Button},
    {"ResumeDraft", StyleKind::Button},
    {"Reply", StyleKind::Button},
    {"Forward", StyleKind::Button},
    {"Archive", StyleKind::Button},
    {"Delete", StyleKind::Button},
    {"NotJunk", StyleKind::Button},
    {"MoveMail", StyleKind::Button},
    {"Read", StyleKind::Button},
    {"Position", StyleKind::TextBlock},
    {"Up", StyleKind::Button},
    {"Down", StyleKind::Button},
    {"ToggleAgenda", StyleKind::Button},
    {"Html", StyleKind::Button},
    {"ReadingGrid", StyleKind::Grid},
    {"Plain", StyleKind::ScrollViewer},
    {"Letter", StyleKind::StackPanel},
    {"Subject", StyleKind::TextBlock},
    {"ThreadBar", StyleKind::StackPanel},
    {"ThreadToggle", StyleKind::Button},
    {"ThreadOlder", StyleKind::Button},
    {"ThreadPosition", StyleKind::TextBlock},
    {"ThreadNewer", StyleKind::Button},
    {"From", StyleKind::Grid},
    {"SenderContact", StyleKind::Button},
    {"SenderNameLink", StyleKind::Button},
    {"ReaderSender", StyleKind::TextBlock},
    {"SenderAddressLink", StyleKind::Button},
    {"ReaderAddress", StyleKind::TextBlock},
    {"AudienceList", StyleKind::WrapPanel},
    {"FirstAudience", StyleKind::Button},
    {"Audience", StyleKind::TextBlock},
    {"SenderDetails", StyleKind::Button},
    {"ReaderDate", StyleKind::TextBlock},
    {"Star", StyleKind::Button},
    {"MailDetails", StyleKind::Button},
    {"Body", StyleKind::SelectableTextBlock},
    {"BodyNumbers", StyleKind::Canvas},
    {"Scenery", StyleKind::StackPanel},
    {"Picture", StyleKind::Border},
    {"After", StyleKind::SelectableTextBlock},
    {"MailTools", StyleKind::Grid},
    {"RemoteImages", StyleKind::Button},
    {"ImageLabel", StyleKind::TextBlock},
    {"ImageRule", StyleKind::Button},
    {"ProtectionNotice", StyleKind::Border},
    {"ProtectionReason", StyleKind::TextBlock},
    {"TextMode", StyleKind::Button},
    {"Web", StyleKind::ContentControl},
    {"UpcomingPane", StyleKind::Border},
    {"FoldAgenda", StyleKind::Button},
    {"UpcomingBody", StyleKind::Border},
    {"Screen", StyleKind::Border},
    {"NoticeArea", StyleKind::ScrollViewer},
    {"NoticeStack", StyleKind::StackPanel},
    {"Shade", StyleKind::Button},
    {"SideBar", StyleKind::Border},
    {"SidebarLogo", StyleKind::Image},
    {"SidebarName", StyleKind::TextBlock},
    {"MailModule", StyleKind::Button},
    {"ContactsModule", StyleKind::Button},
    {"CalendarModule", StyleKind::Button},
    {"FilesModule", StyleKind::Button},
    {"OrganizerMenu", StyleKind::ScrollViewer},
    {"MailMenu", StyleKind::ScrollViewer},
    {"Compose", StyleKind::Button},
    {"MailChoices", StyleKind::StackPanel},
    {"FolderTree", StyleKind::StackPanel},
    {"PinnedFolders", StyleKind::StackPanel},
    {"Nav0", StyleKind::Button},
    {"NavIcon0", StyleKind::Path},
    {"Badge0", StyleKind::TextBlock},
    {"InboxChildren", StyleKind::StackPanel},
    {"GoogleViews", StyleKind::StackPanel},
    {"Nav1", StyleKind::Button},
    {"Nav2", StyleKind::Button},
    {"NavIcon2", StyleKind::Path},
    {"Badge2", StyleKind::TextBlock},
    {"Nav3", StyleKind::Button},
    {"NavIcon3", StyleKind::Path},
    {"Badge3", StyleKind::TextBlock},
    {"LocalDrafts", StyleKind::Button},
    {"Nav4", StyleKind::Button},
    {"NavIcon4", StyleKind::Path},
    {"Badge4", StyleKind::TextBlock},
    {"Nav5", StyleKind::Button},
    {"NavIcon5", StyleKind::Path},
    {"Badge5", StyleKind::TextBlock},
    {"ServerFolders", StyleKind::StackPanel},
    {"Account", StyleKind::ComboBox},
    {"AccountFooter", StyleKind::StackPanel},
    {"AccountSection", StyleKind::TextBlock},
    {"AddMailbox", StyleKind::Button},
    {"Accounts", StyleKind::StackPanel},
    {"JobSlot", StyleKind::Border},
    {"CacheSlot", StyleKind::Border},
    {"CacheTitle", StyleKind::TextBlock},
    {"CacheRows", StyleKind::StackPanel},
    {"ThemeSwitch", StyleKind::Button},
    {"VaultFailure", StyleKind::Border},
}};

}  // namespace

const std::array<SkeletonPart, 145>& Skeleton::Index() { return Parts; }

QFont Skeleton::WindowFont() {
    QFont f(Theme::FontFamily());
    f.setPixelSize(15);
    return f;
}

Skeleton::Skeleton(QWidget* host, ThemeVariant variant)
    : QObject(host), root_(host), form_(std::make_unique<Ui::InboxSkeleton>()) {
    InitLayoutResources();
    host->setFont(WindowFont());
    form_->setupUi(host);
    for (auto* wrap : host->findChildren<WrapPanel*>()) wrap->AdoptChildren();
    // Scroll viewers show their content's background, never a viewport of their own.
    for (auto* area : host->findChildren<QScrollArea*>()) {
        area->viewport()->setAutoFillBackground(false);
        area->setAutoFillBackground(false);
        if (area->widget()) area->widget()->setAutoFillBackground(false);
        area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
        area->viewport()->setStyleSheet(QStringLiteral("background: transparent;"));
    }
    for (auto* w : host->findChildren<QWidget*>())
        if (w->property("twkPassThrough").toBool()) w->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* rows = host->findChild<QListView*>(QStringLiteral("Rows"));
    rows->setItemDelegate(new MessageRowDelegate(rows));
    rows->setMouseTracking(true);
    rows->setUniformItemSizes(false);
    rows->setSelectionMode(QAbstractItemView::SingleSelection);
    styler_ = new WidgetStyler(host, variant);
    ApplyTexts();
    host->setProperty("UiLanguage", 0);
    host->setProperty("SearchHighlight", QString());
    auto* form = form_.get();
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(form->PreviousMatch), static_cast<QAbstractButton*>(form->NextMatch)})
        connect(b, &QAbstractButton::clicked, this, [this, b] { emit StepMatch(b); });
    connect(form->ThreadToggle, &QAbstractButton::clicked, this, [this, form] { emit ToggleConversation(form->ThreadToggle, {}); });
    connect(qobject_cast<MessageRowDelegate*>(rows->itemDelegate()), &MessageRowDelegate::ConversationToggled, this,
            [this, rows](const QModelIndex& index) { emit ToggleConversation(rows, index); });
    connect(form->SenderContact, &QAbstractButton::clicked, this, [this, form] { emit OpenSenderContact(form->SenderContact); });
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(form->SenderNameLink), static_cast<QAbstractButton*>(form->SenderAddressLink)})
        connect(b, &QAbstractButton::clicked, this, [this, b] { emit OpenReaderSender(b); });
    // The star's tip opens to its left, clear of the pane's edge.
    TipPlacement::Left(form->Star, QPoint(-6, 0));
    styler_->Restyle();
    RefreshReaderBindings();
    // Nothing is focused at start. Left alone, Qt would give the focus to the first button when the
    // window opens (the search button), and the search bar would show its focus outline.
    host->setFocus(Qt::OtherFocusReason);
}

void Skeleton::SetReaderRow(const std::optional<Header>& row) {
    readerRow_ = row;
    RefreshReaderBindings();
}

void Skeleton::SetLanguage(int language) {
    language_ = language;
    if (!root_) return;
    root_->setProperty("UiLanguage", language);
    if (QWidget* window = root_->window(); window != root_) window->setProperty("UiLanguage", language);
    ApplyLanguage(language);
    RefreshReaderBindings();
    form_->Rows->viewport()->update();
}

void Skeleton::RefreshReaderBindings() {
    // Without a row the converter has nothing to convert: an empty date and a blank badge.
    QString date;
    if (readerRow_)
        date = MailFieldConverter::Shared().Convert({QVariant::fromValue(*readerRow_), QVariant(language_)},
                                                    QStringLiteral("ReaderDate"));
    form_->ReaderDate->setText(date);
    auto* badge = root_->findChild<SenderBadge*>();
    if (badge) {
        badge->setText(readerRow_ ? QString::fromStdString(readerRow_->Initials()) : QString());
        badge->setProperty(WidgetStyler::LocalProperty,
                           readerRow_ ? QStringLiteral("Background=%1;Foreground=%2")
                                            .arg(QString::fromStdString(readerRow_->Avatar()), QString::fromStdString(readerRow_->Ink()))
                                      : QStringLiteral("Background=#00FFFFFF"));
        styler_->Restyle(badge);
        badge->SetRow(readerRow_);
    }
    WidgetStyler::SetClass(form_->Star, QStringLiteral("favorite"), readerRow_ && readerRow_->Favorite);
}

Skeleton::~Skeleton() = default;

QWidget* Skeleton::Part(std::string_view name) const {
    if (!root_) return nullptr;
    for (const auto& p : Parts)
        if (p.name == name) return root_->findChild<QWidget*>(QString::fromUtf8(name.data(), qsizetype(name.size())));
    return nullptr;
}

ThemeVariant Skeleton::Variant() const { return styler_->Variant(); }

void Skeleton::SetVariant(ThemeVariant variant) {
    styler_->SetVariant(variant);
    // The rows are painted, not styled: the list's own sheet does not change, so ask for the repaint.
    form_->Rows->viewport()->update();
}

void Skeleton::ApplyTexts(const SkeletonTexts::Translate& translate) {
    if (root_) SkeletonTexts::Apply(root_, translate);
}

void Skeleton::ApplyLanguage(int language) {
    if (root_) SkeletonTexts::Apply(root_, language);
}

QMainWindow* BuildSkeletonWindow(ThemeVariant variant, Skeleton** skeleton) {
    auto* window = new QMainWindow;
    auto* content = new QWidget(window);
    window->setCentralWidget(content);
    auto* built = new Skeleton(content, variant);
    if (skeleton) *skeleton = built;
    return window;
}

}  // namespace tarnwick
