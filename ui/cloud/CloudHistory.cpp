/*
 * Shows the earlier versions of one contact or calendar entry in a dialog and restores the chosen
 * one. InboxHistory checks that history is available and opens the dialog; a HistorySession owned
 * by it then moves between list, preview and restore. Each step enters through Load, which starts
 * background work whose answer goes to Page, Preview, Restored or Fail. List and preview are shown
 * through Finish, which compares the window with the store and device state copied at opening.
 * Closing the dialog requests a stop, and late answers are then not shown.
 */
#include "cloud/CloudHistory.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/Errors.h"
#include "cloud/CloudDevice.h"
#include "cloud/InboxCloud.h"
#include "replication/OrganizerHistory.h"
#include "shell/Background.h"
#include "shell/Culture.h"
#include "shell/JobsView.h"
#include "shell/WindowOptions.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// Shown when the dialog's base is out of date: a stale step, a refused restore or a 412 answer.
// Reopening takes a fresh copy of the device state, which this session cannot do.
constexpr const char* kConflict = "Synchronisez vos modifications puis rouvrez l’historique.";
constexpr const char* kUnavailable = "Historique indisponible ou version expirée. Vérifiez la connexion et le serveur Cloud.";
// Rows shown per page. An answer with more entries than this tells Page that a further page
// exists.
constexpr int kPage = 10;

// A step refused because the window moved on or was busy.
struct StaleHistory {};

}  // namespace

// One open dialog: what it opened with, its page cursors and its body. A child of the dialog, so it goes
// with it; the work it starts holds only copies and finds it gone through a guarded pointer.
class HistorySession : public QObject {
public:
    // CurrentDevice is dereferenced here, so it must be set; ShowHistory checks it first. The
    // dialog becomes the parent and deletes the session.
    HistorySession(WindowServices& window, InboxHistory& history, int kind, std::string id, QString title,
                   QDialog* dialog, QScrollArea* body, QAbstractButton* close)
        : QObject(dialog), w_(window), history_(history), kind_(kind), id_(std::move(id)), title_(std::move(title)),
          store_(window.Store()), state_(*history.features_.cloud.CurrentDevice), dialog_(dialog), body_(body),
          close_(close) {
        dialog->installEventFilter(this);
        // The destructor requests the stop as well, which covers a dialog destroyed without having
        // finished.
        connect(dialog, &QDialog::finished, this, [this] { stop_.request_stop(); });
    }
    ~HistorySession() override { stop_.request_stop(); }

