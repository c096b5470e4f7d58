// The editor's save: the checks and the cleaning of the working card, then one of four writes (this
// device's book, a new card in a CardDAV or Google book, a conditional update of a listed card, a
// Microsoft creation), each of which re-checks on its way back that the window still holds the very
// store, service state, credentials and listed entry it started from.
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <typeinfo>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Errors.h"
#include "base/Random.h"
#include "contacts/ContactEditor.h"
#include "contacts/ContactText.h"
#include "contacts/InboxContacts.h"
#include "dav/DavSync.h"
#include "graph/MicrosoftOrganizer.h"
#include "shell/Background.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageNumbers.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

// The text the card patch and this save use for a card that changed under the write.
constexpr const char* kChanged = "Contact modifié sur le serveur.";
constexpr const char* kChangedMessage =
    "Le contact a changé sur le serveur. Copiez vos modifications puis actualisez le carnet avant de réessayer.";
constexpr const char* kUnconfirmedCreation =
    "Création non confirmée. Cliquez sur « Vérifier » pour rechercher la fiche sans la renvoyer.";

// The detour through QString trims Unicode blanks such as the no-break space, not only ASCII ones.
std::string Trimmed(const std::string& value) { return QString::fromStdString(value).trimmed().toStdString(); }

// Cancels and forgets a sync of the book: it would put back the list it read before the write.
void StopRefresh(ServiceState& state) {
    // The stop is only requested; dropping the source as well marks the book as having no sync
    // under way, without waiting for the worker.
    if (!state.Running) return;
    state.Running->request_stop();
    state.Running.reset();
}

bool EmailKey(const std::string& key) {
    return key.find(':') == std::string::npos && (key == "EMAIL" || key.starts_with("EMAIL#"));
}

}  // namespace

// Turns a failure into the French text the user sees. The groups are refused (401, 403), changed
// (404, 409, 412) and unconfirmed for everything else, such as a 500 or a lost connection, where
// the server may or may not have stored the card. limited only selects the wording of a refusal.
std::string ContactSaveError(const std::exception_ptr& failure, bool limited) {
    const std::string refused = limited ? "Modification refusée. Vérifiez les autorisations Microsoft."
                                        : "Modification refusée. Vérifiez la connexion et les droits d’écriture CardDAV.";
    static const std::string unconfirmed = "Enregistrement non confirmé. Vérifiez la connexion avant de réessayer.";
    try {
        std::rethrow_exception(failure);
    } catch (const MicrosoftOrganizer::UnconfirmedCreation&) {
        return kUnconfirmedCreation;
    } catch (const HttpRequestException& e) {
        const int status = e.StatusCode();
        if (status == 401 || status == 403) return refused;
        // A 412 answers a conditional write whose condition no longer holds; the card is not what
        // the editor started from, so repeating the same write would not help.
        if (status == 404 || status == 409 || status == 412) return kChangedMessage;
        return unconfirmed;
    } catch (const NotSupportedException&) {
        return "Le serveur ne permet pas de modifier cette fiche en toute sécurité.";
    } catch (const std::exception& e) {
        // Only the exact kinds: a subtype says something else (a cancelled wait is not a refusal).
        if (typeid(e) == typeid(UnauthorizedAccessException)) return refused;
        if (typeid(e) == typeid(InvalidOperationException)) return kChangedMessage;
        return unconfirmed;
    } catch (...) {
        return unconfirmed;
    }
}

// What one save started from, shared by its worker and UI callbacks. The callbacks compare Store,
// State, Passwords and Listed with the present values before they touch the lists, so these fields
// must not be refreshed while the save runs.
struct ContactEditor::Save {
    std::optional<Person> Row;
    ContactCard Old;
    ContactCard Cleaned;
    // -1 stands for this device; values from 0 up are account indexes.
    int Book = -1;
    bool Limited = false;
    bool Verify = false;
    bool Creating = false;
    std::shared_ptr<AccountCache> Store;
    std::shared_ptr<ServiceState> State;
    std::optional<AccountSecret> Passwords;
    // The position of the card in State->Items and a copy of what stood there. The position alone
    // proves nothing after a wait, since the list can change; it counts only while the entry there
    // still equals Listed.
    std::size_t Entry = 0;
    DavEntry Listed;
    std::shared_ptr<std::stop_source> Stop;
    DeadlineThread::Registration Limit;
};

