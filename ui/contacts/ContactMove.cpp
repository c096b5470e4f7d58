/*
 * Shows the move-or-copy dialog and, for a move, builds the steps that a contact job runs row by
 * row. ConfirmMove and Update fill one shared Choice, which Confirmed turns into ProcessContacts
 * for a move or RunImport for a copy. A move comes back through the BeginMove hook: coordinator,
 * lease, prepared destination, then ready with a MoveJob whose Copy wraps the destination's own
 * Copy. The index and the duplicate keys live in that prepared destination, so they last for one
 * move. A negative book number is the local book.
 */
#include "contacts/ContactMove.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QUuid>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/StopAfter.h"
#include "calendar/CalendarSources.h"
#include "contacts/ContactCoordination.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactFile.h"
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

namespace tarnwick {
namespace {

constexpr const char* kWait = "Attendez la fin de l’opération en cours.";
constexpr const char* kChanged = "Certaines fiches ont changé ou n’ont pas de version serveur. Actualisez le carnet.";

// Absent, empty and all-whitespace text count alike, since all_of holds on an empty range. The
// parameter is unsigned char because isspace is undefined for negative values, which the bytes of
// accented UTF-8 letters would be as plain char.
bool Blank(const std::optional<std::string>& text) {
    return !text || std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c); });
}

// An account row is known by its card's URL, a local row by its LocalId. A row without its own
// kind of key cannot be named to the job, so Confirmed refuses the whole move over it.
bool HasKey(const Person& row) {
    if (row.Account) return row.Card && row.Card->Url && !row.Card->Url->empty();
    return row.LocalId && !row.LocalId->empty();
}

// The card's lines but its UID: a card copied into another book may carry another one.
std::string WithoutUid(const std::string& text) {
    std::string kept;
    // The prefix is tested on the unfolded line, but the line is kept as it was written, so
    // folding survives in the text handed to ContainsCard.
    for (const std::string& line : ContactCard::Lines(text))
        if (!ContactText::StartsWithIgnoreCase(ContactCard::Unfold(line), "UID:"))
            kept += line + "\r\n";
    return kept;
}

// The rows whose book is not the destination, one per contact, in their order.
std::vector<Person> Targets(const std::vector<Person>& rows, int destination) {
    std::vector<Person> targets;
    std::set<PersonKey> keys;
    // The source test comes first, so a row already in the destination does not use up its key. Of
    // several rows with one ContactKey the first stays. ConfirmMove's preview and Confirmed both
    // go through here, which keeps the counts shown equal to the rows sent.
    for (const Person& row : rows)
        if (row.Source() != destination && keys.insert(ContactKey(row)).second) targets.push_back(row);
    return targets;
}

class PreparedDestination final : public ContactMove::Destination {
public:
    int Book = -1;
    std::shared_ptr<AccountCache> Store;
    ContactIndex Index;
    // Identity keys carried by exactly one local person when the move was prepared. Copy lets a
    // local original go in favour of an existing server card only if its key is in here.
    std::set<std::string> UniqueLocal;
    // Duplicate key → the destination's one card with it; none when several share it.
    std::map<std::string, std::optional<ContactCard>> Identities;
    // Null for the local book; Copy and its duplicate branch use that to tell the two kinds of
    // destination apart.
    std::shared_ptr<DavSync> Client;
    std::string Login, Password;
    // Local contacts already saved by the worker but not yet in the person list. Settle hands them
    // over on the UI thread.
    std::vector<Person> Added;

