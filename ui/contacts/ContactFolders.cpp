/*
 * Runs the folder choice for one Microsoft account as a chain of steps that hop between the UI
 * thread and workers: stored folders, Graph listing, modal dialog, then compare-and-save.
 * ChooseContactFolders drives the chain, Rows merges and sorts the two folder lists, and
 * ContactFolderDialog only collects ticked ids for it. Because the window can change during each
 * hop, the chain tests again after a hop that it still looks at the same store, credentials and
 * service state. FolderDialogs marks the account from the accepted request until the shared finish
 * callback removes it.
 */
#include "contacts/ContactFolders.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <optional>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "calendar/InboxServices.h"
#include "contacts/ContactEditor.h"
#include "contacts/InboxContacts.h"
#include "contacts/Person.h"
#include "diagnostics/DiagnosticLog.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"

namespace tarnwick {

using namespace organizer;

namespace {

constexpr const char* kTitle = "Dossiers de contacts Microsoft";
// Told in three cases: before the listing, after the dialog closes, and when the stored choice
// turned out to have changed meanwhile.
constexpr const char* kBusy = "Attendez la fin de l’opération en cours.";

}  // namespace

// selected holds the ids ticked at the start. Each box writes straight into selected_, so the set
// follows the boxes even when the dialog is cancelled; the caller must look at the dialog's result
// before it uses Selected(). An id in selected without a matching row would stay in the set, as no
// box can remove it.
ContactFolderDialog::ContactFolderDialog(WindowServices& window, const std::string& address,
                                         const std::vector<FolderRow>& rows, std::set<std::string> selected,
                                         QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr), selected_(std::move(selected)) {
    WindowServices& w = window;
    const auto theme = [&w](std::string_view key) { return w.ThemeColor(key).name(); };
    setWindowTitle(w.T(kTitle));
    setObjectName("ContactFolderDialog");
    setWindowModality(Qt::WindowModal);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, w.Paint("Paper"));
    setPalette(palette);
    setStyleSheet(QString("#ContactFolderDialog{background:%1;border:1px solid %2;}").arg(theme("Paper"), theme("Line")));
    setFixedWidth(510);

    QLabel* mail = w.Txt(QString::fromStdString(address), true, "Accent", 14);
    // Plain text keeps QLabel from reading markup in a value that was not written here; the folder
    // names below get the same.
    mail->setTextFormat(Qt::PlainText);
    QLabel* explanation = w.Txt(w.T("Le carnet principal reste synchronisé. Décochez un dossier pour retirer ses "
                                    "contacts de cet appareil sans les supprimer chez Microsoft."),
                                false, "Muted", 13);
    std::vector<QWidget*> checks;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FolderRow& row = rows[i];
        QString text = QString::fromStdString(row.Folder.Name);
        if (row.Unavailable) text += " · " + w.T("Indisponible");
        auto* check = new QCheckBox;
        check->setObjectName(QString("GraphFolder%1").arg(i));
        // The box itself has no text, so assistive tools need the name set here.
        check->setAccessibleName(text);
        check->setMinimumHeight(38);
        // A check box's own text does not wrap: a label beside the indicator does.
        auto* line = new QHBoxLayout(check);
        // The left margin of 26 leaves the indicator visible beside the label, which is laid out
        // inside the box.
        line->setContentsMargins(26, 0, 0, 0);
        QLabel* name = w.Txt(text, false, "Ink", 14);
        name->setTextFormat(Qt::PlainText);
        name->setObjectName("GraphFolderName");
        line->addWidget(name, 1);
        // Done before the signal is connected, so the initial state does not run the handler.
        check->setChecked(selected_.contains(row.Folder.Id));
        // The handler runs long after this loop and the caller's rows may be gone by then, so it
        // keeps its own copy of the id.
        const std::string id = row.Folder.Id;
        connect(check, &QCheckBox::toggled, this, [this, id](bool on) {
            if (on) selected_.insert(id);
            else selected_.erase(id);
        });
        checks.push_back(check);
        boxes_.push_back(check);
    }
    QScrollArea* list = w.Scroll(w.Box(w.Stack(checks, 4), "Side", false, 10, 12));
    list->setMaximumHeight(310);
    // Each row counts 38 plus a gap of 4, and 24 are added once: three rows give 114 + 12 + 24 =
    // 150. Seven rows would give 318, so from there the minimum equals the maximum of 310 and the
    // list scrolls.
    list->setMinimumHeight(std::min(310, 38 * static_cast<int>(rows.size()) + 4 * static_cast<int>(rows.size()) + 24));

    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [this] { reject(); });
    cancel->setObjectName("CancelContactFolders");
    QAbstractButton* save = w.DialogButton(w.T("Enregistrer"), [this] { accept(); }, "check");
    save->setObjectName("SaveContactFolders");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->addWidget(w.Stack({w.Heading(w.T(kTitle), 19), mail, explanation, list, w.Columns("*,*", {cancel, save}, 10)}, 12));
    w.DressPage(this);
    // Measured last, when the layout holds all its widgets; an earlier size hint would miss some
    // of them.
    setFixedHeight(sizeHint().height());
}