    // Without a version it lists the page at the last cursor; with one it previews it, or writes
    // it back when restore is set.
    void Load(std::optional<OrganizerVersion> version, bool restore);

protected:
    // The user's close and Escape wait while a restore runs; the owner's closing does not ask.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && busy_) {
            // A close from the window system is spontaneous, while one made by dialog_->close() is
            // not. Only the first is swallowed, so code can still close the dialog during a
            // restore.
            if (event->type() == QEvent::Close && event->spontaneous()) {
                event->ignore();
                return true;
            }
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Compares the live window with the copies taken at opening. If the dialog opened at revision
    // 12 and a sync has since moved the device to 13, the answer is false. A running cloud
    // operation also makes it false, through HasHistory.
    bool Current() const {
        const InboxCloud& cloud = history_.features_.cloud;
        return history_.HasHistory(kind_) && w_.Store() == store_ && cloud.CurrentDevice &&
               cloud.CurrentDevice->Identity && state_.Identity &&
               cloud.CurrentDevice->Identity->Id == state_.Identity->Id &&
               cloud.CurrentDevice->Revision == state_.Revision;
    }
    QLabel* Text(const QString& text, double size, std::string_view color, bool bold = false) const {
        QLabel* label = w_.Txt(text, bold, color, size);
        label->setWordWrap(true);
        return label;
    }
    // The body's content carries the dialog's paper (the scroll area would show the style's window
    // colour) and the window's button looks, which a dialog outside the skeleton does not inherit.
    void Show(QWidget* content) {
        // The name must match the selector in the style sheet below, which limits the background
        // to this widget and leaves its children alone.
        content->setObjectName("HistoryBody");
        content->setAttribute(Qt::WA_StyledBackground);
        content->setStyleSheet(QString("#HistoryBody{background:%1;}").arg(w_.ThemeColor("Paper").name()));
        w_.DressPage(content);
        // The scroll area deletes its former content here, buttons included. Code running from one
        // of those buttons must not use its captures after this call.
        body_->setWidget(content);
        body_->verticalScrollBar()->setValue(0);
    }
    // The new stack becomes the body only while what it shows is still the window's.
    void Finish(std::vector<QWidget*> parts) {
        QWidget* stack = w_.Stack(std::move(parts), 12);
        // The rows keep their place at the top of a taller body.
        if (auto* column = qobject_cast<QBoxLayout*>(stack->layout())) column->addStretch(1);
        // The stop is tested before Current, so a closed dialog gets neither a new body nor a
        // message. The stack was not handed to the scroll area, so it has to be deleted here.
        if (stop_.stop_requested()) return stack->deleteLater();
        if (!Current()) {
            stack->deleteLater();
            return Fail(std::make_exception_ptr(StaleHistory{}));
        }
        Show(stack);
    }
    // The record's title: a long word of it is cut at the dialog's edge instead of widening the body
    // past the buttons on the right.
    QLabel* Heading() const {
        QLabel* heading = Text(InboxHistory::Clip(title_), 18, "Ink");
        heading->setObjectName("HistoryTitle");
        heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return heading;
    }
    void Fail(std::exception_ptr failure);
    void Page(std::vector<OrganizerVersion> versions);
    void Preview(const OrganizerVersion& version, const OrganizerHistory::VersionDescription& description);
    void Restored(std::optional<LocalContact> restored);

    WindowServices& w_;
    InboxHistory& history_;
    const int kind_;
    const std::string id_;
    const QString title_;
    // Shared ownership keeps this store alive for a running restore even after the window has
    // moved to another one.
    const std::shared_ptr<AccountCache> store_;
    const DeviceState state_;
    std::stop_source stop_;
    // A stack of page starts whose last entry is the page on show. If the tenth row of the first
    // page is revision 31, Next makes it {kNewest, 31} and Previous pops it back to {kNewest}. It
    // must never become empty, since Load reads back().
    std::vector<std::int64_t> cursors_{InboxHistory::kNewest};
    // True only while a restore runs; it blocks further loads and the user's ways of closing.
    bool busy_ = false;
    QDialog* dialog_;
    QScrollArea* body_;
    QAbstractButton* close_;
};