    bool Copy(const Person& row, const std::string& text, std::stop_token stop) override {
        const ContactCard data = row.Data();
        const std::string key = ContactFile::Identity(data);
        const auto matches = Index.Matches(data);
        if (matches.empty()) {
            // Added before the write, so a later row resembling this one is a duplicate even if
            // this write throws.
            Index.Add(data);
            if (Client) {
                // The limit is per card: kLimit starts afresh at each network call, and the job's
                // own stop still ends it sooner. The star is set in the store after the verified
                // copy, because it needs the URL the new card received.
                StopAfter limit(stop, ContactMove::kLimit);
                const ContactCard card = Client->CopyContactVerified(text, Login, Password, limit.Token());
                if (row.Star && card.Url) Store->SetFavoriteContact(Book, *card.Url, true);
                return true;
            }
            // Id128 gives 32 hexadecimal digits without braces or dashes, for example 0f8e…, here
            // forced to lower case.
            const std::string id = QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
            Store->SaveVerifiedContact(id, text, row.Star);
            const ContactCard card = ContactCard::Parse(text);
            Added.push_back(Person{card.Display(), card.Summary(), row.Star, std::nullopt, card, id});
            return true;
        }
        // Already present only for a local row identical to the one destination card with its key.
        if (matches.size() != 1 || !UniqueLocal.contains(key) || row.Account || !Client) return false;
        // The map holds only cards the server listed; cards copied during this move are not
        // entered. So a row that merely resembles an earlier copy ends here or at the checks below
        // and is left where it is.
        const auto mapped = Identities.find(key);
        if (mapped == Identities.end()) return false;
        // The entry is used up, whatever the checks below say: one server card can justify the
        // removal of at most one local original in a move.
        const std::optional<ContactCard> card = std::move(mapped->second);
        Identities.erase(mapped);
        const std::string values = WithoutUid(text);
        // The listed card is compared first, which costs no request; an empty optional (several
        // server cards with this key) fails here too. Only then is the card read again, because it
        // may have changed since the listing, and compared once more. True from here makes the job
        // remove the local original without having written a card.
        if (!card || !card->Original || !ContactCard::ContainsCard(values, *card->Original, true)) return false;
        StopAfter limit(stop, ContactMove::kLimit);
        const std::string fresh = Client->ReadContactForMove(*card, Login, Password, limit.Token());
        if (!ContactCard::ContainsCard(values, fresh, true)) return false;
        if (row.Star && card->Url) Store->SetFavoriteContact(Book, *card->Url, true);
        return true;
    }

    std::function<void(std::vector<Person>)> join;
    void Settle() override {
        // Stays empty for an account destination, whose new cards reach the list by the
        // synchronisation at the end. The clear after the move makes a second Settle do nothing.
        if (Added.empty()) return;
        if (join) join(std::move(Added));
        Added.clear();
    }
};

// The move's own steps around the contact job's rows.
class MoveJob final : public ContactDeletion::MoveSteps {
public:
    // Both stay null when the coordinator function returned none; Copy then runs without lease
    // checks.
    std::unique_ptr<JobCoordinator> Coordinator;
    std::unique_ptr<JobLease> Lease;
    std::shared_ptr<ContactMove::Destination> Target;
    // Rows left in place, by reason: Duplicates counts a false from the destination, Incomplete an
    // IncompleteContactCopyException. Both feed Skipped and the notice.
    std::int32_t Duplicates = 0, Incomplete = 0;
    std::function<void(bool complete, std::function<void()> then)> sync;
    std::function<QString(std::string_view)> t;
    std::function<QString(std::int32_t)> number;

    // The lease is checked before the write and again after it. If the second check throws, true
    // is never returned, so the row does not pass as moved although its copy may already stand. A
    // row that answered false needs no second check, as nothing is to be removed for it.
    // Exceptions other than the incomplete copy go on to the caller.
    bool Copy(const Person& row, const std::string& text, std::stop_token stop) override {
        if (Lease) Lease->Verify(stop);
        bool ok = false;
        try {
            ok = Target->Copy(row, text, stop);
        } catch (const IncompleteContactCopyException&) {
            // An incomplete copy concerns this row alone: it is counted, its original is kept and
            // the exception stops here, so the job can go on with the next row.
            ++Incomplete;
            return false;
        }
        if (!ok) {
            ++Duplicates;
            return false;
        }
        if (Lease) Lease->Verify(stop);
        return true;
    }
    void Settle() override { Target->Settle(); }
    // The release may talk to the sync service: it runs off the UI thread, the coordinator after it.
    std::function<void(std::function<void()> work, std::function<void()> then)> background;
    void Finish(bool complete, std::function<void()> then) override {
        // Turned into shared pointers because std::function needs copyable captures and a lambda
        // holding a unique_ptr is not. Lease is empty from here on and Copy would no longer verify
        // it, so no row may follow Finish.
        auto lease = std::shared_ptr<JobLease>(std::move(Lease));
        auto coordinator = std::shared_ptr<JobCoordinator>(std::move(Coordinator));
        background(
            [lease, coordinator]() mutable {
                if (lease) lease->Release();
                lease.reset();
                coordinator.reset();
            },
            [this, complete, then = std::move(then)] { sync(complete, then); });
    }
    std::int32_t Skipped() const override { return Duplicates + Incomplete; }
    // Each part brings its own leading space, so it can be appended to a sentence. With Duplicates
    // 2 and Incomplete 0 the French text is " · 2 doublon(s) ignoré(s)"; with both at zero it is
    // empty.
    QString Parts() const override {
        QString parts;
        if (Duplicates > 0) parts += " " + t("· {0} doublon(s) ignoré(s)").replace("{0}", number(Duplicates));
        if (Incomplete > 0)
            parts += " " + t("· {0} copie(s) incomplète(s), originaux conservés").replace("{0}", number(Incomplete));
        return parts;
    }
};

}  // namespace