// Has to run before the worker is set up, because the worker's token is taken from the Stop
// created here. Finish cancels the registration.
void ContactEditor::StartLimit(Save& save, std::chrono::seconds limit) {
    save.Stop = std::make_shared<std::stop_source>();
    save.Limit = timeLimit(limit, *save.Stop);
}

// Checks and cleans the working card, then hands a snapshot to Write. Every refusal returns before
// saving_ is set, so the editor stays open with the typed values and nothing has to be undone.
void ContactEditor::SaveContact() {
    WindowServices& w = window_;
    if ((jobs_ && jobs_->SavingEvent) || Saving()) return;
    const auto notice = [&w](const char* text) { w.Notify(w.T(text).toStdString(), true); };
    auto save = std::make_shared<Save>();
    save->Row = edited_;
    save->Limited = Limited();
    // After an unconfirmed creation the next save looks for the earlier card first, where a plain
    // save would send a new one.
    save->Verify = CreationUnconfirmed;
    save->Creating = !edited_;
    save->Book = edited_ ? edited_->Source() : CreationBook;
    const std::vector<int> books = CreationBooks();
    // An existing card needs its own permission to be edited. A new one needs its chosen book to
    // be still on offer, and while a creation is unconfirmed only a Limited book will do, since
    // the verification exists only on that path.
    const bool allowed = edited_ ? CanEditContact(*edited_)
                                 : std::find(books.begin(), books.end(), CreationBook) != books.end() &&
                                       (!CreationUnconfirmed || save->Limited);
    if (!allowed) return notice("Lecture seule");
    if (jobs_ && save->Book >= 0 && jobs_->BusySource(save->Book, organizer::kBooks))
        return notice("Une opération est en cours sur ce carnet. Réessayez à la fin.");
    // A card suggested from mail is refused if the chosen book already has one with the same main
    // e-mail. Verification skips this, as the earlier attempt may itself have put that address
    // there.
    if (FromMail && !save->Verify) {
        const std::string address = Trimmed(working_.Find("EMAIL") ? *working_.Find("EMAIL") : std::string());
        for (const Person& person : page_.People())
            if (!address.empty() && person.Source() == CreationBook &&
                ContactText::EqualsIgnoreCase(person.Data().Get("EMAIL"), address))
                return notice("Cette adresse figure déjà dans vos contacts.");
    }

    // Cleaning: values are trimmed, except the notes and what was already stored that way.
    if (edited_) save->Old = edited_->Data();
    ContactFields cleaned;
    for (const auto& [key, value] : working_) {
        // An untouched value is kept exactly as stored: trimming " Ann " to "Ann" would count as a
        // change and send a write the user never asked for. A newly typed " Ann " is trimmed.
        const std::string* before = edited_ ? save->Old.Fields->Find(key) : nullptr;
        cleaned.Set(key, key == "NOTE" || (before && *before == value) ? value : Trimmed(value));
    }
    save->Cleaned = ContactCard(cleaned, workingUrl_, workingTag_, workingOriginal_);
    // With nothing to write the editor closes as if cancelled, without contacting the server.
    if (edited_ && !ContactCard::HasChanges(save->Old, save->Cleaned)) return CancelContact();

    // The display name follows the names when it did before.
    const std::string fullName = save->Cleaned.FullName();
    const std::string* typed = cleaned.Find("FN");
    // If the stored names and FN both read "Ann Lee" and only the surname is edited to "Poe", FN
    // still equals the old full name and becomes "Ann Poe". Had FN been changed to "Annie", it
    // would differ from the old full name and stay.
    const bool followed = edited_ && !save->Old.FullName().empty() && typed && save->Old.FullName() == *typed;
    if (save->Cleaned.Get("FN").empty() || (followed && !fullName.empty())) {
        // With no names at all, the card's summary stands in for the display name; if that is
        // empty too, the save is refused below.
        cleaned.Set("FN", !fullName.empty() ? fullName : save->Cleaned.Summary());
        // The card built above still holds the former FN, so it is built again from the corrected
        // fields with the same URL, tag and original text.
        save->Cleaned = ContactCard(cleaned, workingUrl_, workingTag_, workingOriginal_);
    }
    if (save->Cleaned.Get("FN").empty()) return notice("Indiquez un nom, une entreprise, un e-mail ou un téléphone.");
    for (const auto& [key, value] : cleaned) {
        if (!EmailKey(key) || value.empty()) continue;
        // An address that was already stored is not checked again, so an odd old value does not
        // block an unrelated edit. Only new or altered addresses have to be valid.
        if (edited_ && save->Old.Fields->Find(key) && *save->Old.Fields->Find(key) == value) continue;
        if (IsBareMailAddress(value)) continue;
        Tab = 1;
        Redraw();
        return notice("Vérifiez l’adresse e-mail.");
    }

    // From here the save counts as running. Finish is what lowers both flags, so every path beyond
    // this point must end there, or later saves stay blocked.
    saving_ = save->Book;
    if (jobs_) jobs_->SavingContact = true;
    // Kept for comparison: the write counts only for the store that was current at this moment.
    save->Store = w.Store();
    Redraw();
    Write(save);
}

