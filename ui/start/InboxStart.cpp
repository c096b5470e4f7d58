/*
 * Takes the window from its first show to its first page as a chain of asynchronous steps:
 * optional test account, open, unlock, bind, demonstration mailboxes, counts, page choice, test
 * modes. A step hands its run number to the next, and an answer from an earlier run is dropped by
 * `Current`. Store work goes through `RunInBackground` with copies or shared pointers, and its
 * answers then change members and widgets. `store_` is the opened store and `mail_` the facade
 * that serves it after `BindLive`, so a store can be open without being bound. Failures meet in
 * `Fail`, which picks between a message and the storage screen drawn by `ShowOverlay`.
 */
#include "start/InboxStart.h"

#include <cxxabi.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdlib>
#include <iostream>

#include "base/Errors.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "shell/Background.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "start/ViewOption.h"
#include "store/AccountCache.h"
#include "store/LocalVault.h"
#include "store/MailStore.h"

namespace tarnwick {

using namespace pages;

namespace {

constexpr int kWaitingAfterMs = 750;
// Time left for layout and painting after the page was chosen, before `Preview` takes its picture.
constexpr int kPreviewSettleMs = 600;

// The failure's type name without its namespace, as the start lines on standard error give it.
std::string SimpleName(std::exception_ptr failure) {
    try {
        // A null pointer must not be rethrown; it skips the handlers and ends at the generic name
        // below.
        if (failure) std::rethrow_exception(failure);
    } catch (const Exception& e) {
        return std::string(e.name());
    } catch (const std::exception& e) {
        int status = 0;
        // `typeid` on the reference gives the thrown type, not `std::exception`. A
        // `std::runtime_error` demangles to "std::runtime_error"; the last "::" is at index 3, so
        // the name is cut from index 5 to "runtime_error". If demangling fails, the raw name is
        // used.
        char* readable = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && readable ? readable : typeid(e).name();
        // The demangler allocates with malloc, so the buffer is freed here, after its text was
        // copied into `name`. Freeing null is harmless.
        std::free(readable);
        if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
        return name;
    } catch (...) {
    }
    return "Exception";
}

// Runs `next` once the window is shown for the first time.
class FirstShow : public QObject {
public:
    // The window becomes the parent and deletes this object, which is why the caller can create it
    // with `new` and keep no pointer.
    FirstShow(QWidget* window, std::function<void()> next) : QObject(window), next_(std::move(next)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // `next_` is emptied when it is handed to the timer, so a later show cannot start it a
        // second time.
        if (event->type() == QEvent::Show && next_) {
            watched->removeEventFilter(this);
            // After the show has finished: the sequence may change pages and lay the panels out.
            QTimer::singleShot(0, parent(), std::exchange(next_, nullptr));
        }
        // The event is observed, not consumed: returning true would keep the show event from the
        // window.
        return false;
    }

private:
    std::function<void()> next_;
};

// Hooks may be unset; an empty one is skipped.
void Call(const InboxStart::Next& f) {
    if (f) f();
}

// An unset step counts as done at once, so the sequence goes on instead of stalling. `next` then
// runs before `Wait` returns; otherwise the step decides when to call it.
void Wait(const std::function<void(InboxStart::Next)>& step, InboxStart::Next next) {
    if (step) step(std::move(next));
    else next();
}

}  // namespace

// `features_` is declared before `mail_`, so it is already filled when `demoFolder` is read from
// it. Reordering those members would break this.
InboxStart::InboxStart(WindowServices& window, StartFeatures features)
    : w_(window), features_(std::move(features)), mail_(std::make_shared<MailStore>(features_.demoFolder)) {
    // The callback holds a plain `this`, so this object has to exist until the first show has been
    // handled.
    new FirstShow(&w_.Surface(), [this] { Start(); });
}

InboxStart::~InboxStart() = default;

// Asks the facade, not `store_`: a store that was opened or adopted becomes bound when `BindLive`
// passes it on.
bool InboxStart::StoreBound() const { return mail_ && mail_->Store() != nullptr; }

const std::vector<Profile>& InboxStart::Accounts() const {
    // Static, so the returned reference stays valid when there is no bound store.
    static const std::vector<Profile> none;
    return StoreBound() && store_ ? store_->Accounts() : none;
}

void InboxStart::Start() {
    // `exchange` returns the old flag: false on the first call, true afterwards, so repeated calls
    // end here. A retry therefore calls `InitializeInbox` directly.
    if (std::exchange(startRequested_, true)) return;
    // Checked before the sequence, so an unreadable profile leads to the restore page without an
    // attempt to open its store.
    if (features_.profileUnreadable) return ShowRestore();
    InitializeInbox();
}

void InboxStart::InitializeInbox() {
    // A failure of any step is reported as the sequence's own.
    site_ = std::source_location::current();
    // The new number makes answers of earlier runs stale. If run 1 is still waiting when a retry
    // starts run 2, its answer fails `Current(1)` and changes nothing.
    const int run = ++run_;
    SeedTestAccount(run);
}

// "--cloud-test" starts with one test account on a reserved domain that never resolves.
void InboxStart::SeedTestAccount(int run) {
    WindowServices& w = w_;
    if (!w.Options().Has("--cloud-test")) return OpenExisting(run);
    Profile account;
    account.Address = "test@device.invalid";
    account.Incoming = Endpoint{"mail.device.invalid", 993, false, account.Address};
    account.Outgoing = Endpoint{"mail.device.invalid", 465, false, account.Address};
    account.Label = w.T("Appareil de test").toStdString();
    account.Color = "#2563EB";
    RunInBackground<bool>(
        &w.Surface(),
        [factory = features_.storeFactory, directory = w.ProfileDirectory(), account] {
            // This instance lives inside the worker's function and is destroyed before the answer
            // calls `OpenExisting`, which opens the store anew.
            std::unique_ptr<AccountCache> store = factory(directory);
            // Saved into an empty store alone, so starting again with the same profile does not
            // add a second test account.
            if (store->Accounts().empty()) store->Save(account, nullptr);
            return true;
        },
        [this, run](bool) {
            if (Current(run)) OpenExisting(run);
        },
        FailIn(run));
}

void InboxStart::OpenExisting(int run) {
    WindowServices& w = w_;
    const WindowOptions& o = w.Options();
    std::error_code ec;
    const bool exists = std::filesystem::exists(w.ProfileDirectory() / LocalVault::kDatabaseFile, ec);
    // The capture modes do without the profile store. With no database file there is nothing to
    // unlock either, and `OpenOrCreate` decides later whether to make one.
    if (o.Has("--probe") || o.Has("--gallery") || o.Has("--preview") || !exists) return PrepareSamples(run);
    OpenLocalCatalog(
        [this, run](std::shared_ptr<AccountCache> store) {
            if (!Current(run)) return;
            store_ = std::move(store);
            // The empty store stays in `store_` unbound; `OpenOrCreate` finds it there and does
            // not open it twice.
            if (store_->Accounts().empty()) return PrepareSamples(run);
            UnlockAll(run);
        },
        FailIn(run));
}

void InboxStart::UnlockAll(int run) {
    WindowServices& w = w_;
    // The worker shares ownership of the store, which keeps it alive until the unlocking ends.
    RunInBackground<std::map<int, AccountSecret>>(
        &w.Surface(),
        [store = store_] {
            std::map<int, AccountSecret> unlocked;
            // Keys are account indexes. An account whose unlock gives nothing is left out: with
            // three accounts and no secret for the second, the map holds 0 and 2.
            for (int index = 0; index < static_cast<int>(store->Accounts().size()); ++index)
                if (auto secret = store->Unlock(index)) unlocked.emplace(index, std::move(*secret));
            return unlocked;
        },
        [this, run](std::map<int, AccountSecret> unlocked) {
            if (!Current(run)) return;
            unlocked_ = std::move(unlocked);
            const WindowOptions& o = w_.Options();
            // Set before binding, because `ChooseFirstPage` reads it to hold the mail check back
            // and open the cloud setup.
            if (o.Has("--cloud-setup") && !o.Has("--onboarding-test") && !o.Has("--cloud-test"))
                features_.pages.Router().SetMailCheckDeferred(true);
            BindLive([this, run] {
                if (Current(run)) PrepareSamples(run);
            });
        },
        FailIn(run));
}

void InboxStart::PrepareSamples(int run) {
    WindowServices& w = w_;
    // The demonstration mailboxes need preparing only when they will serve the window: in demo
    // mode with no store bound.
    if (StoreBound() || !w.Options().DemoMode) return OpenOrCreate(run);
    RunInBackground<int>(
        &w.Surface(), [mail = mail_] { return mail->Prepare(); },
        [this, run](int) {
            if (Current(run)) OpenOrCreate(run);
        },
        FailIn(run));
}

void InboxStart::OpenOrCreate(int run) {
    WindowServices& w = w_;
    const WindowOptions& o = w.Options();
    // A bound store has already had its appearance and cloud hooks called by `BindLive`, so
    // `opened` below would repeat them. The capture modes go on without a store.
    if (StoreBound() || o.Has("--gallery") || o.Has("--preview") || o.Has("--probe")) return AfterOpen(run);
    const auto opened = [this, run] {
        Call(startHooks.RestoreAppearance);
        Call(startHooks.StartCloud);
        AfterOpen(run);
    };
    // Already opened by `OpenExisting` and found without accounts.
    if (store_) return opened();
    // Reached only when no database existed (step two opens an existing one, and a failure there ends
    // the sequence): this is the one place a new profile is created.
    OpenLocalCatalog(
        [this, run, opened](std::shared_ptr<AccountCache> store) {
            if (!Current(run)) return;
            store_ = std::move(store);
            opened();
        },
        FailIn(run));
}

void InboxStart::AfterOpen(int run) {
    WindowServices& w = w_;
    // Backups need an open store, not a bound one, so a profile without accounts gets them too.
    if (store_) Call(startHooks.StartBackups);
    if (startHooks.CheckUpdates) startHooks.CheckUpdates(true);
    const auto counted = [this, run] {
        if (!Current(run)) return;
        // A retry that succeeds before the waiting screen is due still has the failure screen up,
        // since `OpenLocalCatalog` removes just the waiting screen it showed itself. It goes here.
        if (overlay_ != Overlay::Hidden) CloseVaultFailure();
        started_ = true;
        if (QWidget* left = w_.Layout().Part("Left")) left->setEnabled(true);
        ChooseFirstPage(run);
    };
    // Without a bound store or the demonstration there is no mail to count, so the page is chosen
    // at once.
    if (StoreBound() || w.Options().DemoMode) Wait(startHooks.RefreshCounts, counted);
    else counted();
}

void InboxStart::ChooseFirstPage(int run) {
    WindowServices& w = w_;
    PageRouter& router = features_.pages.Router();
    // A pending restore choice comes before everything else and ends the sequence here: no list is
    // loaded and no mail is fetched.
    if (startHooks.AwaitingRestoreChoice && startHooks.AwaitingRestoreChoice()) return Call(startHooks.ChooseRestore);
    if (router.MailCheckDeferred()) {
        // `BindLive` started this timer; it is stopped again while the mail check is held back.
        features_.mainTimer.stop();
        if (startHooks.CloudPageFirst && startHooks.CloudPageFirst()) return w.Go(kCloud);
        if (startHooks.OpenWizard) return startHooks.OpenWizard();
        return w.Go(kCloud);
    }
    if (!StoreBound() && !w.Options().DemoMode) {
        // A registered device without accounts starts on the wizard's end page.
        if (startHooks.CloudDeviceState && startHooks.CloudDeviceState() && startHooks.ShowDeviceEnd)
            return startHooks.ShowDeviceEnd();
        return w.Go(kWelcome);
    }
    // With accounts but no unlocked credentials, the status page replaces a list page.
    // `listLoaded_` limits this to the time before the first list load, so a later run does not
    // pull the user away.
    if (StoreBound() && unlocked_.empty() && !listLoaded_ && PageRouter::ListPage(router.Page())) w.Go(kStatus);
    Wait(startHooks.LoadFirstListPage, [this, run] {
        if (!Current(run)) return;
        listLoaded_ = true;
        Wait(startHooks.Frame, [this, run] {
            if (!Current(run)) return;
            // Server work needs credentials. Changes kept locally are replayed first and mail is
            // received once that has finished.
            if (StoreBound() && !unlocked_.empty())
                Wait(startHooks.ReplayChanges, [this, run] {
                    if (Current(run)) Call(startHooks.Receive);
                });
            // This runs inside a hook's callback, outside the error path of `RunInBackground`, so
            // exceptions are passed to `Fail` by hand.
            try {
                TestModes(run);
            } catch (...) {
                Fail(run, std::current_exception());
            }
        });
    });
}

void InboxStart::TestModes(int run) {
    WindowServices& w = w_;
    const WindowOptions& o = w.Options();
    // The gallery excludes the other modes, while a page from the arguments can be combined with
    // the preview or the probe below.
    if (o.Has("--gallery")) {
        if (startHooks.CaptureScreens) startHooks.CaptureScreens(o.Target("--gallery"), [] {});
        return;
    }
    if (const std::optional<int> page = ViewPage(o.Args)) {
        if (*page == kConnection && startHooks.SetupAccount) startHooks.SetupAccount();
        else if (*page == kCompose && startHooks.OpenComposer) startHooks.OpenComposer();
        else w.Go(*page);
    }
    if (o.Has("--preview")) return Preview(run);
    if (o.Has("--probe")) Wait(startHooks.Probe, [] {});
}

void InboxStart::Preview(int run) {
    WindowServices& w = w_;
    if (w.Options().Has("--read")) {
        features_.pages.Router().SetReading(true);
        features_.layoutPanels();
        if (features_.replacesList) Call(startHooks.ShowCurrentMessage);
    }
    // The surface is the timer's context, so the picture is dropped if the window is destroyed
    // first.
    QTimer::singleShot(kPreviewSettleMs, &w.Surface(), [this, run] {
        if (!Current(run)) return;
        WindowServices& window = w_;
        QWidget* top = window.Surface().window();
        // One image pixel per unit, whatever the screen's scale.
        QImage picture(top->size(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(1);
        // A new `QImage` holds uninitialised pixels; whatever the window does not paint would show
        // them.
        picture.fill(Qt::transparent);
        top->render(&picture);
        const std::string path = window.Options().Target("--preview");
        if (!picture.save(QString::fromStdString(path), "PNG")) {
            std::cerr << "Preview unavailable (" << path << ")" << std::endl;
            return EndProcess(1);
        }
        EndProcess(0);
    });
}

// `QCoreApplication::exit` asks the event loop to stop and returns, so callers must not rely on
// the process ending at this call.
void InboxStart::EndProcess(int code) {
    if (startHooks.Exit) startHooks.Exit(code);
    else QCoreApplication::exit(code);
}

void InboxStart::Fail(int run, std::exception_ptr failure) {
    if (!Current(run)) return;
    WindowServices& w = w_;
    const WindowOptions& o = w.Options();
    if (overlay_ != Overlay::Hidden) CloseVaultFailure();
    // With a store open, or in demo mode, the window stays usable and a message is enough. Without
    // either, the storage screen offers a retry or a restore.
    if (store_ || w.Options().DemoMode) {
        w.Tell(Explain(w.Language(), failure), site_);
        std::cerr << "Inbox unavailable (" << SimpleName(failure) << ")" << std::endl;
        // The capture modes end with code 1, so whoever started them sees the failure instead of a
        // window left open.
        if (o.Has("--gallery") || o.Has("--preview") || o.Has("--probe")) EndProcess(1);
        return;
    }
    std::cerr << "Local catalog unavailable (" << SimpleName(failure) << ")" << std::endl;
    ShowVaultFailure();
}

void InboxStart::OpenLocalCatalog(std::function<void(std::shared_ptr<AccountCache>)> done, Failed failed) {
    WindowServices& w = w_;
    struct Race {
        bool answered = false, waiting = false;
    };
    // Shared by the timer and both answers, which outlive this call. An answer after 200 ms sets
    // `answered` and the timer does nothing; one after 3000 ms finds `waiting` set at 750 ms and
    // removes the screen.
    auto race = std::make_shared<Race>();
    QTimer::singleShot(kWaitingAfterMs, &w.Surface(), [this, race] {
        if (race->answered) return;
        race->waiting = true;
        ShowOverlay(false);
    });
    // A slow store keeps running after the screen appears and is awaited to its end.
    const auto settle = [this, race] {
        race->answered = true;
        if (race->waiting) CloseVaultFailure();
    };
    RunInBackground<std::shared_ptr<AccountCache>>(
        &w.Surface(),
        [factory = features_.storeFactory, directory = w.ProfileDirectory()] {
            return std::shared_ptr<AccountCache>(factory(directory));
        },
        [settle, done = std::move(done)](std::shared_ptr<AccountCache> store) {
            // Settled before `done` or `failed` runs, so whatever they show is not closed again by
            // the waiting screen's removal.
            settle();
            done(std::move(store));
        },
        [settle, failed = std::move(failed)](std::exception_ptr e) {
            settle();
            failed(e);
        });
}

void InboxStart::ShowOverlay(bool failure) {
    WindowServices& w = w_;
    Skeleton& ui = w.Layout();
    QWidget* overlay = ui.Part("VaultFailure");
    if (!overlay) return;
    // Removes the previous screen and enables the panels again, so it has to come before they are
    // disabled.
    CloseVaultFailure();
    if (QWidget* panels = ui.Part("Panels")) panels->setEnabled(false);

    std::vector<QWidget*> parts{w.Mid(w.Logo(64)),
                                w.Heading(w.T(failure ? "Stockage chiffré indisponible" : "Chargement…"), 23)};
    QLabel* text = w.Txt(w.T(failure ? "Déverrouillez votre appareil et vérifiez l’espace disponible, puis réessayez. "
                                       "Vous pouvez aussi restaurer une sauvegarde dans un profil séparé."
                                     : "Ouverture du stockage local. Le premier chiffrement peut prendre plusieurs minutes."),
                         false, "Ink", 15);
    parts.push_back(text);
    QAbstractButton* retry = nullptr;
    if (failure) {
        // Made without an action; the handler connected below needs a guarded pointer to the
        // button itself.
        retry = w.Cmd(w.T("Réessayer"), {}, "primary");
        retry->setObjectName("RetryVault");
        QPointer<QAbstractButton> guard(retry);
        QObject::connect(retry, &QAbstractButton::clicked, &w.Surface(), [this, guard] {
            // Against double clicks: the first click disables the screen's button and runs the sequence.
            if (!guard || !guard->isEnabled()) return;
            guard->setEnabled(false);
            // Deferred until the click has been handled, since the sequence may take this button's
            // screen down.
            QTimer::singleShot(0, &w_.Surface(), [this] { InitializeInbox(); });
        });
        QAbstractButton* restore = w.Cmd(w.T("Restaurer"), [this] {
            QTimer::singleShot(0, &w_.Surface(), [this] {
                CloseVaultFailure();
                ShowRestore();
            });
        }, "secondary");
        restore->setObjectName("RestoreVault");
        for (QAbstractButton* b : {retry, restore}) b->setMinimumHeight(40);
        parts.push_back(w.Line({retry, restore}, 10));
    } else {
        QProgressBar* bar = w.Indeterminate();
        bar->setObjectName("OpeningVault");
        parts.push_back(bar);
    }
    QScrollArea* scroll = w.Scroll(w.Centred(w.Stack(std::move(parts), 16), 400));
    scroll->setStyleSheet("background: transparent;");
    // The cast is unchecked: the overlay must have been built with a `QGridLayout`.
    static_cast<QGridLayout*>(overlay->layout())->addWidget(scroll, 0, 0);
    w.DressPage(scroll);
    overlay->show();
    overlay->raise();
    overlay_ = failure ? Overlay::Failure : Overlay::Waiting;
    if (retry) retry->setFocus();
}

void InboxStart::ShowVaultFailure() { ShowOverlay(true); }

void InboxStart::ShowRestore() {
    // Set before the page opens, so code reached from there already sees `RestoreMode()` as true.
    restoreMode_ = true;
    if (startHooks.OpenRestore) startHooks.OpenRestore();
    else w_.Go(kBackup);
}

// May be called with no screen showing: the layout is then empty, and the panels and the state are
// simply set again.
void InboxStart::CloseVaultFailure() {
    Skeleton& ui = w_.Layout();
    if (QWidget* overlay = ui.Part("VaultFailure")) {
        overlay->hide();
        if (QLayout* layout = overlay->layout())
            while (QLayoutItem* item = layout->takeAt(0)) {
                if (QWidget* old = item->widget()) {
                    // Out of the overlay at once: until the deferred delete runs, a search of the overlay
                    // would still find the old screen's buttons.
                    old->hide();
                    old->setParent(nullptr);
                    // Deferred because the call can come from a handler of a button on this very
                    // screen.
                    old->deleteLater();
                }
                // `takeAt` gives up ownership of the item. Deleting it does not delete its widget,
                // which is why that is handled separately.
                delete item;
            }
    }
    if (QWidget* panels = ui.Part("Panels")) panels->setEnabled(true);
    overlay_ = Overlay::Hidden;
}

void InboxStart::BindLive(Next done) {
    WindowServices& w = w_;
    // Read before `Bind` changes the answer. The one-time work below belongs to the change from
    // the demonstration to a store, not to a later rebinding.
    const bool first = !StoreBound();
    mail_->Bind(store_);
    if (first) {
        Call(startHooks.RestoreAppearance);
        if (QLabel* badge = w.Layout().Part<QLabel>("Badge3")) badge->clear();
        Call(startHooks.ResetMailState);
        features_.pages.settingsAccount = 0;
    }
    addresses_.clear();
    for (const Profile& account : store_->Accounts()) addresses_.push_back(account.Address);
    RunInBackground<std::map<std::string, std::int32_t>>(
        &w.Surface(), [store = store_] { return store->LoadPreferences(); },
        [this, first, done = std::move(done)](std::map<std::string, std::int32_t> preferences) {
            WindowServices& window = w_;
            preferences_ = std::move(preferences);
            Call(startHooks.LoadServices);
            // The drafts kept on this device come back as pending drafts.
            Call(startHooks.RestoreDrafts);
            // The chooser's selection handler ignores what happens until the binding ends.
            started_ = false;
            if (auto* chooser = window.Layout().Part<QComboBox>("Account")) {
                // Clearing and filling the box would emit index changes; they are blocked until
                // the saved scope is set.
                const QSignalBlocker quiet(chooser);
                chooser->clear();
                // Entry 0 stands for all mailboxes, so the account at index i is entry i + 1 and
                // the scope number equals the chooser's index.
                chooser->addItem(window.T("Toutes les boîtes"));
                const auto& accounts = store_->Accounts();
                for (const Profile& account : accounts)
                    chooser->addItem(QString::fromStdString(account.Label.empty() ? account.Address : account.Label));
                int scope = 0;
                const int count = static_cast<int>(accounts.size());
                // A single account uses scope 0 whatever was saved. Otherwise the value is limited
                // to the existing entries: with three accounts, 9 becomes 3 and -1 becomes 0.
                if (count >= 2) {
                    const auto saved = preferences_.find("mail.scope");
                    scope = saved == preferences_.end() ? 0 : std::clamp(saved->second, 0, count);
                }
                chooser->setCurrentIndex(scope);
            }
            Call(startHooks.RebuildSideBar);
            if (QWidget* refresh = window.Layout().Part("RefreshMail")) refresh->show();
            if (QWidget* html = window.Layout().Part("Html")) html->hide();
            features_.mainTimer.start();
            if (first) Call(startHooks.StartCloud);
            Call(startHooks.UpdateListeners);
            // Set before `done`, so the caller's next step finds the start finished and the
            // chooser's handler active.
            started_ = true;
            Call(done);
        },
        [this](std::exception_ptr e) { Fail(run_, e); });
}

}  // namespace tarnwick