// What the dialog's callbacks and Confirmed share, held by shared_ptr because the answer comes
// after ConfirmMove has returned. Rows, Copy and Candidates are fixed at opening; the other three
// are rebuilt by Update at each choice of destination.
struct ContactMove::Choice {
    std::vector<Person> Rows;
    bool Copy = false;
    std::vector<int> Candidates;
    int Destination = -1;
    // Built by Update without a parent. The scroll area takes ownership when show sets it, so each
    // Update must be followed by one show.
    QWidget* Preview = nullptr;
    // The public details of the rows in the last preview, handed to the import as they are. Stays
    // empty for a move.
    std::vector<ContactCard> Collected;
};

// Sets the default coordinator and puts BeginMove into the deletion's hooks; a move then starts
// when that job asks for it. BeginMove calls the member at each move, so replacing it later takes
// effect.
ContactMove::ContactMove(Features features) : f_(std::move(features)) {
    coordinator = [this](const std::vector<int>& books) { return f_.Coordination.ContactCoordinator(books); };
    f_.Deletion.hooks.BeginMove = [this](int destination, std::vector<int> books, ContactDeletion::MoveReady ready,
                                         std::function<void(std::exception_ptr)> failed) {
        BeginMove(destination, std::move(books), std::move(ready), std::move(failed));
    };
}

ContactMove::~ContactMove() { closing_.request_stop(); }

// Makes the coordinator here, takes the lease in the background, then prepares the destination,
// and only then calls ready with the filled job. An error on the way goes to failed instead. The
// order matters: the destination is listed under the lease, so the listing is not older than the
// hold on the books. Without a coordinator and with the local book, ready runs before this method
// returns.
void ContactMove::BeginMove(int destination, std::vector<int> books, ContactDeletion::MoveReady ready,
                            std::function<void(std::exception_ptr)> failed) {
    auto job = std::make_shared<MoveJob>();
    WindowServices& w = f_.Window;
    job->t = [&w](std::string_view text) { return w.T(text); };
    job->number = [&w](std::int32_t n) { return QLocale(QString::fromLatin1(CultureOf(w.Language()))).toString(n); };
    // Only a complete move into an account book is followed by a synchronisation. Success and
    // failure both call then, because the job cannot end without it.
    job->sync = [this, destination](bool complete, std::function<void()> then) {
        if (!complete || destination < 0) return then();
        f_.Services.SyncService(destination, organizer::kBooks, true, true, false, then,
                                [then](std::exception_ptr) { then(); });
    };
    job->background = [&w](std::function<void()> work, std::function<void()> then) {
        // The job's end must come whatever the release did: it never throws.
        RunInBackground<bool>(
            &w.Surface(),
            [work] {
                work();
                return true;
            },
            [then](bool) { then(); }, [then](std::exception_ptr) { then(); });
    };
    try {
        job->Coordinator = coordinator(books);
    } catch (...) {
        return failed(std::current_exception());
    }
    const auto prepare = [this, job, destination, ready, failed] {
        PrepareDestination(
            destination,
            [job, ready](std::shared_ptr<Destination> target) {
                job->Target = std::move(target);
                ready(job);
            },
            [job, failed](std::exception_ptr failure) {
                if (job->Lease) job->Lease->Release();
                failed(failure);
            });
    };
    if (!job->Coordinator) return prepare();
    RunInBackground<bool>(
        &w.Surface(),
        [job, resources = f_.Coordination.ContactResources(books)] {
            job->Lease = job->Coordinator->Coordinate(resources, DavKind::Contacts, {});
            return true;
        },
        [prepare](bool) { prepare(); }, failed, closing_.get_token());
}