void ContactEditor::Write(std::shared_ptr<Save> save) {
    // The order matters: a Limited book is an account too, so its creations have to be picked out
    // before the general account case. What reaches the end belongs to this device.
    if (save->Creating && save->Limited) return CreateMicrosoftContact(save);
    if (save->Creating && save->Book >= 0) return CreateInAccount(save);
    if (save->Row && save->Row->Account) return WriteAccount(save);
    WriteLocal(save);
}

// Saves on disk first and changes the list in memory only after that succeeded, so a failed write
// leaves the list as it was. Without a store the list alone is changed.
void ContactEditor::WriteLocal(std::shared_ptr<Save> save) {
    // The id is chosen once, before the write, so that the stored card and the listed row share
    // it; an existing card keeps its own.
    const std::string id = save->Row && save->Row->LocalId ? *save->Row->LocalId : NewGuidHex();
    const bool star = save->Row && save->Row->Star;
    const auto apply = [this, save, id, star] {
        if (window_.Store() != save->Store)
            return Failed(save, std::make_exception_ptr(InvalidOperationException(kChanged)));
        Person saved{save->Cleaned.Display(), save->Cleaned.Summary(), star, std::nullopt, save->Cleaned, id};
        std::vector<Person>& people = page_.People();
        if (!save->Row) {
            people.push_back(std::move(saved));
            page_.SetSelectedPersonIndex(static_cast<int>(people.size()) - 1);
        } else {
            // The row is searched by value, not by a remembered index, because the list may have
            // changed while the worker wrote.
            const auto at = std::find(people.begin(), people.end(), *save->Row);
            if (at == people.end()) return Failed(save, std::make_exception_ptr(InvalidOperationException(kChanged)));
            *at = std::move(saved);
            page_.SetSelectedPersonIndex(static_cast<int>(at - people.begin()));
        }
        Finish(save, std::nullopt);
    };
    if (!save->Store) return apply();
    RunInBackground<bool>(
        &window_.Surface(),
        [store = save->Store, id, card = save->Cleaned, star] {
            store->SaveLocalContact(id, card, star);
            return true;
        },
        [apply](bool) { apply(); }, [this, save](std::exception_ptr failure) { Failed(save, failure); });
}

