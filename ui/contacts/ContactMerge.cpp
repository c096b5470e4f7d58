#include "contacts/ContactMerge.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "contacts/ContactCoordination.h"
#include "contacts/ContactDeletion.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactIndex.h"
#include "contacts/ContactText.h"
#include "contacts/InboxContacts.h"
#include "contacts/JobLease.h"
#include "dav/DavSync.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/CompositeFormat.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

constexpr const char* kBusy = "Terminez l’opération en cours avant de fusionner des contacts.";
constexpr const char* kNoPair = "Aucun doublon détecté dans ce carnet.";
constexpr const char* kSelectionChanged = "La sélection a changé. Relancez la recherche de doublons.";
// A job that runs is no change of the selection: saying so sent the user to search again for nothing.
constexpr const char* kJobRunning = "Une autre opération est en cours. Relancez la fusion une fois celle-ci terminée.";
constexpr const char* kMerged = "Contacts fusionnés";
constexpr const char* kInterrupted = "Fusion interrompue. Vérifiez les deux fiches avant de réessayer.";
constexpr const char* kLoss = "Fusion impossible sans risque de perte. Vérifiez les photos et les champs des deux fiches.";

// Content at the top of the height it is given (a box beside a taller one, a short pair view).
QWidget* Top(QWidget* stack) {
    if (auto* box = qobject_cast<QBoxLayout*>(stack->layout())) box->addStretch(1);
    return stack;
}

bool Present(const std::optional<std::string>& text) { return text && !text->empty(); }

bool SameUrl(const Person& a, const Person& b) {
    return a.Card && b.Card && a.Card->Url && a.Card->Url == b.Card->Url;
}

}  // namespace

struct ContactMerge::Review {
    std::vector<std::pair<Person, Person>> Pairs;
    std::size_t Current = 0;
    int Kept = 1;
    QScrollArea* View = nullptr;
    QVBoxLayout* Result = nullptr;
    QAbstractButton* Confirm = nullptr;
    const Person& First() const { return Pairs[Current].first; }
    const Person& Second() const { return Pairs[Current].second; }
};

// What one merge holds until it ends; the worker steps and the UI thread take turns with it.
struct ContactMerge::Job {
    Person Kept, Other;
    std::vector<int> Sources;
    std::shared_ptr<ImportStatus> Status;
    std::shared_ptr<AccountCache> Store;
    std::unique_ptr<StopAfter> Limit;
    std::unique_ptr<JobCoordinator> Coordinator;
    std::unique_ptr<JobLease> Lease;
    struct Book {
        std::string Address, Login, Password;
        std::shared_ptr<DavSync> Client;
    };
    std::map<int, Book> Books;
    // The other card's text as read at the start: its backup.
    std::string OtherText;
    ContactCard Merged;
    bool Favorite = false;
    bool Done = false;
    std::function<void()> Finished;

    std::stop_token Token() const { return Limit->Token(); }
    void Confirm() const {
        if (Lease) Lease->Verify(Token());
    }
    // The card's text as the job starts from it: a local row's as listed, a server row's as the server
    // holds it now, which must still be the listed one.
    std::string Read(const Person& row) const {
        const std::string listed = row.Data().Export();
        if (!row.Account) return listed;
        const Book& book = Books.at(*row.Account);
        std::string text = book.Client->ReadContactForMove(*row.Card, book.Login, book.Password, Token());
        if (!ContactCard::ContainsCard(listed, text, true)) throw InvalidDataException();
        return text;
    }
};

ContactMerge::ContactMerge(Features features) : f_(std::move(features)) {
    coordinator = [this](const std::vector<int>& books) { return f_.Coordination.ContactCoordinator(books); };
}

ContactMerge::~ContactMerge() { closing_.request_stop(); }

bool ContactMerge::CanMerge(const Person& row) const {
    if (row.Account)
        return f_.Editor.CanWriteContact(row) && row.Card && Present(row.Card->Url) && Present(row.Card->ETag);
    return Present(row.LocalId) && *row.LocalId != "me";
}