// Fills the index against which the rows are matched. The local book is indexed from the person
// list and ready is called at once; an account book is listed from its server in the background.
// Login and password are needed again by the copies, so the target keeps them.
void ContactMove::PrepareDestination(int destination, std::function<void(std::shared_ptr<Destination>)> ready,
                                     std::function<void(std::exception_ptr)> failed) {
    auto target = std::make_shared<PreparedDestination>();
    target->Book = destination;
    target->Store = f_.Window.Store();
    target->join = [this](std::vector<Person> added) {
        for (Person& row : added) f_.Services.People.push_back(std::move(row));
        f_.Services.RefreshOrganizer();
    };
    // Counts local people by identity key. Two local contacts with the same key give a count of 2
    // and stay out of UniqueLocal: nobody could say which of them the server's card stands for.
    std::map<std::string, int> local;
    for (const Person& row : f_.Services.People)
        if (!row.Account) ++local[ContactFile::Identity(row.Data())];
    for (const auto& [key, count] : local)
        if (count == 1) target->UniqueLocal.insert(key);
    if (destination < 0) {
        for (const Person& row : f_.Services.People)
            if (!row.Account) target->Index.Add(row.Data());
        return ready(target);
    }
    const AccountSecret* passwords = f_.Services.Passwords(destination);
    if (!passwords) return failed(std::make_exception_ptr(UnauthorizedAccessException()));
    const auto state = f_.Services.Sources().State(destination, organizer::kBooks);
    if (!state || !state->Enabled) return failed(std::make_exception_ptr(InvalidOperationException()));
    // A synchronisation of this book still under way is asked to stop, and its stop source is
    // dropped, before the move makes its own client for the same book.
    if (state->Running) {
        state->Running->request_stop();
        state->Running.reset();
    }
    const Profile* profile = f_.Services.Account(destination);
    if (!profile) return failed(std::make_exception_ptr(InvalidOperationException()));
    try {
        target->Client = std::make_shared<DavSync>(*profile, organizer::kBooks, DavSync::SharedHttp(), *passwords);
    } catch (...) {
        return failed(std::current_exception());
    }
    // Copied now, since the worker and the later copies use the target alone and do not go back to
    // the profile or password pointers.
    target->Login = profile->Incoming.Login;
    target->Password = passwords->IncomingSecret;
    RunInBackground<bool>(
        &f_.Window.Surface(),
        [target, closing = closing_.get_token()] {
            // One limit covers the whole listing here, unlike the copies, which get one each.
            StopAfter limit(closing, kLimit);
            for (const DavEntry& entry : target->Client->Read(target->Login, target->Password, limit.Token())) {
                if (!entry.Contact) continue;
                target->Index.Add(*entry.Contact);
                const std::string key = ContactFile::Identity(*entry.Contact);
                // The first card with a key is stored; any further one empties the value but
                // leaves the key. With three cards under one key the steps are store, empty,
                // empty. Erasing the key instead would make the third look like the only one.
                const auto [at, fresh] = target->Identities.try_emplace(key, *entry.Contact);
                if (!fresh) at->second.reset();
            }
            return true;
        },
        [target, ready](bool) { ready(target); }, failed, closing_.get_token());
}

// A book is offered if at least one row comes from elsewhere. Rows all from book 2 rule out book
// 2; rows from 2 and 3 leave both, and Targets later drops those already in the chosen one.
// Accounts whose secret is marked Microsoft are passed over; the local book has no secret to look
// at.
std::vector<int> ContactMove::Candidates(const std::vector<Person>& rows) const {
    const WindowServices& w = f_.Window;
    const CalendarSources sources(f_.Services.Sources(), w.Accounts(), {},
                                  [&w](std::string_view t) { return w.T(t); }, w.Language(), true);
    std::vector<int> candidates;
    for (const int id : f_.Services.Sources().WritableSources(sources.Shown(), w.Accounts())) {
        if (id >= 0) {
            const AccountSecret* passwords = f_.Services.Passwords(id);
            if (passwords && passwords->Microsoft) continue;
        }
        if (std::any_of(rows.begin(), rows.end(), [id](const Person& r) { return r.Source() != id; }))
            candidates.push_back(id);
    }
    return candidates;
}

