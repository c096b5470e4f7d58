#pragma once
// What the features of the main window share of it: the builders and the theme, the texts and the log,
// the store binding, the router's page changes, the notices, the skeleton, the mail lock and the outside
// services tests replace. A feature is built with this interface (and the other features it works with)
// instead of reaching the whole window; the window implements it. No feature header comes in here.
// UI thread only.
#include <QString>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Builders.h"
#include "shell/NoticeQueue.h"

class QMimeData;
class QWidget;

namespace tarnwick {

class AccountCache;
class AsyncSemaphore;
class DiagnosticLog;
class DiagnosticWindow;
class MailTransport;
class Skeleton;
struct AccountSecret;
struct Profile;
struct WindowOptions;

class WindowServices : public Builders {
public:
    // Texts and log: a French text in the window's language (one of six), and the profile's log.
    virtual QString T(std::string_view french) const = 0;
    virtual int Language() const = 0;
    virtual DiagnosticLog& Log() const = 0;
    // The advanced-diagnostics period the log follows.
    virtual DiagnosticWindow& Diagnostics() const = 0;

    // The command line the window was started with, and the working profile directory (every profile
    // file lives there).
    virtual const WindowOptions& Options() const = 0;
    virtual const std::filesystem::path& ProfileDirectory() const = 0;

    // The store binding: whether the window lives on a store, the store, its accounts, the credentials
    // unlocked in this session and the preferences read from it.
    virtual bool StoreBound() const = 0;
    virtual const std::shared_ptr<AccountCache>& Store() const = 0;
    virtual const std::vector<Profile>& Accounts() const = 0;
    virtual const std::map<int, AccountSecret>& Unlocked() const = 0;
    virtual const std::map<std::string, std::int32_t>& StoredPreferences() const = 0;

    // The router: the page shown (its stable number), a change of page, a step back and a redraw.
    virtual int Page() const = 0;
    virtual void Go(int page) = 0;
    virtual void BackPage() = 0;
    virtual void Draw() = 0;

    // Notices: an information card (an error card with `error`), an error card, a card of a kind with an
    // optional cancel, and its dismissal. The caller's member and line go to the log.
    virtual void Notify(const std::string& text, bool error = false,
                        std::source_location caller = std::source_location::current()) = 0;
    virtual void Tell(const std::string& text, std::source_location caller = std::source_location::current()) = 0;
    virtual NoticeRef EnqueueNotice(const std::string& caption, int kind, std::function<void()> cancel = {}) = 0;
    virtual void DismissNotice(const NoticeRef& card) = 0;
    // Logs a failure of mail work and shows it as an error notice.
    virtual void Error(std::exception_ptr failure, std::source_location caller = std::source_location::current()) = 0;

    // Layout: the skeleton's named parts, the narrow window (< 810), the window widget itself (the
    // context of timers and answers, the parent of dialogs) and the dressing of a built page.
    virtual Skeleton& Layout() const = 0;
    virtual bool Narrow() const = 0;
    virtual QWidget& Surface() = 0;
    virtual void DressPage(QWidget* page) = 0;

    // The lock every mail job of the window holds while it talks to a server.
    virtual AsyncSemaphore& MailLock() = 0;

    // The outside services (replaced by tests): a mail connection for an account, none when the window
    // has no way to make one; the clipboard's current data, none when empty.
    virtual std::unique_ptr<MailTransport> OpenTransport(const Profile& account, const AccountSecret& secret) = 0;
    virtual bool CanOpenTransport() const = 0;
    virtual const QMimeData* Clipboard() const = 0;

protected:
    WindowServices() = default;
};

}  // namespace tarnwick