std::vector<std::pair<std::size_t, std::size_t>> ContactMerge::DuplicatePairs(const std::vector<Person>& candidates) {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    ContactIndex index;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const Person& row = candidates[i];
        const ContactCard data = row.Data();
        // The index holds every earlier candidate in order, so a position is a candidate's.
        if (const auto matches = index.Matches(data); !matches.empty()) {
            const Person& earlier = candidates[matches.front()];
            if (ContactKey(earlier) != ContactKey(row) && !SameUrl(earlier, row)) pairs.emplace_back(matches.front(), i);
        }
        index.Add(data);
    }
    return pairs;
}

QString ContactMerge::Book(const Person& row) const {
    return f_.Jobs.sourceName ? f_.Jobs.sourceName(row.Source()) : QString::number(row.Source());
}

QWidget* ContactMerge::Summary(const ContactCard& card) const {
    WindowServices& w = f_.Window;
    // Card values come from other programs and servers: never read as markup.
    const auto line = [](QLabel* label) {
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        return label;
    };
    std::vector<QWidget*> lines{line(w.Txt(QString::fromStdString(card.Display()), true, "Ink", 16))};
    for (const auto& [key, value] : *card.Fields) {
        if (key.find(':') != std::string::npos || key == "FN" || key.starts_with("N.")) continue;
        if (ContactText::Trim(value).empty()) continue;
        lines.push_back(line(w.Txt(QString::fromStdString(value), false, "Ink", 14)));
    }
    if (card.Original && ContactText::UpperInvariant(*card.Original).find("PHOTO") != std::string::npos)
        lines.push_back(w.Txt(w.T("Photo"), true, "Muted", 13));
    return w.Stack(lines, 4);
}