void ContactMove::ConfirmMove(std::vector<Person> rows, bool copy) {
    WindowServices& w = f_.Window;
    if (!w.StoreBound() || rows.empty() || !w.Surface().window()) return;
    if (f_.Jobs.ActiveJob() || f_.Jobs.SavingContact) return w.Notify(kWait, true);
    // A move removes the originals, so one row that cannot be written refuses the whole request. A
    // copy leaves them alone and skips this test.
    if (!copy && !std::all_of(rows.begin(), rows.end(), [&](const Person& r) { return f_.Editor.CanWriteContact(r); }))
        return w.Notify("Lecture seule", true);
    auto choice = std::make_shared<Choice>();
    choice->Rows = std::move(rows);
    choice->Copy = copy;
    choice->Candidates = Candidates(choice->Rows);
    if (choice->Candidates.empty()) return w.Notify("Activez un autre carnet dans les paramètres du compte.", true);

    const QString heading = copy ? w.T("Copier les coordonnées…")
                            : choice->Rows.size() == 1
                                ? w.T("Déplacer {0}").replace("{0}", QString::fromStdString(choice->Rows[0].Name))
                                : w.T("Déplacer les contacts");
    std::vector<QWidget*> parts{w.Heading(heading, 21), w.Txt(w.T("Depuis"), true, "Ink", 14)};
    QScrollArea* scroll = w.Scroll(new QWidget);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setObjectName("MovePreview");
    // The preview takes the height of its lines, up to its limit, and the dialog follows it.
    const int limit = copy ? 240 : 130;
    const auto show = [this, scroll, limit, choice] {
        // takeWidget gives the old preview back to the caller, who must delete it. At the first
        // call this is the empty placeholder, and dialog_ is set only further down.
        if (QWidget* old = scroll->takeWidget()) old->deleteLater();
        scroll->setWidget(choice->Preview);
        // The scroll area fills a widget it is given with the toolkit's own window grey (white under
        // the dark theme): the dialog's face shows through instead.
        choice->Preview->setAutoFillBackground(false);
        scroll->setFixedHeight(std::min(limit, choice->Preview->sizeHint().height() + 2));
        if (dialog_) dialog_->setFixedHeight(dialog_->sizeHint().height());
    };
    parts.push_back(scroll);
    parts.push_back(w.Txt(w.T("Vers"), true, "Ink", 14));
    QStringList names;
    for (const int id : choice->Candidates)
        names << (f_.Jobs.sourceName ? f_.Jobs.sourceName(id) : QString::number(id));
    QComboBox* picker = w.Pick(names, 0, [this, choice, show](int index) {
        if (index < 0 || index >= static_cast<int>(choice->Candidates.size())) return;
        Update(choice, choice->Candidates[static_cast<std::size_t>(index)]);
        show();
    });
    picker->setObjectName("MoveDestination");
    parts.push_back(picker);
    Update(choice, choice->Candidates.front());
    show();
    QLabel* explanation = w.Txt(
        w.T(copy ? "Seuls les noms, adresses e-mail et numéros affichés seront copiés une fois. Les originaux et les "
                   "fiches existantes resteront intacts."
                 : "Si la fiche locale existe déjà à l’identique sur le serveur, seul l’original sur ce PC sera "
                   "retiré après vérification. Les fiches différentes ou ambiguës seront conservées."),
        false, "Ink", 14);
    explanation->setWordWrap(true);
    parts.push_back(explanation);

    // Shared by both buttons and the dialog's finished signal. Confirming sets it, then close()
    // emits finished, whose reply(false) must find the question already answered. Closing the
    // window by other means arrives as a plain no. A job may have begun while the dialog was open,
    // hence the second look at ActiveJob.
    auto answered = std::make_shared<bool>(false);
    auto reply = [this, answered, choice](bool yes) {
        if (*answered) return;
        *answered = true;
        if (dialog_) dialog_->close();
        if (yes && !f_.Jobs.ActiveJob()) Confirmed(choice);
    };
    QAbstractButton* cancel = w.DialogButton(w.T("Annuler"), [reply] { reply(false); });
    cancel->setObjectName("CancelMoveContacts");
    QAbstractButton* confirm =
        w.DialogButton(w.T(copy ? "Copier" : "Déplacer"), [reply] { reply(true); }, "folder");
    confirm->setObjectName(copy ? "ConfirmCopyContacts" : "ConfirmMoveContacts");
    parts.push_back(w.Columns("*,*", {cancel, confirm}, 12));

    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T(copy ? "Copier les coordonnées…" : "Déplacer des contacts"), 490);
    dialog->setObjectName("ContactMoveDialog");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(w.Stack(parts, 15));
    dialog->setFixedWidth(490);
    dialog->setFixedHeight(dialog->sizeHint().height());
    dialog_ = dialog;
    w.DressPage(dialog);
    QObject::connect(dialog, &QDialog::finished, dialog, [reply] { reply(false); });
    // open() returns at once; everything after this happens through reply.
    dialog->open();
}

