#pragma once
// A stand-in for the main window that the organizer features are built on: a real store over a fresh
// profile, accounts and their unlocked credentials set by the test, a page number, the skeleton (its
// "JobSlot"), and counts of what the features asked of the window (redraws, notices). The features'
// clocks and time limits are taken over: time moves when the test says, and a limit fires when the test
// fires it.
#include <QDateTime>
#include <QThreadPool>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Files.h"
#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "layout/Skeleton.h"
#include "layout/Theme.h"
#include "mail/MailTransport.h"
#include "shell/AsyncSemaphore.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/ServiceState.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "support/FreshProfile.h"
#include "texts/Texts.h"

namespace tarnwick {
class InboxAgendas;
class InboxJobs;
class InboxServices;
class JobsView;
}  // namespace tarnwick

namespace tarnwick::testing {

// A DAV account on a host no test reaches.
inline Profile Plain(const std::string& address) {
    Profile profile;
    profile.Address = address;
    profile.Incoming = {"dav.example.test", 993, false, address};
    profile.Outgoing = {"dav.example.test", 465, false, address};
    return profile;
}

class OrganizerWindow : public WindowServices {
public:
    // Made and ended in OrganizerWindow.cpp, compiled once, so this header needs no agenda, jobs or
    // services feature.
    OrganizerWindow();
    ~OrganizerWindow() override;

    // Adds an account to the store (and to the window's list); its credentials when given.
    int Add(const Profile& profile, std::optional<AccountSecret> secret = std::nullopt) {
        const int index = store_->Save(profile, nullptr);
        if (secret) unlocked[index] = *secret;
        return index;
    }
    // Fires every pending time limit of at least ms.
    void Fire(int ms) {
        auto pending = std::move(timers);
        timers.clear();
        for (auto& timer : pending)
            if (timer.first >= ms) timer.second();
            else timers.push_back(std::move(timer));
    }
    std::shared_ptr<ServiceState> State(int source, int kind);

    JobsView& Jobs();
    OrganizerView& Services();
    // The services' detection, clocks and hooks, for their own tests and the features that need them.
    InboxServices& ServicesFeature() { return *services_; }
    InboxAgendas& Agendas() { return *agendas_; }
    AsyncSemaphore& Gate() { return gate_; }
    std::shared_ptr<AccountCache>& MutableStore() { return store_; }

    // Builders
    bool phone() const override { return false; }
    bool dark() const override { return false; }
    QColor ThemeColor(std::string_view key) const override { return Theme::Color(key, ThemeVariant::Light); }
    // WindowServices
    QString T(std::string_view french) const override { return QString::fromStdString(tarnwick::T(language, french)); }
    int Language() const override { return language; }
    DiagnosticLog& Log() const override { return log_; }
    DiagnosticWindow& Diagnostics() const override { return diagnostics_; }
    const WindowOptions& Options() const override { return options_; }
    const std::filesystem::path& ProfileDirectory() const override { return dir_.path(); }
    bool StoreBound() const override { return store_ != nullptr; }
    const std::shared_ptr<AccountCache>& Store() const override { return store_; }
    const std::vector<Profile>& Accounts() const override { return store_->Accounts(); }
    const std::map<int, AccountSecret>& Unlocked() const override { return unlocked; }
    const std::map<std::string, std::int32_t>& StoredPreferences() const override { return preferences_; }
    int Page() const override { return page; }
    void Go(int to) override { page = to; }
    void BackPage() override {}
    void Draw() override { ++draws; }
    void Notify(const std::string& text, bool error, std::source_location) override {
        notices.push_back((error ? "! " : "") + text);
    }
    void Tell(const std::string& text, std::source_location) override { notices.push_back("! " + text); }
    NoticeRef EnqueueNotice(const std::string& caption, int kind, std::function<void()>) override {
        auto notice = std::make_shared<Notice>();
        notice->Caption = caption;
        notice->Kind = kind;
        progress.push_back(notice);
        return notice;
    }
    void DismissNotice(const NoticeRef& card) override { std::erase(progress, card); }
    void Error(std::exception_ptr, std::source_location) override { notices.push_back("! error"); }
    Skeleton& Layout() const override { return *skeleton_; }
    bool Narrow() const override { return false; }
    QWidget& Surface() override { return host_; }
    void DressPage(QWidget*) override {}
    AsyncSemaphore& MailLock() override { return mailLock_; }
    std::unique_ptr<MailTransport> OpenTransport(const Profile&, const AccountSecret&) override { return nullptr; }
    bool CanOpenTransport() const override { return false; }
    const QMimeData* Clipboard() const override { return nullptr; }

    std::map<int, AccountSecret> unlocked;
    int page = 11;
    int draws = 0;
    int language = 0;
    std::vector<std::string> notices;
    std::vector<NoticeRef> progress;
    QDateTime utc = QDateTime(QDate(2027, 1, 4), QTime(9, 0), Qt::UTC);
    std::vector<std::pair<int, std::function<void()>>> timers;

private:
    // The application comes before the first widget member.
    struct Application {
        Application() { App(); }
    } application_;
    TempDirectory dir_;
    std::shared_ptr<AccountCache> store_;
    QWidget host_;
    Skeleton* skeleton_ = nullptr;
    WindowOptions options_;
    std::map<std::string, std::int32_t> preferences_;
    mutable DiagnosticWindow diagnostics_{dir_.path()};
    mutable DiagnosticLog log_{dir_.path(), &diagnostics_};
    AsyncSemaphore mailLock_{1, 1};
    AsyncSemaphore gate_{3, 3};
    std::unique_ptr<InboxJobs> jobs_;
    std::unique_ptr<InboxServices> services_;
    std::unique_ptr<InboxAgendas> agendas_;
};

}  // namespace tarnwick::testing
