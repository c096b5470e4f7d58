/*
 * Shows a searchable directory of a Google Workspace account beside the details of one person. An
 * edit of the query field runs Search, which waits briefly and then lets Request fetch a page in
 * the background; the answer adds rows, and a button for the next page runs Search again with the
 * token received. The state that ties this together is current_, the Run of the search under way:
 * an answer or failure that belongs to another Run is ignored. DirectoryPage checks the account,
 * makes the client and builds the view.
 */
#include "contacts/WorkspaceDirectory.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/GoogleMail.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "cloud/GoogleWorkspace.h"
#include "contacts/ContactPictures.h"
#include "layout/EmptyLayout.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

QString Qs(const std::string& text) { return QString::fromStdString(text); }

// The directory's texts are the server's: never read as markup.
QWidget* Plain(QWidget* widget) {
    // findChildren leaves out the widget itself, so a label passed directly is handled on its own.
    if (auto* label = qobject_cast<QLabel*>(widget)) label->setTextFormat(Qt::PlainText);
    for (QLabel* label : widget->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    return widget;
}

using DirectoryAnswer = std::pair<std::vector<DirectoryPerson>, std::string>;

// The status line of a failed search: the session may not read the directory, or anything else.
const char* FailureText(std::exception_ptr failure) {
    // Rethrown to sort it by type. The texts are returned untranslated, and the caller passes them
    // to T.
    try {
        std::rethrow_exception(failure);
    } catch (const GoogleMailException&) {
        return "Vérifiez les autorisations Workspace et reconnectez Google.";
    } catch (const HttpRequestException& refused) {
        // Another status, such as 500, leaves this handler without returning and gets the general
        // text below.
        if (refused.StatusCode() == 401 || refused.StatusCode() == 403)
            return "Vérifiez les autorisations Workspace et reconnectez Google.";
    } catch (...) {
    }
    return "Annuaire indisponible. Réessayez dans un instant.";
}

// The page and its state; deleting it (the page is replaced) cancels the current search.
class DirectoryView : public QWidget {
public:
    // Makes no child widgets: Build must run before the first search. The window is kept by
    // reference and must outlive the view.
    DirectoryView(WindowServices& window, int account, std::shared_ptr<GoogleWorkspace> client,
                  std::shared_ptr<WaitClock> clock, std::function<void(const QString&, int)> write)
        : window_(window), account_(account), client_(std::move(client)), clock_(std::move(clock)),
          write_(std::move(write)) {}
    ~DirectoryView() override { Cancel(); }

    void Build(const std::string& address) {
        WindowServices& w = window_;
        query_ = w.Input({}, {}, w.T("Rechercher un collègue…"));
        query_->setObjectName("WorkspaceQuery");
        // Each change of the text starts a fresh search; the empty token stands for the first
        // page.
        QObject::connect(query_, &QLineEdit::textChanged, this, [this] { Search({}); });
        status_ = w.Txt(w.T("Saisissez au moins deux caractères."), false, "Muted", 13);
        status_->setObjectName("DirectoryStatus");
        status_->setWordWrap(true);
        QWidget* top = w.Stack({query_, w.Heading(w.T("Annuaire Workspace"), 20), status_}, 12);
        results_ = new QWidget;
        results_->setObjectName("DirectoryResults");
        auto* list = new QVBoxLayout(results_);
        list->setContentsMargins(0, 0, 0, 0);
        list->setSpacing(4);
        list->addStretch(1);
        QScrollArea* resultsScroll = w.Scroll(results_);
        QWidget* leftBands = w.Bands("Auto,*", {top, resultsScroll});
        static_cast<QGridLayout*>(leftBands->layout())->setVerticalSpacing(12);
        QWidget* left = w.Space(leftBands, 16, 16);

        details_ = new QWidget;
        details_->setObjectName("DirectoryDetails");
        new QVBoxLayout(details_);
        details_->layout()->setContentsMargins(0, 0, 0, 0);
        // The width is read once, so the heading keeps its size when the window is resized.
        QWidget* title = w.Stack({w.Heading(w.T("Annuaire Workspace"), w.Surface().width() < 930 ? 23 : 28),
                                  w.Txt(Qs(address) + " · " + w.T("Lecture seule"), false, "Muted", 14)},
                                 6);
        QWidget* rightBands = w.Bands("Auto,Auto,*", {title, details_, new QWidget});
        static_cast<QGridLayout*>(rightBands->layout())->setVerticalSpacing(18);
        QWidget* right = w.Scroll(w.Space(rightBands, 20, 24));

        auto* columns = new QHBoxLayout(this);
        columns->setContentsMargins(0, 0, 0, 0);
        columns->setSpacing(12);
        // The two columns share the width 2 to 3, as far as their size limits allow.
        columns->addWidget(left, 2);
        columns->addWidget(right, 3);
        setObjectName("DirectoryPage");
    }
    QLineEdit* Query() const { return query_; }

private:
    // One search, or one further page of it. Its address is its identity: callbacks compare it
    // with current_ to see whether they are still wanted.
    struct Run {
        std::stop_source stop;
        std::unique_ptr<WaitTimer> limit, wait;
    };

    // Clearing current_ matters as much as the stop request: a call that finishes anyway finds
    // that its Run is no longer current and changes nothing on the page.
    void Cancel() {
        if (!current_) return;
        current_->stop.request_stop();
        current_->wait.reset();
        current_->limit.reset();
        current_.reset();
    }
    // Finishes a search that came to its own end, with no stop request. A Run already replaced
    // must not clear its successor, hence the test.
    void End(const std::shared_ptr<Run>& run) {
        if (run != current_) return;
        run->limit.reset();
        current_.reset();
    }
    void SetStatus(const QString& text) {
        if (status_) status_->setText(text);
    }
    int Rows() const { return static_cast<int>(rows_.size()); }

    // An empty token starts over and clears the page; any other token asks for the next page and
    // adds to the rows. Either way the search under way is cancelled first, so at most one is
    // current.
    void Search(std::string token) {
        Cancel();
        auto run = std::make_shared<Run>();
        current_ = run;
        std::weak_ptr<Run> weak = run;
        // The limit runs from here and so includes the typing delay. It only asks for a stop; the
        // answer or failure callback then writes the status and ends the Run. The weak pointer
        // keeps the callback from holding the Run that owns its timer.
        run->limit = clock_->Start(20s, this, [weak] {
            if (auto held = weak.lock()) held->stop.request_stop();
        });
        // A further page uses the same text as the rows shown, because an edit would have cleared
        // both the rows and the button.
        const std::string query = query_ ? query_->text().trimmed().toStdString() : std::string();
        if (token.empty()) {
            ClearResults();
            EmptyLayout(details_->layout());
            shown_ = false;
        }
        // Measured as a QString, since query is UTF-8: a lone é is two bytes but one character
        // here, and is refused.
        if (QString::fromStdString(query).size() < 2) {
            SetStatus(window_.T("Saisissez au moins deux caractères."));
            return End(run);
        }
        SetStatus(window_.T("Recherche…"));
        auto request = [this, run, query, token] { Request(run, query, token); };
        // Each keystroke cancels the wait before it: with m, a and r typed 100 ms apart, one
        // request goes out, for mar, 350 ms after the r.
        if (token.empty()) run->wait = clock_->Start(350ms, this, std::move(request));
        else request();
    }

    void Request(const std::shared_ptr<Run>& run, std::string query, std::string token) {
        if (run != current_ || run->stop.stop_requested()) return;
        run->wait.reset();
        const std::stop_token stop = run->stop.get_token();
        // The work captures copies and a share of the client, not the page, so it can outlast the
        // page.
        RunInBackground<DirectoryAnswer>(
            this, [client = client_, query, token, stop] { return client->Directory(query, token, stop); },
            [this, run, token](DirectoryAnswer answer) {
                if (run != current_) return;
                // A stopped Run that is still current has met the time limit, since Cancel also
                // clears current_. Its answer is dropped even if it holds people.
                if (run->stop.stop_requested()) {
                    SetStatus(window_.T("Annuaire indisponible. Réessayez dans un instant."));
                    return End(run);
                }
                for (const DirectoryPerson& person : answer.first) {
                    // Display sets shown_, so only the first person after a fresh search is opened
                    // unasked; further pages leave the chosen person in place.
                    if (!shown_) Display(person);
                    AddRow(person);
                }
                // The count covers the pages loaded so far: 30 rows and then 12 more give 42.
                SetStatus(Rows() > 0 ? Qs(FormatText(window_.Language(), "{0} résultat(s)", Rows()))
                                     : window_.T("Aucun résultat"));
                // A token equal to the one just sent would ask for the same page again, so no
                // button is offered for it.
                if (!answer.second.empty() && answer.second != token) AddMore(answer.second);
                End(run);
            },
            [this, run](std::exception_ptr failure) {
                if (run != current_) return;
                SetStatus(window_.T(FailureText(failure)));
                End(run);
            });
    }

    void ClearResults() {
        auto* list = static_cast<QVBoxLayout*>(results_->layout());
        EmptyLayout(list);
        // Append inserts at count() - 1 and so needs this last item: with the stretch and one row,
        // count is 2 and the next row goes to index 1.
        list->addStretch(1);
        rows_.clear();
    }
    // Before the stretch that keeps the rows at the top.
    void Append(QWidget* item) {
        auto* list = static_cast<QVBoxLayout*>(results_->layout());
        list->insertWidget(list->count() - 1, item);
        window_.DressPage(item);
    }
    void AddRow(const DirectoryPerson& person) {
        WindowServices& w = window_;
        QWidget* line = w.Columns("Auto,*", {PersonCircle(person.Name, 0, 36), Plain(w.Pair(Qs(person.Name), Qs(person.Address)))}, 10);
        // The click keeps its own copy of person, because the answer it comes from is gone by
        // then.
        QAbstractButton* row = w.Tap(w.Box(line, "Side", false, 10, 10), [this, person] { Display(person); });
        row->setObjectName("DirectoryPerson");
        row->setAccessibleName(Qs(person.Name));
        rows_.push_back(person);
        Append(row);
    }
    void AddMore(const std::string& next) {
        QAbstractButton* more = window_.Cmd(window_.T("Afficher la suite"), {}, "secondary");
        more->setObjectName("DirectoryMore");
        QPointer<QAbstractButton> self(more);
        QObject::connect(more, &QAbstractButton::clicked, this, [this, self, next] {
            // Deleted later because this runs inside the button's own signal; hidden at once
            // because the deletion waits for the event loop.
            if (self) self->deleteLater();
            if (self) self->hide();
            Search(next);
        });
        Append(more);
    }
    void Display(const DirectoryPerson& person) {
        WindowServices& w = window_;
        shown_ = true;
        EmptyLayout(details_->layout());
        std::vector<QWidget*> parts{PersonCircle(person.Name, 0, 60), Plain(w.Heading(Qs(person.Name), 22))};
        for (const std::string* value : {&person.Job, &person.Department, &person.Address, &person.Phone})
            if (!value->empty()) {
                QLabel* line = w.Txt(Qs(*value), false, "Ink", 15);
                line->setTextFormat(Qt::PlainText);
                line->setObjectName("DirectoryField");
                parts.push_back(line);
            }
        if (!person.Address.empty()) {
            const QString address = Qs(person.Address);
            QAbstractButton* write = w.Cmd(w.T("Écrire"), [this, address] {
                // The function may be unset, and calling an empty std::function throws.
                if (write_) write_(address, account_);
            }, "primary", "mail");
            write->setObjectName("DirectoryWrite");
            parts.push_back(w.Columns("Auto,*", {write, new QWidget}, 0));
        }
        QWidget* card = w.Stack(parts, 12);
        card->setObjectName("DirectoryPersonDetails");
        details_->layout()->addWidget(card);
        w.DressPage(card);
    }

    WindowServices& window_;
    const int account_;
    std::shared_ptr<GoogleWorkspace> client_;
    std::shared_ptr<WaitClock> clock_;
    std::function<void(const QString&, int)> write_;
    QPointer<QLineEdit> query_;
    QPointer<QLabel> status_;
    QWidget* results_ = nullptr;
    QWidget* details_ = nullptr;
    // Kept in step with the rows in the layout: AddRow adds to both and ClearResults empties both.
    std::vector<DirectoryPerson> rows_;
    bool shown_ = false;
    // Null while no search is waiting or running.
    std::shared_ptr<Run> current_;
};

}  // namespace

WorkspaceDirectory::WorkspaceDirectory(WindowServices& window) : window_(window) {}

// Returns null when the account is not unlocked, its index is out of range or its secret is
// refused by the client's constructor. Otherwise the page has no parent yet, and the caller takes
// it over.
QWidget* WorkspaceDirectory::DirectoryPage(int account) {
    const auto secret = window_.Unlocked().find(account);
    if (secret == window_.Unlocked().end() || account < 0 || account >= static_cast<int>(window_.Accounts().size()))
        return nullptr;
    std::shared_ptr<GoogleWorkspace> client;
    // Only this exception means that there is no page; others go on to the caller.
    try {
        client = std::make_shared<GoogleWorkspace>(secret->second);
    } catch (const GoogleMailException&) {
        return nullptr;
    }
    // The clock must not be null, as each search starts a timer on it. It and writeMessage are
    // passed by value, so setting them later does not reach this page.
    auto* page = new DirectoryView(window_, account, std::move(client), clock, writeMessage);
    page->Build(window_.Accounts()[static_cast<std::size_t>(account)].Address);
    // The field exists only once Build has run.
    query_ = page->Query();
    return page;
}

}  // namespace tarnwick