// Rebuilds everything that depends on the destination. Collected is cleared first, or switching
// books would gather the same rows twice. Sources appear in the order of their first row, each
// with its count; a copy adds one line per contact below.
void ContactMove::Update(const std::shared_ptr<Choice>& choice, int destination) {
    WindowServices& w = f_.Window;
    const QLocale culture(QString::fromLatin1(CultureOf(w.Language())));
    choice->Destination = destination;
    choice->Collected.clear();
    const std::vector<Person> targets = Targets(choice->Rows, destination);
    std::vector<int> order;
    for (const Person& row : targets)
        if (std::find(order.begin(), order.end(), row.Source()) == order.end()) order.push_back(row.Source());
    const CalendarSources sources(f_.Services.Sources(), w.Accounts(), {},
                                  [&w](std::string_view t) { return w.T(t); }, w.Language(), true);
    std::vector<QWidget*> lines;
    for (const int source : order) {
        const auto count = std::count_if(targets.begin(), targets.end(), [source](const Person& r) { return r.Source() == source; });
        QLabel* name = w.Txt(f_.Jobs.sourceName ? f_.Jobs.sourceName(source) : QString::number(source), false, "Ink", 14);
        name->setTextFormat(Qt::PlainText);
        QWidget* dot = InboxContacts::SourceDot(w, sources.Tint(source));
        QWidget* line = w.Columns("Auto,*,Auto", {dot, name, w.Txt(culture.toString(qlonglong(count)), true, "Ink", 15)}, 10);
        line->setObjectName("MovePreviewSource");
        lines.push_back(line);
        if (!choice->Copy) continue;
        for (const Person& row : targets) {
            if (row.Source() != source) continue;
            const std::optional<ContactCard> details = ContactCard::PublicDetails(row.Data());
            QLabel* line = nullptr;
            // A row without public details is shown as excluded and not collected, so the import
            // never sees it. If this holds for every row, Confirmed stops with "Aucun contact".
            if (!details) {
                line = w.Txt(QString::fromStdString(row.Name) + " · " + w.T("Fiche exclue"), false, "Ink", 13);
            } else {
                QStringList values;
                for (const auto& [key, value] : *details->Fields)
                    if (key.find(':') == std::string::npos && !value.empty()) values << QString::fromStdString(value);
                line = w.Txt(values.join('\n'), false, "Ink", 14);
                choice->Collected.push_back(*details);
            }
            // Card text comes from outside; a label left on automatic format would render a value
            // that looks like HTML instead of showing it.
            line->setTextFormat(Qt::PlainText);
            line->setObjectName("MovePreviewLine");
            lines.push_back(line);
        }
    }
    choice->Preview = w.Stack(lines, 8);
}

// The list may have changed while the dialog was open, so the rows are checked again. One row that
// is no longer listed, has no key or, for an account, has a blank ETag refuses the whole move. A
// copy checks that the destination is still on offer and the rows still listed, then sends the
// details gathered for the preview.
void ContactMove::Confirmed(const std::shared_ptr<Choice>& choice) {
    WindowServices& w = f_.Window;
    const std::vector<Person> targets = Targets(choice->Rows, choice->Destination);
    const auto listed = [this](const Person& r) { return f_.Services.Listed(r); };
    if (!choice->Copy) {
        for (const Person& row : targets)
            if (!listed(row) || !HasKey(row) || (row.Account && Blank(row.Card ? row.Card->ETag : std::nullopt)))
                return w.Notify(kChanged, true);
        return f_.Deletion.ProcessContacts(targets, choice->Destination, false);
    }
    if (choice->Collected.empty()) return w.Notify("Aucun contact", true);
    const std::vector<int> now = Candidates(choice->Rows);
    if (std::find(now.begin(), now.end(), choice->Destination) == now.end() || !std::all_of(targets.begin(), targets.end(), listed))
        return w.Notify(kChanged, true);
    std::vector<int> origins;
    for (const Person& row : targets)
        if (std::find(origins.begin(), origins.end(), row.Source()) == origins.end()) origins.push_back(row.Source());
    f_.RunImport(choice->Destination, choice->Collected, origins);
}

}  // namespace tarnwick
