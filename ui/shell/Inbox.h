#pragma once
// The main window's content and the program's central UI class. Its features live in their own files
// (notices in InboxNotices.cpp, builders in Builders.cpp ...); this header holds the state they share.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "layout/Theme.h"
#include "shell/AsyncSemaphore.h"
#include "shell/Builders.h"
#include "shell/NoticeQueue.h"
#include "shell/WindowOptions.h"

class QVBoxLayout;

namespace tarnwick {

class DiagnosticLog;
class DiagnosticWindow;
class NoticeCard;
class Skeleton;

class Inbox : public QWidget, public Builders {
    Q_OBJECT
public:
    // dataRoot / localData: where profiles and the demonstration mailboxes live (ReleaseChannel::Root
    // and the user's local data folder by default).
    explicit Inbox(std::vector<std::string> args, QWidget* parent = nullptr);
    Inbox(std::vector<std::string> args, const std::filesystem::path& dataRoot, const std::filesystem::path& localData,
          QWidget* parent = nullptr);
    ~Inbox() override;

    // Builders
    bool phone() const override { return width() < 930; }
    bool dark() const override { return variant_ == ThemeVariant::Dark; }
    QColor ThemeColor(std::string_view key) const override;

    const WindowOptions& Options() const { return options_; }
    bool DemoMode() const { return options_.DemoMode; }
    bool Narrow() const { return width() < 810; }
    const std::filesystem::path& ProfileDirectory() const { return profile_; }
    const std::filesystem::path& BackupRoot() const { return options_.ProfileRoot; }
    bool ProfileUnreadable() const { return profileUnreadable_; }
    ThemeVariant Variant() const { return variant_; }
    void SetVariant(ThemeVariant variant);
    int Language() const { return language_; }
    QString T(std::string_view french) const;
    Skeleton& Layout() const { return *skeleton_; }
    DiagnosticLog& Log() const { return *log_; }

    // Notices: the one channel for errors and confirmations outside a page.
    void Notify(const std::string& text, bool error = false,
                std::source_location caller = std::source_location::current());
    void Tell(const std::string& text, std::source_location caller = std::source_location::current());
    NoticeRef EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel = {});
    void DismissNotice(const NoticeRef& card);
    void UndoNotice(const NoticeRef& card);
    std::vector<NoticeRef> Notices() const { return notices_->Notices(); }
    int NoticeLimit() const { return notices_->NoticeLimit(); }
    void TickNotices();
    NoticeQueue& NoticeModel() const { return *notices_; }

    // A long job's progress card, dismissed when the scope ends.
    class MailActivityScope {
    public:
        MailActivityScope(Inbox& window, const std::string& caption, std::function<void()> cancel = {});
        MailActivityScope(const MailActivityScope&) = delete;
        ~MailActivityScope() { Dispose(); }
        void Update(const std::string& caption, bool known, double value);
        void Dispose();

    private:
        QPointer<Inbox> window_;
        NoticeRef card_;
    };

    // The window's timers and locks (locks are awaited, never blocked on).
    QTimer backupTick, cloudPoll, mainTimer, dragTimer, noticeTimer, upcomingTimer;
    AsyncSemaphore mailLock{1, 1}, pageLoadLock{1, 1}, folderCustomisationLock{1, 1}, agendaLimit{3, 3},
        photoLimit{4}, appointmentLimit{3};

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void SyncNoticeCards();

    WindowOptions options_;
    std::filesystem::path profile_;
    bool profileUnreadable_ = false;
    ThemeVariant variant_ = ThemeVariant::Light;
    int language_ = 0;
    std::unique_ptr<DiagnosticWindow> diagnostics_;
    std::unique_ptr<DiagnosticLog> log_;
    Skeleton* skeleton_ = nullptr;
    std::unique_ptr<NoticeQueue> notices_;
    std::vector<NoticeCard*> cards_;
};

}  // namespace tarnwick