void ContactMerge::ReviewContacts(std::optional<std::vector<Person>> pair) {
    WindowServices& w = f_.Window;
    if (!w.StoreBound() || !w.Surface().window()) return;
    if (pair && pair->size() != 2) return;
    if (f_.Jobs.ActiveJob() || f_.Jobs.SavingContact || f_.Jobs.SavingEvent || f_.Contacts.EditingIndex != -2)
        return w.Notify(kBusy, true);

    auto review = std::make_shared<Review>();
    if (pair) {
        review->Pairs.emplace_back((*pair)[0], (*pair)[1]);
    } else {
        const int shown = f_.Contacts.ContactSource;
        std::vector<Person> candidates;
        for (const Person& row : f_.Services.People)
            if (CanMerge(row) && (shown == -2 || row.Source() == shown)) candidates.push_back(row);
        for (const auto& [first, second] : DuplicatePairs(candidates))
            review->Pairs.emplace_back(candidates[first], candidates[second]);
    }
    if (review->Pairs.empty()) return w.Notify(kNoPair);

    std::vector<QWidget*> head{w.Heading(w.T(pair ? "Fusionner les deux fiches" : "Doublons possibles"), 22)};
    QLabel* explanation = w.Txt(
        w.T("Vérifiez qu’il s’agit de la même personne. Les informations divergentes sont reprises dans les notes."),
        false, "Muted", 13);
    explanation->setWordWrap(true);
    head.push_back(explanation);
    if (review->Pairs.size() > 1) {
        const QLocale culture(QString::fromLatin1(CultureOf(w.Language())));
        const QString count = culture.toString(qlonglong(review->Pairs.size()));
        QStringList entries;
        for (std::size_t i = 0; i < review->Pairs.size(); ++i)
            entries << culture.toString(qlonglong(i + 1)) + "/" + count + " · " +
                           QString::fromStdString(review->Pairs[i].first.Name) + " — " +
                           QString::fromStdString(review->Pairs[i].second.Name);
        QComboBox* picker = w.Pick(entries, 0, [this, review](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < review->Pairs.size())
                SelectPair(review, static_cast<std::size_t>(index));
        });
        picker->setObjectName("MergePairs");
        head.push_back(picker);
    }

    review->View = w.Scroll(new QWidget);
    review->View->setWidgetResizable(true);
    review->View->setFrameShape(QFrame::NoFrame);
    review->View->viewport()->setAutoFillBackground(false);
    review->View->setObjectName("MergePairView");

    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, review](bool yes) {
        if (*answered) return;
        *answered = true;
        // The dialog goes once its events are done; it is no open review from now on.
        if (QDialog* dialog = dialog_) {
            dialog_ = nullptr;
            dialog->close();
        }
        if (!yes) return;
        const bool firstKept = review->Kept == 1;
        MergePeople(firstKept ? review->First() : review->Second(), firstKept ? review->Second() : review->First());
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelMergeContacts");
    review->Confirm = w.DialogButton(w.T("Fusionner"), [reply] { reply(true); }, "user", true);
    review->Confirm->setObjectName("ConfirmMergeContacts");

    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T("Fusionner des contacts"), 650);
    dialog->setObjectName("ContactMergeDialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(w.Stack(head, 8));
    layout->addWidget(review->View, 1);
    layout->addWidget(w.Columns("*,*", {cancel, review->Confirm}, 12));
    dialog->setMinimumSize(440, 420);
    dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    dialog->resize(650, std::clamp(w.Surface().window()->height() - 40, 470, 680));
    dialog_ = dialog;
    SelectPair(review, 0);
    w.DressPage(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    dialog->open();
}

void ContactMerge::SelectPair(const std::shared_ptr<Review>& review, std::size_t index) {
    WindowServices& w = f_.Window;
    review->Current = index;
    review->Kept = !review->First().Account && review->Second().Account ? 2 : 1;
    const auto side = [&](const Person& row, const char* number) {
        QLabel* title = w.Txt(number + QString(" · ") + Book(row), true, "Accent", 13);
        title->setTextFormat(Qt::PlainText);
        return w.Box(Top(w.Stack({title, Summary(row.Data())}, 8)), "Side", false, 14, 8);
    };
    std::vector<QWidget*> parts{w.Columns("*,*", {side(review->First(), "1"), side(review->Second(), "2")}, 12),
                                w.Txt(w.T("Fiche à conserver"), true, "Ink", 14)};
    const auto entry = [&](const Person& row, const char* number) {
        return number + QString(" · ") + QString::fromStdString(row.Name) + " · " + Book(row);
    };
    QComboBox* kept = w.Pick({entry(review->First(), "1"), entry(review->Second(), "2")}, review->Kept - 1,
                             [this, review](int choice) {
                                 if (choice < 0 || choice > 1) return;
                                 review->Kept = choice + 1;
                                 ShowResult(review, review->Kept);
                             });
    kept->setObjectName("MergeKeptSide");
    parts.push_back(kept);
    auto* result = new QWidget;
    result->setObjectName("MergeResult");
    review->Result = new QVBoxLayout(result);
    review->Result->setContentsMargins(0, 0, 0, 0);
    review->Result->setSpacing(10);
    parts.push_back(result);
    QWidget* view = Top(w.Stack(parts, 12));
    // Called from the pair picker, which lies outside the view: the old view can go at once.
    delete review->View->takeWidget();
    review->View->setWidget(view);
    // The dialog's own background shows through (a scroll area fills the widget it is given).
    view->setAutoFillBackground(false);
    ShowResult(review, review->Kept);
}

void ContactMerge::ShowResult(const std::shared_ptr<Review>& review, int keptSide) {
    WindowServices& w = f_.Window;
    review->Confirm->setEnabled(false);
    // The kept-side picker lies outside the result area: the old preview can go at once.
    while (QLayoutItem* item = review->Result->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Person& kept = keptSide == 1 ? review->First() : review->Second();
    const Person& removed = keptSide == 1 ? review->Second() : review->First();
    std::string merged;
    try {
        merged = ContactCard::Merge(kept.Data().Export(), removed.Data().Export());
    } catch (...) {
        QLabel* loss = w.Txt(w.T(kLoss), false, "Ink", 14);
        loss->setObjectName("MergeLoss");
        review->Result->addWidget(loss);
        return;
    }
    QLabel* after = w.Txt(w.T("Après fusion ·") + " " + Book(kept), true, "Accent", 15);
    after->setTextFormat(Qt::PlainText);
    review->Result->addWidget(after);
    review->Result->addWidget(w.Box(Summary(ContactCard::Parse(merged)), "Side", false, 14, 8));
    // One pass over the format: a name holding "{1}" stays as it is.
    QString removal = QString::fromStdString(FormatText(w.Language(), "La fiche « {0} » sera retirée de {1} après vérification.",
                                                        removed.Name, Book(removed).toStdString()));
    if (removed.Account) removal += " " + w.T("La suppression sera synchronisée avec le serveur.");
    QLabel* line = w.Txt(removal, false, "Ink", 14);
    line->setTextFormat(Qt::PlainText);
    line->setObjectName("MergeRemoval");
    review->Result->addWidget(line);
    review->Confirm->setEnabled(true);
}

void ContactMerge::MergePeople(Person kept, Person other, std::function<void()> done) {
    WindowServices& w = f_.Window;
    const auto finish = [&done] {
        if (done) done();
    };
    if (f_.Jobs.ActiveJob()) {
        w.Notify(kJobRunning, true);
        return finish();
    }
    if (!f_.Services.Listed(kept) || !f_.Services.Listed(other) || !CanMerge(kept) || !CanMerge(other) || ContactKey(kept) == ContactKey(other) ||
        SameUrl(kept, other)) {
        w.Notify(kSelectionChanged, true);
        return finish();
    }
    std::vector<int> sources{kept.Source()};
    if (other.Source() != kept.Source()) sources.push_back(other.Source());
    if (f_.Jobs.ContactJobBlocked(sources)) return finish();

    auto job = std::make_shared<Job>();
    job->Kept = std::move(kept);
    job->Other = std::move(other);
    job->Sources = sources;
    job->Store = w.Store();
    job->Finished = std::move(done);
    job->Status = std::make_shared<ImportStatus>();
    job->Status->Merging = true;
    job->Status->Total = 2;
    for (const int source : sources) f_.Jobs.JobSources.insert({source, organizer::kBooks});
    f_.Jobs.StartJob(job->Status, true, job->Kept.Source());

    job->Limit = std::make_unique<StopAfter>(closing_.get_token(), limit);
    // This device's own book is never coordinated: two local rows take no lease.
    try {
        if (std::any_of(sources.begin(), sources.end(), [](int source) { return source >= 0; }))
            job->Coordinator = coordinator(sources);
    } catch (...) {
        return EndBody(job, std::current_exception());
    }
    if (!job->Coordinator) return Services(job);
    RunInBackground<bool>(
        &w.Surface(),
        [job, resources = f_.Coordination.ContactResources(sources)] {
            job->Lease = job->Coordinator->Coordinate(resources, DavKind::Contacts, job->Token());
            return true;
        },
        [this, job](bool) { Services(job); }, [this, job](std::exception_ptr failure) { EndBody(job, failure); },
        closing_.get_token());
}

// Each server book's service must be on and its credentials unlocked; its running synchronisation stops,
// so that none writes into the book while the merge changes it.
void ContactMerge::Services(const std::shared_ptr<Job>& job) {
    for (const int source : job->Sources) {
        if (source < 0) continue;
        const auto state = f_.Services.Sources().State(source, organizer::kBooks);
        const AccountSecret* passwords = f_.Services.Passwords(source);
        const Profile* profile = f_.Services.Account(source);
        if (!state || !state->Enabled || !passwords || !profile)
            return EndBody(job, std::make_exception_ptr(InvalidOperationException()));
        if (state->Running) {
            state->Running->request_stop();
            state->Running.reset();
        }
        try {
            job->Books[source] = Job::Book{profile->Address, profile->Incoming.Login, passwords->IncomingSecret,
                                           std::make_shared<DavSync>(*profile, organizer::kBooks, DavSync::SharedHttp(),
                                                                     *passwords)};
        } catch (...) {
            return EndBody(job, std::current_exception());
        }
    }
    Read(job);
}

// Both cards read again, the merge worked out, and the kept book given the merged card.
void ContactMerge::Read(const std::shared_ptr<Job>& job) {
    RunInBackground<bool>(
        &f_.Window.Surface(),
        [job] {
            const std::string keptText = job->Read(job->Kept);
            job->OtherText = job->Read(job->Other);
            const std::string merged = ContactCard::Merge(keptText, job->OtherText);
            job->Favorite = job->Kept.Star || job->Other.Star;
            job->Merged = ContactCard::Parse(merged);
            const Person& kept = job->Kept;
            if (kept.Account) {
                job->Confirm();
                const Job::Book& book = job->Books.at(*kept.Account);
                book.Client->VerifyMerge(*kept.Card, merged, book.Login, book.Password, job->Token());
                if (job->Favorite) job->Store->SetFavoriteContact(*kept.Account, *kept.Card->Url, true);
            }
            const Person& other = job->Other;
            if (!kept.Account || !other.Account) {
                job->Confirm();
                job->Store->MergeLocalContacts(kept.Account ? std::nullopt : kept.LocalId, job->Merged, job->Favorite,
                                               other.Account ? std::nullopt : other.LocalId,
                                               kept.Account ? ContactCard() : kept.Data(),
                                               other.Account ? ContactCard() : other.Data());
            }
            return true;
        },
        [this, job](bool) { Settle(job); }, [this, job](std::exception_ptr failure) { EndBody(job, failure); },
        closing_.get_token());
}

void ContactMerge::Settle(const std::shared_ptr<Job>& job) {
    auto& people = f_.Services.People;
    if (!job->Kept.Account)
        if (const auto at = std::find(people.begin(), people.end(), job->Kept); at != people.end())
            *at = Person{job->Merged.Display(), job->Merged.Summary(), job->Favorite, std::nullopt, job->Merged,
                         job->Kept.LocalId};
    if (!job->Other.Account)
        if (const auto at = std::find(people.begin(), people.end(), job->Other); at != people.end()) people.erase(at);
    job->Status->Done = 1;
    if (job->Status->Changed) job->Status->Changed();
    if (job->Other.Account) return RemoveOther(job);
    job->Done = true;
    job->Status->Done = 2;
    if (job->Status->Changed) job->Status->Changed();
    EndBody(job, nullptr);
}

// The other card goes last, once the kept one holds the merged data.
void ContactMerge::RemoveOther(const std::shared_ptr<Job>& job) {
    RunInBackground<bool>(
        &f_.Window.Surface(),
        [job] {
            job->Confirm();
            const Person& other = job->Other;
            const Job::Book& book = job->Books.at(*other.Account);
            ContactDeletion::RemoveServerCard(*job->Store, *book.Client, book.Address, *other.Card, job->OtherText, other.Star,
                                              book.Login, book.Password, job->Token());
            job->Store->SetFavoriteContact(*other.Account, *other.Card->Url, false);
            return true;
        },
        [this, job](bool) {
            job->Done = true;
            job->Status->Done = 2;
            if (job->Status->Changed) job->Status->Changed();
            EndBody(job, nullptr);
        },
        [this, job](std::exception_ptr failure) { EndBody(job, failure); }, closing_.get_token());
}

// The lease and the time limit go whatever happened; the release may talk to the sync service.
void ContactMerge::EndBody(const std::shared_ptr<Job>& job, std::exception_ptr) {
    const auto release = [job] { ReleaseLease(job->Lease, job->Coordinator); };
    if (!job->Lease && !job->Coordinator) {
        job->Limit.reset();
        return SyncBooks(job, 0);
    }
    RunInBackground<bool>(
        &f_.Window.Surface(),
        [release] {
            release();
            return true;
        },
        [this, job](bool) {
            job->Limit.reset();
            SyncBooks(job, 0);
        },
        [this, job](std::exception_ptr) {
            job->Limit.reset();
            SyncBooks(job, 0);
        });
}

// Every server book reads its server's state again, one after the other, also after a failure.
void ContactMerge::SyncBooks(const std::shared_ptr<Job>& job, std::size_t next) {
    while (next < job->Sources.size() && job->Sources[next] < 0) ++next;
    if (next < job->Sources.size()) {
        const auto then = [this, job, next] { SyncBooks(job, next + 1); };
        return f_.Services.SyncService(job->Sources[next], organizer::kBooks, true, true, false, then,
                                       [then](std::exception_ptr) { then(); });
    }
    f_.Jobs.FinishJob(job->Done ? kMerged : kInterrupted, !job->Done);
    f_.Services.RefreshOrganizer();
    if (job->Finished) job->Finished();
}

}  // namespace tarnwick