// Takes the version by value, so it outlives the button whose click passed it in: Show deletes
// that button at once.
void HistorySession::Load(std::optional<OrganizerVersion> version, bool restore) {
    if (busy_ || stop_.stop_requested()) return;
    Show(Text(w_.T("Chargement…"), 14, "Ink"));
    if (!Current()) return Fail(std::make_exception_ptr(StaleHistory{}));
    InboxCloud& cloud = history_.features_.cloud;
    std::shared_ptr<CloudDevice> client;
    try {
        // Identifying the server or making the client may throw. The catch turns that into a
        // message in the dialog instead of letting it escape into the event loop.
        const CloudServer server = CloudDevice::Identify(CloudDevice::Address(cloud.ServerKind, cloud.LocalPort));
        client = std::shared_ptr<CloudDevice>(cloud.clientFactory(server, state_.Identity, cloud.LocalPort));
    } catch (...) {
        return Fail(std::current_exception());
    }
    // The token and the client are copied into the work, so neither depends on the session still
    // being there.
    const std::stop_token token = stop_.get_token();
    QPointer<HistorySession> self(this);
    if (restore && version) {
        // Asked again because another operation may have begun since the dialog opened. It has to
        // come before HistoryRestoring is set, as Busy reads that flag and the restore would
        // refuse itself.
        if (history_.Busy() || (history_.features_.contactEditing && history_.features_.contactEditing()))
            return Fail(std::make_exception_ptr(StaleHistory{}));
        close_->setEnabled(false);
        history_.features_.cloud.HistoryRestoring = true;
        busy_ = true;
        // The window's flag ends with the restore even when the dialog went meanwhile.
        InboxCloud* owner = &cloud;
        // Clears the window's flag first, then tells the callback whether the session is still
        // there and not stopped. Success and failure both go through it, so neither leaves the
        // flag set.
        const auto ended = [owner, self] {
            owner->HistoryRestoring = false;
            if (!self) return false;
            self->busy_ = false;
            self->close_->setEnabled(true);
            return !self->stop_.stop_requested();
        };
        // A restored contact is read back on the worker too, for its row of the list.
        RunInBackground<std::optional<LocalContact>>(
            &w_.Surface(),
            [store = store_, client, state = state_, kind = kind_, id = id_, v = *version, token] {
                OrganizerHistory::RestoreVersion(*store, *client, state, kind, id, v, token);
                std::optional<LocalContact> restored;
                // Read after RestoreVersion, so the contact carries the restored content. If no id
                // matches, the result stays empty and Restored skips the contact callback.
                if (kind == InboxHistory::kContacts)
                    for (LocalContact& contact : store->LocalContacts())
                        if (std::get<0>(contact) == id) restored = std::move(contact);
                return restored;
            },
            [self, ended](std::optional<LocalContact> restored) {
                if (ended()) self->Restored(std::move(restored));
            },
            [self, ended](std::exception_ptr failure) {
                if (ended()) self->Fail(failure);
            });
        return;
    }
    cloud.EnsureCloud([self, client, version, token](std::exception_ptr failure) {
        // The session may be gone by the time the cloud is ready, so the guarded pointer is tested
        // before anything is read through it.
        if (!self || token.stop_requested()) return;
        if (failure) return self->Fail(failure);
        if (version) {
            // The captures copy what the work needs now, on this side; the work itself does not
            // reach into the session.
            RunInBackground<OrganizerHistory::VersionDescription>(
                self,
                [client, state = self->state_, kind = self->kind_, id = self->id_, v = *version, token] {
                    return OrganizerHistory::PreviewVersion(*client, state, kind, id, v, token);
                },
                [self, v = *version](OrganizerHistory::VersionDescription description) {
                    if (self) self->Preview(v, description);
                },
                [self](std::exception_ptr failure) {
                    if (self) self->Fail(failure);
                });
            return;
        }
        RunInBackground<std::vector<OrganizerVersion>>(
            self,
            [client, state = self->state_, kind = self->kind_, id = self->id_, cursor = self->cursors_.back(), token] {
                // The key and the revision come from the state copied at opening, so each page of
                // one dialog is asked for against the same base.
                const std::string key = OrganizerHistory::HistoryKey(*client, state, kind, id);
                return client->Versions(key, state.Revision, cursor, token);
            },
            [self](std::vector<OrganizerVersion> versions) {
                if (self) self->Page(std::move(versions));
            },
            [self](std::exception_ptr failure) {
                if (self) self->Fail(failure);
            });
    });
}