// Updates a listed card on the server, then in the cache, then in the list, with the state checked
// again after the server's answer. The card has to be found by URL in the enabled book before
// anything is sent.
void ContactEditor::WriteAccount(std::shared_ptr<Save> save) {
    const int account = *save->Row->Account;
    const AccountSecret* passwords = services_.Passwords(account);
    const Profile* profile = services_.Account(account);
    if (!passwords || !profile) return Failed(save, std::make_exception_ptr(UnauthorizedAccessException()));
    // Copied by value, so the credentials in force after the write can be compared with those it
    // used.
    save->Passwords = *passwords;
    save->State = services_.Sources().State(account, organizer::kBooks);
    const auto& url = save->Old.Url;
    bool found = false;
    if (save->State && save->State->Enabled && url)
        for (std::size_t i = 0; i < save->State->Items.size() && !found; ++i)
            if (save->State->Items[i].Contact && save->State->Items[i].Contact->Url == url) {
                save->Entry = i;
                save->Listed = save->State->Items[i];
                found = true;
            }
    if (!found) return Failed(save, std::make_exception_ptr(InvalidOperationException(kChanged)));
    // A refresh under way would put back the list it read before the write.
    StopRefresh(*save->State);
    // Limited books get 240 seconds, CardDAV ones 35.
    StartLimit(*save, std::chrono::seconds(save->Limited ? 240 : 35));
    RunInBackground<DavEntry>(
        &window_.Surface(),
        [save, profile = *profile, passwords = *passwords, token = save->Stop->get_token()] {
            if (save->Limited)
                return MicrosoftOrganizer(profile, passwords, MicrosoftOrganizer::SharedHttp())
                    .UpdateContact(save->Listed, save->Cleaned, token);
            DavSync client(profile, organizer::kBooks, DavSync::SharedHttp(), passwords);
            // Both the old and the cleaned card go along, so the client can base the update on
            // what the editor loaded.
            return client.UpdateContact(save->Old, save->Cleaned, profile.Incoming.Login, passwords.IncomingSecret,
                                        token);
        },
        [this, save, account](DavEntry updated) {
            const AccountSecret* now = services_.Passwords(account);
            // Each condition guards against something that may have changed during the request:
            // another store, a replaced or disabled book, new credentials, or a list entry that
            // moved or was rewritten. If one fails, writing at Entry could overwrite a different
            // contact.
            const auto current = [this, save, account, now] {
                return window_.Store() == save->Store && services_.Sources().State(account, organizer::kBooks) == save->State &&
                       save->State->Enabled && now && organizer::SamePasswords(*now, *save->Passwords) &&
                       save->Entry < save->State->Items.size() && save->State->Items[save->Entry] == save->Listed;
            };
            if (!current()) {
                // The server holds the new card; only the cache is behind, and the book's sync mends it.
                Finish(save, std::nullopt);
                window_.Notify(window_.T("Contact enregistré. Le carnet est en cours d’actualisation.").toStdString());
                services_.SyncService(account, organizer::kBooks, true, false, false);
                return;
            }
            // Runs after the cache write, which is a second wait, so the entry is compared once
            // more. If it has changed meanwhile it is left alone, but the row is still selected
            // and the save still ends as a success.
            const auto keep = [this, save, account, updated] {
                if (save->Entry < save->State->Items.size() && save->State->Items[save->Entry] == save->Listed)
                    save->State->Items[save->Entry] = updated;
                services_.RefreshOrganizer();
                SelectRow(account, save->Cleaned.Url);
                Finish(save, std::nullopt);
            };
            // Without a store there is no cache to update, so the list is changed straight away.
            if (!save->Store) return keep();
            RunInBackground<bool>(
                &window_.Surface(),
                [save, account, updated] {
                    save->Store->UpdateCachedContact(account, save->Entry, updated,
                                                     save->Limited ? save->Old.ETag : std::nullopt);
                    return true;
                },
                [keep](bool) { keep(); }, [this, save](std::exception_ptr failure) { Failed(save, failure); });
        },
        [this, save](std::exception_ptr failure) { Failed(save, failure); });
}

// Sends the card as a new resource and then lets the book's sync bring it into the list; nothing
// is inserted by hand. The save therefore stays open until the sync reports back, since the row to
// select does not exist before that.
void ContactEditor::CreateInAccount(std::shared_ptr<Save> save) {
    const int account = save->Book;
    const AccountSecret* passwords = services_.Passwords(account);
    const Profile* profile = services_.Account(account);
    if (!passwords || !profile) return Failed(save, std::make_exception_ptr(UnauthorizedAccessException()));
    save->Passwords = *passwords;
    save->State = services_.Sources().State(account, organizer::kBooks);
    if (!save->State || !save->State->Enabled) return Failed(save, std::make_exception_ptr(InvalidOperationException(kChanged)));
    StartLimit(*save, std::chrono::seconds(35));
    RunInBackground<std::optional<std::string>>(
        &window_.Surface(),
        [save, profile = *profile, passwords = *passwords, text = save->Cleaned.Export(), token = save->Stop->get_token()] {
            DavSync client(profile, organizer::kBooks, DavSync::SharedHttp(), passwords);
            // No URL and no tag are given, as there is no listed card to replace; the result
            // carries the URL by which SelectRow finds the new row.
            return client.SaveResource(std::nullopt, std::nullopt, text, profile.Incoming.Login,
                                       passwords.IncomingSecret, token);
        },
        [this, save, account](std::optional<std::string> url) {
            // The card is on the server whatever changed meanwhile: the book's sync brings it in.
            if (const auto state = services_.Sources().State(account, organizer::kBooks)) StopRefresh(*state);
            // A sync already running may have read the book before the card arrived, so it was
            // stopped above and a new one is started.
            services_.SyncService(account, organizer::kBooks, true, true, false, [this, save, account, url] {
                services_.RefreshOrganizer();
                SelectRow(account, url);
                Finish(save, std::nullopt);
            });
        },
        [this, save](std::exception_ptr failure) { Failed(save, failure); });
}