ContactFolders::ContactFolders(WindowServices& window, InboxServices& services, JobsView& jobs, InboxContacts& contacts)
    : window_(window), services_(services), jobs_(jobs), contacts_(contacts) {
    // Called on a worker thread with copies of the profile and credentials, so it must not touch
    // the window.
    listFolders = [](const Profile& account, const AccountSecret& passwords, std::stop_token stop) {
        return MicrosoftOrganizer(account, passwords, MicrosoftOrganizer::SharedHttp()).ContactFolders(stop);
    };
    // exec() runs its own event loop: syncs, account changes and timers go on while the dialog is
    // open, which is why the caller checks everything again afterwards.
    runDialog = [](ContactFolderDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

// Folders are matched by Id, not by name, so a folder renamed on the server shows once, under its
// new name. Server {B, a} and stored {a, c} merge to B, a, c, with c marked unavailable, and come
// out as a, B, c.
std::vector<FolderRow> ContactFolders::Rows(const std::vector<MicrosoftContactFolder>& server,
                                            const std::vector<MicrosoftContactFolder>& stored, std::string_view culture) {
    std::vector<FolderRow> rows;
    for (const MicrosoftContactFolder& folder : server) rows.push_back({folder, false});
    for (const MicrosoftContactFolder& folder : stored)
        if (std::none_of(server.begin(), server.end(), [&](const MicrosoftContactFolder& f) { return f.Id == folder.Id; }))
            rows.push_back({folder, true});
    // The list's own collation order (stable, case ignored) serves the folder names too.
    std::vector<Person> names;
    names.reserve(rows.size());
    for (const FolderRow& row : rows) names.push_back(Person{row.Folder.Name, {}, false, std::nullopt, std::nullopt, std::nullopt});
    std::vector<const Person*> pointers;
    // Pointers are taken only once names is complete, since a growing vector could move its
    // elements.
    for (const Person& name : names) pointers.push_back(&name);
    std::vector<FolderRow> ordered;
    ordered.reserve(rows.size());
    // The order comes back as positions in pointers, which are the same positions as in rows.
    for (std::size_t at : OrderPeople(pointers, culture, false)) ordered.push_back(rows[at]);
    return ordered;
}

// Only the last test concerns this account; the others refuse the dialog whatever account is being
// saved, edited or worked on. An EditingIndex other than -2 counts as an open editor.
bool ContactFolders::Busy(int account) const {
    return jobs_.SavingContact || contacts_.Editor().Saving() || contacts_.EditingIndex != -2 || jobs_.SavingEvent ||
           jobs_.ActiveJob() != nullptr || jobs_.BusySource(account, kBooks);
}

void ContactFolders::ChooseContactFolders(int account, std::function<void()> done) {
    const std::shared_ptr<AccountCache> store = window_.Store();
    const AccountSecret* passwords = services_.Passwords(account);
    const Profile* owner = services_.Account(account);
    const std::shared_ptr<ServiceState> state = services_.Sources().State(account, kBooks);
    // These refusals are silent and leave FolderDialogs alone: the entry found there belongs to
    // the run that is already under way.
    if (!store || !passwords || !passwords->Microsoft || !owner || !state || !state->Enabled ||
        FolderDialogs.contains(account)) {
        if (done) done();
        return;
    }
    // From here on each path has to end in finish; an account left in the set could not open the
    // dialog again.
    FolderDialogs.insert(account);
    const auto finish = [this, account, done] {
        FolderDialogs.erase(account);
        if (done) done();
    };
    if (Busy(account)) {
        window_.Tell(window_.T(kBusy).toStdString());
        return finish();
    }
    // Copies, because the workers use them off the UI thread and same compares the current
    // credentials with them by value.
    const AccountSecret held = *passwords;
    const Profile profile = *owner;
    // Whether the window still is as the dialog found it.
    const auto same = [this, account, store, state, held] {
        const AccountSecret* now = services_.Passwords(account);
        return window_.Store() == store && now && SamePasswords(*now, held) &&
               services_.Sources().State(account, kBooks) == state && state->Enabled;
    };
    // The failure is logged in any case, but the user is told only while the window still shows
    // what the request was made for.
    const auto failed = [this, same, finish](std::exception_ptr failure) {
        window_.Log().Diagnostic("contacts.folders", failure, std::nullopt, std::source_location::current());
        if (same()) window_.Tell(window_.T("Impossible de charger ou d’enregistrer les dossiers de contacts.").toStdString());
        finish();
    };
    RunInBackground<std::vector<MicrosoftContactFolder>>(
        &window_.Surface(), [store, account] { return store->ContactFolders(account); },
        [this, account, store, state, held, profile, same, failed, finish](std::vector<MicrosoftContactFolder> stored) {
            auto limit = std::make_shared<std::stop_source>();
            std::weak_ptr<std::stop_source> weak = limit;
            // The timer holds a weak pointer, so it neither prolongs the listing's life nor does
            // anything once the listing and its callbacks are gone.
            services_.after(90'000, [weak] {
                if (auto running = weak.lock()) running->request_stop();
            });
            const NoticeRef notice = window_.EnqueueNotice(window_.T(kTitle).toStdString(), kNoticeProgress);
            const std::stop_token stop = limit->get_token();
            RunInBackground<std::vector<MicrosoftContactFolder>>(
                &window_.Surface(), [list = listFolders, profile, held, stop] { return list(profile, held, stop); },
                [this, account, store, state, profile, limit, notice, stored, same, failed,
                 finish](std::vector<MicrosoftContactFolder> server) {
                    window_.DismissNotice(notice);
                    // An answer that arrives after the 90 seconds counts as cancelled even if the
                    // listing itself succeeded.
                    if (limit->stop_requested()) return failed(std::make_exception_ptr(OperationCanceledException()));
                    if (!same()) return finish();
                    const std::vector<FolderRow> rows = Rows(server, stored, CultureOf(window_.Language()));
                    if (rows.empty()) {
                        window_.Tell(window_.T("Aucun dossier de contacts supplémentaire.").toStdString());
                        return finish();
                    }
                    std::set<std::string> selected;
                    // Stored folders start ticked; folders that only the server reports start
                    // unticked.
                    for (const MicrosoftContactFolder& folder : stored) selected.insert(folder.Id);
                    ContactFolderDialog dialog(window_, profile.Address, rows, selected, &window_.Surface());
                    const bool saved = runDialog(dialog);
                    if (!saved || !same()) return finish();
                    // Asked a second time, since a save, job or sync may have begun while the
                    // listing ran or the dialog was open.
                    if (Busy(account)) {
                        window_.Tell(window_.T(kBusy).toStdString());
                        return finish();
                    }
                    // Built from the rows rather than from the ids, so a kept folder is stored
                    // with the server's current name. With stored {A, B}, server {A, C}, A
                    // unticked and C ticked, the selection is B and C.
                    std::vector<MicrosoftContactFolder> selection;
                    for (const FolderRow& row : rows)
                        if (dialog.Selected().contains(row.Folder.Id)) selection.push_back(row.Folder);
                    RunInBackground<std::optional<std::vector<DavEntry>>>(
                        &window_.Surface(),
                        [store, account, stored, selection]() -> std::optional<std::vector<DavEntry>> {
                            // Another window or device changed the choice while this one was open.
                            if (store->ContactFolders(account) != stored) return std::nullopt;
                            return store->SaveContactFolders(account, selection);
                        },
                        [this, account, state, same, finish](std::optional<std::vector<DavEntry>> entries) {
                            // No value means that the stored list no longer matched the one read
                            // at the start, and nothing was written.
                            if (!entries) {
                                window_.Tell(window_.T(kBusy).toStdString());
                                return finish();
                            }
                            // The choice is already stored here; only the refresh of a state that
                            // no longer applies is skipped.
                            if (!same()) return finish();
                            // A sync that read the old folders must not put their contacts back.
                            if (state->Running) state->Running->request_stop();
                            state->Running.reset();
                            state->Items = std::move(*entries);
                            services_.RefreshOrganizer();
                            // finish travels with the sync, so the account stays in FolderDialogs
                            // until the sync reports back.
                            services_.SyncService(account, kBooks, true, false, false, finish);
                        },
                        failed);
                },
                [this, limit, notice, failed](std::exception_ptr failure) {
                    window_.DismissNotice(notice);
                    // Once the limit has passed, whatever error the aborted request raised is
                    // reported as a cancellation.
                    failed(limit->stop_requested() ? std::make_exception_ptr(OperationCanceledException()) : failure);
                });
        },
        failed);
}

}  // namespace tarnwick