void HistorySession::Page(std::vector<OrganizerVersion> versions) {
    const int language = w_.Language();
    std::vector<QWidget*> parts{Heading()};
    if (versions.empty()) parts.push_back(Text(w_.T("Aucune version antérieure disponible."), 14, "Ink"));
    // Stops at whichever comes first, the end of the answer or ten rows; an eleventh entry is not
    // shown.
    for (std::size_t i = 0; i < versions.size() && i < kPage; ++i) {
        const OrganizerVersion& version = versions[i];
        QLabel* label = Text(InboxHistory::Label(language, version), 14, "Ink");
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // The button keeps its own copy of the version, because the list is destroyed when this
        // method returns.
        QAbstractButton* preview = w_.Cmd(w_.T("Aperçu"), [this, version] { Load(version, false); }, "secondary");
        preview->setObjectName("HistoryPreview");
        parts.push_back(w_.Columns("*,Auto", {label, preview}, 10));
    }
    // With 11 versions on the first page, ten rows appear, Next is enabled and Previous is not.
    // With exactly ten on the first page neither is possible and the row of buttons is left out.
    const bool back = cursors_.size() >= 2, more = versions.size() > kPage;
    if (back || more) {
        QAbstractButton* previous = w_.Cmd(w_.T("Précédent"), [this] {
            cursors_.pop_back();
            Load(std::nullopt, false);
        }, "secondary");
        previous->setObjectName("HistoryPrevious");
        previous->setEnabled(back);
        // The revision of the tenth row becomes the next page's cursor. The 0 for a shorter page
        // is never sent, because Next is disabled then.
        const std::int64_t last = versions.size() >= kPage ? versions[kPage - 1].Revision() : 0;
        QAbstractButton* next = w_.Cmd(w_.T("Suivant"), [this, last] {
            cursors_.push_back(last);
            Load(std::nullopt, false);
        }, "secondary");
        next->setObjectName("HistoryNext");
        next->setEnabled(more);
        parts.push_back(w_.Columns("*,*", {previous, next}, 8));
    }
    Finish(std::move(parts));
}

void HistorySession::Preview(const OrganizerVersion& version, const OrganizerHistory::VersionDescription& description) {
    const int language = w_.Language();
    QLabel* label = Text(InboxHistory::Label(language, version), 14, "Accent", true);
    label->setObjectName("HistoryVersion");
    QWidget* pair = w_.Pair(InboxHistory::Clip(QString::fromStdString(description.Title)),
                            InboxHistory::Clip(QString::fromStdString(description.Detail)));
    // The cursors are untouched by a preview, so this returns to the page the user came from.
    QAbstractButton* cancel = w_.Cmd(w_.T("Annuler"), [this] { Load(std::nullopt, false); }, "secondary");
    cancel->setObjectName("HistoryCancel");
    QAbstractButton* restore = w_.Cmd(w_.T("Restaurer"), [this, version] { Load(version, true); }, "primary");
    restore->setObjectName("HistoryRestore");
    Finish({Heading(), label, w_.Box(pair, "Side", false, 12, 10),
            Text(QString::fromStdString(FormatText(language, "Disponible jusqu’au {0}",
                                                   InboxHistory::Date(language, version.Expires()).toStdString())),
                 13, "Muted"),
            Text(w_.T(kind_ == InboxHistory::kContacts
                          ? "Remplacer la fiche et son statut de favori par cette version ?"
                          : "Remplacer le rendez-vous et toute sa série dans le calendrier actuel ? Aucune invitation ne sera envoyée."),
                 14, "Ink"),
            w_.Columns("*,*", {cancel, restore}, 10)});
}

void HistorySession::Restored(std::optional<LocalContact> restored) {
    const HistoryFeatures& features = history_.features_;
    InboxCloud& cloud = features.cloud;
    WindowServices& w = w_;
    // What is needed after the close is taken out beforehand. The references lead to the window
    // and to InboxHistory, not into the session, so they stay usable once it is gone.
    const bool sameStore = w.Store() == store_;
    const int kind = kind_;
    const std::string id = id_;
    const bool automatic = state_.Automatic;
    dialog_->close();  // the session goes with the dialog: nothing of it is read after this line
    // The version went into the store the dialog opened with. If the window shows another one by
    // now, its lists and notices are left alone.
    if (!sameStore) return;
    // Marks a sync as due only where the device syncs by itself.
    if (automatic) cloud.SyncDue = true;
    if (kind == InboxHistory::kContacts) {
        if (restored && features.contactRestored) features.contactRestored(*restored);
    } else if (features.dropEventSelection) {
        features.dropEventSelection();
    }
    // The callbacks are optional, so each is tested before it is called; an empty std::function
    // would throw.
    if (features.upcomingVisible && features.upcomingVisible() && features.refreshUpcoming) features.refreshUpcoming();
    w.Draw();
    w.Notify(w.T("Version restaurée sur cet appareil. Elle sera partagée à la prochaine synchronisation.").toStdString());
}