// Unlike the CardDAV creation, this one needs the store during the request and gets the book's new
// entries back with the new card's URL, so no sync follows.
void ContactEditor::CreateMicrosoftContact(std::shared_ptr<Save> save) {
    const int account = save->Book;
    const AccountSecret* passwords = services_.Passwords(account);
    const Profile* profile = services_.Account(account);
    save->State = services_.Sources().State(account, organizer::kBooks);
    // The store is required here because the worker dereferences it; save keeps it alive until the
    // request ends.
    if (!profile || !save->State || !save->Store || !save->State->Enabled || !passwords || !passwords->Microsoft)
        return Failed(save, std::make_exception_ptr(UnauthorizedAccessException()));
    save->Passwords = *passwords;
    StopRefresh(*save->State);
    StartLimit(*save, std::chrono::seconds(240));
    using Created = std::pair<std::string, std::vector<DavEntry>>;
    RunInBackground<Created>(
        &window_.Surface(),
        [save, account, profile = *profile, passwords = *passwords, folder = CreationFolder,
         token = save->Stop->get_token()] {
            // With Verify set, this call follows up an earlier creation that was never confirmed.
            return MicrosoftOrganizer(profile, passwords, MicrosoftOrganizer::SharedHttp())
                .CreateContact(*save->Store, account, save->Cleaned, token, save->Verify, folder);
        },
        [this, save, account](Created created) {
            const AccountSecret* now = services_.Passwords(account);
            // If the store, book or credentials changed, the returned entries belong to a state no
            // longer shown. The cancellation raised here is reported as an unconfirmed save, not
            // as a refusal, because the card may already be on the server.
            if (window_.Store() != save->Store || services_.Sources().State(account, organizer::kBooks) != save->State ||
                !save->State->Enabled || !now || !organizer::SamePasswords(*now, *save->Passwords))
                return Failed(save, std::make_exception_ptr(OperationCanceledException()));
            save->State->Items = std::move(created.second);
            // Cleared only after a confirmed result, so that a failed verification leads to
            // another verification and not to a second creation.
            CreationUnconfirmed = false;
            services_.RefreshOrganizer();
            SelectRow(account, created.first);
            Finish(save, std::nullopt);
        },
        [this, save](std::exception_ptr failure) { Failed(save, failure); });
}

// Takes the first row with this account and card URL; a missing URL or an unlisted card gives -1,
// which clears the selection.
void ContactEditor::SelectRow(int account, const std::optional<std::string>& url) {
    const std::vector<Person>& people = page_.People();
    int index = -1;
    for (std::size_t i = 0; i < people.size() && index < 0; ++i)
        if (people[i].Account == account && people[i].Card && url && people[i].Card->Url == url)
            index = static_cast<int>(i);
    page_.SetSelectedPersonIndex(index);
}

// Routes a failure to its message and ends the save. An unconfirmed creation is handled apart,
// since the next step for it is to verify, not to send again.
void ContactEditor::Failed(std::shared_ptr<Save> save, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MicrosoftOrganizer::UnconfirmedCreation& unconfirmed) {
        CreationUnconfirmed = true;
        // The question is asked only when the failure names an operation to release and the
        // contacts page is in view. Otherwise the save just ends and the flag set above makes the
        // next attempt a verification.
        if (unconfirmed.Operation() && window_.Page() == pages::kContacts)
            return AskNewAttempt(save, *unconfirmed.Operation());
        return Finish(save, kUnconfirmedCreation);
    } catch (...) {
    }
    Finish(save, ContactSaveError(failure, save->Limited));
}

