// The window's construction: options, profile choice, timers, locks, the skeleton and its first texts.
#include "shell/Inbox.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLayout>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "base/Errors.h"
#include "base/ReleaseChannel.h"
#include "layout/Skeleton.h"
#include "shell/DiagnosticLog.h"
#include "shell/DiagnosticWindow.h"
#include "shell/NoticeCard.h"
#include "shell/Texts.h"
#include "store/PortableBackup.h"

namespace tarnwick {
namespace {

std::filesystem::path LocalData() {
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
}

ThemeVariant SystemVariant(const QWidget& w) {
    return w.palette().color(QPalette::Window).lightness() < 128 ? ThemeVariant::Dark : ThemeVariant::Light;
}

}  // namespace

Inbox::Inbox(std::vector<std::string> args, QWidget* parent)
    : Inbox(std::move(args), ReleaseChannel::Root(), LocalData(), parent) {}

Inbox::Inbox(std::vector<std::string> args, const std::filesystem::path& dataRoot,
             const std::filesystem::path& localData, QWidget* parent)
    : QWidget(parent), options_(WindowOptions::From(std::move(args), dataRoot, localData)) {
    setObjectName("Inbox");
    backupTick.setInterval(60'000);
    cloudPoll.setInterval(250);
    mainTimer.setInterval(60'000);
    dragTimer.setInterval(35);
    noticeTimer.setInterval(33);
    upcomingTimer.setInterval(5 * 60'000);
    connect(&noticeTimer, &QTimer::timeout, this, &Inbox::TickNotices);

    // Every file of the profile lives in the working directory; backups keep using the root.
    profile_ = options_.ProfileRoot;
    try {
        profile_ = PortableBackup::ActiveDirectory(options_.ProfileRoot);
    } catch (const IOException&) {
        profileUnreadable_ = true;
    } catch (const InvalidDataException&) {
        profileUnreadable_ = true;
    } catch (const UnauthorizedAccessException&) {
        profileUnreadable_ = true;
    }

    variant_ = options_.Theme == ThemeChoice::Dark    ? ThemeVariant::Dark
               : options_.Theme == ThemeChoice::Light ? ThemeVariant::Light
                                                       : SystemVariant(*this);
    auto* host = new QWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);
    skeleton_ = new Skeleton(host, variant_);
    skeleton_->setParent(this);

    diagnostics_ = std::make_unique<DiagnosticWindow>(profile_);
    log_ = std::make_unique<DiagnosticLog>(profile_, diagnostics_.get());
    log_->Diagnostic(diagnostics_->Until() ? "startup verbose" : "startup");

    notices_ = std::make_unique<NoticeQueue>(NoticeQueue::Hooks{
        .Now = [] { return static_cast<std::int64_t>(QDeadlineTimer::current().deadline()); },
        .Log =
            [this](const std::string& event, const std::string& member, int line, const std::string& text) {
                log_->Diagnostic(event + " member=" + member + " line=" + std::to_string(line), nullptr,
                                 std::string_view(text));
            },
        .SendCaption = [this](long long s) { return FormatText(language_, "Envoi dans {0} s", s); },
        .CancellingCaption = [this] { return tarnwick::T(language_, "Annulation…"); },
        // The send and trash delays belong to the composer and the reader; until they exist an undo card
        // has nothing pending and only goes away.
        .FinishSendDelay = [this](bool) { notices_->Dismiss(std::exchange(notices_->PendingSendUndo, nullptr)); },
        .FinishTrashDelay = [this](bool) { notices_->Dismiss(std::exchange(notices_->PendingTrashUndo, nullptr)); },
        .SendDelayMs = [] { return 10'000.0; },
        .Changed = [this] { SyncNoticeCards(); },
    });
    notices_->SetWindowHeight(height());

    skeleton_->SetLanguage(language_);
    if (auto* chooser = skeleton_->Part<QComboBox>("Account")) {
        chooser->clear();
        chooser->addItem(T("Toutes les boîtes"));
        chooser->setCurrentIndex(0);
    }
    // The left pane waits for the start sequence.
    if (QWidget* left = skeleton_->Part("Left")) left->setEnabled(false);
}

Inbox::~Inbox() = default;

QColor Inbox::ThemeColor(std::string_view key) const { return Theme::Color(key, variant_); }

void Inbox::SetVariant(ThemeVariant variant) {
    if (variant == variant_) return;
    variant_ = variant;
    skeleton_->SetVariant(variant);
    for (NoticeCard* card : cards_) card->ApplyPalette(dark());
}

QString Inbox::T(std::string_view french) const { return QString::fromStdString(tarnwick::T(language_, french)); }

void Inbox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (notices_) {
        notices_->SetWindowHeight(height());
        notices_->Fill();
    }
}

}  // namespace tarnwick