void HistorySession::Fail(std::exception_ptr failure) {
    // Also reached from steps that never set it, where the reset changes nothing.
    busy_ = false;
    close_->setEnabled(true);
    const char* text = kUnavailable;
    try {
        std::rethrow_exception(failure);
    } catch (const OperationCanceledException&) {
        // A cancellation that follows the dialog's closing needs no message. One that came without
        // a stop falls through and shows kUnavailable.
        if (stop_.stop_requested()) return;
    } catch (const StaleHistory&) {
        text = kConflict;
    } catch (const InvalidOperationException&) {
        // The restore's refusal: the profile or the device moved on since the version's base.
        text = kConflict;
    } catch (const HttpRequestException& e) {
        // Precondition Failed means the server's state no longer matches the request. Other
        // statuses keep the general text.
        if (e.StatusCode() == 412) text = kConflict;
    } catch (...) {
    }
    Show(Text(w_.T(text), 14, "Ink"));
}

InboxHistory::InboxHistory(WindowServices& window, HistoryFeatures features)
    : window_(window), features_(std::move(features)) {}

// The kind doubles as a bit mask, and all its bits must be present in Parts. For a kind of 4,
// Parts of 6 passes (6 & 4 is 4) and Parts of 3 does not (3 & 4 is 0).
bool InboxHistory::HasHistory(int kind) const {
    if (window_.Options().DemoMode || !window_.StoreBound() || features_.cloud.CloudBusy) return false;
    const auto& state = features_.cloud.CurrentDevice;
    return state && state->CompleteBackup && !state->AwaitingSelection && state->Revision > 0 &&
           (static_cast<std::int32_t>(state->Parts) & kind) == kind;
}

bool InboxHistory::Busy() const {
    return features_.cloud.HistoryRestoring || features_.jobs.ActiveJob() || features_.jobs.SavingEvent ||
           (features_.eventEditorOpen && features_.eventEditorOpen());
}

void InboxHistory::ShowHistory(int kind, std::string id, QString title) {
    WindowServices& w = window_;
    // Returns silently where no history exists, whereas a busy window gets a notice.
    if (!HasHistory(kind) || !features_.cloud.CurrentDevice || !w.Store()) return;
    if (Busy()) return w.Notify(w.T("Une autre opération est en cours.").toStdString(), true);
    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T("Historique Cloud…"), 520);
    dialog->setObjectName("HistoryDialog");
    dialog->setMinimumSize(350, 280);
    // Lifts any upper limit on the width, so the user can widen the dialog beyond its starting
    // size.
    dialog->setMaximumWidth(QWIDGETSIZE_MAX);
    dialog->resize(520, 510);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(12);
    auto* body = new QScrollArea;
    body->setWidgetResizable(true);
    body->setFrameShape(QFrame::NoFrame);
    body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Leaves the viewport unpainted, so the colour behind it shows until the content brings its
    // own.
    body->viewport()->setAutoFillBackground(false);
    layout->addWidget(body, 1);
    QAbstractButton* close = w.DialogButton(w.T("Fermer"), [dialog] { dialog->close(); });
    close->setObjectName("HistoryClose");
    layout->addWidget(close);
    auto* session = new HistorySession(w, *this, kind, std::move(id), std::move(title), dialog, body, close);
    dialog_ = dialog;
    w.DressPage(dialog);
    // The first load waits for the event loop and so runs after open() below. With the session as
    // context, it is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, session, [session] { session->Load(std::nullopt, false); });
    // open() returns at once instead of blocking, which is why the session lives on the heap under
    // the dialog.
    dialog->open();
}

QString InboxHistory::Date(int language, std::int64_t seconds) {
    return Culture(language).toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), QLocale::ShortFormat);
}

QString InboxHistory::Label(int language, const OrganizerVersion& version) {
    return Date(language, version.Touched()) + QStringLiteral("  ·  #") + QString::number(version.Revision());
}

// A text of 180 characters stays whole; one of 181 becomes its first 180 and an ellipsis.
QString InboxHistory::Clip(const QString& text) {
    return text.size() <= 180 ? text : text.left(180) + QStringLiteral("…");
}

}  // namespace tarnwick