// Lets the user give up the reservation of a creation the service cannot find. The save remains
// open while the question stands. Agreeing sends nothing by itself: it releases the reservation,
// and the user has to save again.
void ContactEditor::AskNewAttempt(std::shared_ptr<Save> save, Guid operation) {
    const auto decided = [this, save, operation](bool allowed) {
        if (!allowed) return Finish(save, kUnconfirmedCreation);
        try {
            if (!save->Store) throw InvalidOperationException();
            save->Store->ReleaseContactCreation(save->Book, operation);
        } catch (...) {
            return Finish(save, ContactSaveError(std::current_exception(), true));
        }
        // The reservation is gone, so the next save is an ordinary creation. A failed release
        // returns earlier and keeps the flag.
        CreationUnconfirmed = false;
        Finish(save, "Vérifiez la fiche avant de relancer l’enregistrement.");
    };
    // When this callback is set it replaces the dialog and receives the same decision function, so
    // both ways end in Finish.
    if (allowNewAttempt) return allowNewAttempt(save->Book, operation, decided);
    WindowServices& w = window_;
    QDialog* dialog = w.WindowDialog(&w.Surface(), w.T("Nouveau contact"), 445);
    dialog->setObjectName("AllowNewAttempt");
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);
    layout->addWidget(w.Heading(w.T("Nouveau contact"), 19));
    const Profile* profile = services_.Account(save->Book);
    QLabel* address = w.Txt(QString::fromStdString(profile ? profile->Address : std::string()), true, "Ink", 14);
    address->setWordWrap(true);
    layout->addWidget(address);
    QLabel* text = w.Txt(w.T("Microsoft ne retrouve pas cette création. Vérifiez le carnet avant de réessayer pour "
                             "éviter un doublon."),
                         false, "Ink", 14);
    text->setWordWrap(true);
    layout->addWidget(text);
    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [dialog] { dialog->reject(); }, "secondary");
    cancel->setObjectName("KeepReservation");
    QAbstractButton* allow = w.Cmd(w.T("Autoriser un nouvel essai"), [dialog] { dialog->accept(); }, "primary");
    allow->setObjectName("AllowAttempt");
    layout->addWidget(w.Columns("*,2*", {cancel, allow}, 10));
    // As wide as the window dialog makes it, as high as its content, never resized.
    dialog->setFixedHeight(dialog->sizeHint().height());
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QDialog::finished, dialog, [decided, answered](int result) {
        // The first answer counts; a repeated finished signal must not release the reservation or
        // end the save twice.
        if (std::exchange(*answered, true)) return;
        // Closing the dialog in any other way than accepting it keeps the reservation.
        decided(result == QDialog::Accepted);
    });
    // open() returns at once, so the decision arrives through the finished signal and this
    // function must not rely on an answer.
    dialog->open();
    // The focus starts on the choice that keeps the reservation, so a hasty key press does not
    // permit a possible duplicate.
    cancel->setFocus();
}

// The common end of every write. A message means failure: the editor keeps its contents so the
// user can correct or copy them. No message means success, and the editor closes.
void ContactEditor::Finish(std::shared_ptr<Save> save, std::optional<std::string> message) {
    // Stops the time limit first, so it cannot fire for a save that is already over.
    save->Limit.Cancel();
    saving_.reset();
    if (jobs_) jobs_->SavingContact = false;
    const bool shown = window_.Page() == pages::kContacts;
    if (message) {
        if (shown) Redraw();
        // Away from the contacts page the detailed text would lack its context, so a general one
        // sends the user back to the card.
        window_.Notify(window_.T(shown ? *message : "Échec de l’enregistrement. Revenez dans Contacts pour retrouver la fiche.")
                           .toStdString(),
                       true);
        return;
    }
    if (!shown) {
        // The user is on another page: the editing state is dropped without a redraw or any change
        // to the search and filter.
        edited_.reset();
        page_.EditingIndex = -2;
        return;
    }
    // After a creation the book for the next new card follows the source chosen on the page; the
    // value -2 leaves it as it is.
    if (save->Creating && page_.ContactSource != -2) CreationBook = page_.ContactSource;
    // An earlier search or filter could hide the row just saved, so both are reset before the
    // editor closes.
    page_.ContactQuery.clear();
    page_.Filter = ContactFilter::All;
    CancelContact();
}

}  // namespace tarnwick
