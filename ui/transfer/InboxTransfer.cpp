#include "transfer/InboxTransfer.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <new>

#include "base/DataStream.h"
#include "base/Errors.h"
#include "base/Files.h"
#include "calendar/CalendarSources.h"
#include "contacts/ContactFile.h"
#include "contacts/InboxContacts.h"
#include "shell/CalendarView.h"
#include "shell/JobsView.h"
#include "shell/OrganizerSources.h"
#include "shell/OrganizerView.h"
#include "shell/PageRouter.h"
#include "shell/Background.h"
#include "shell/WindowServices.h"
#include "texts/CompositeFormat.h"
#include "transfer/TransferFile.h"
#include "transfer/TransferImport.h"

namespace tarnwick {
namespace {

constexpr const char* kBusy = "Une opération est déjà en cours. Sa progression apparaît au-dessus de Paramètres.";
constexpr const char* kTooLarge = "Ce fichier dépasse la limite de 12 Mo.";
constexpr const char* kExportFailed = "Impossible d’exporter le fichier.";

std::string Counted(const WindowServices& w, std::string_view french, std::int64_t count) {
    const std::array<FormatArg, 1> args{FormatArg(count)};
    return Compose(w.T(french).toStdString(), args, w.Language());
}

QString CountedText(const WindowServices& w, std::string_view french, std::int64_t count) {
    return QString::fromStdString(Counted(w, french, count));
}

// What one chosen file gave.
struct FileRead {
    std::vector<ContactCard> Cards;
    CalendarFile::ImportResult Events;
};

// The sentence of a file that could not be read alone.
std::string ReadFailure(std::exception_ptr failure, bool contacts) {
    try {
        std::rethrow_exception(failure);
    } catch (const transfer_file::FileTooLargeException&) {
        return kTooLarge;
    } catch (const UnauthorizedAccessException&) {
        return "Accès au fichier refusé.";
    } catch (const IOException&) {
        return "Impossible de lire le fichier. Vérifiez qu’il est disponible sur ce PC.";
    } catch (...) {
        return contacts ? "Format de contacts invalide. Choisissez un fichier .vcf ou .csv."
                        : "Impossible de lire un événement du calendrier. Vérifiez les dates et les règles de répétition.";
    }
}

bool OutOfMemory(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<DataStream> OpenForReading(StorageItem& item) {
    if (const auto path = item.LocalPath()) {
        std::error_code ignored;
        if (std::filesystem::exists(*path, ignored) && ::access(path->c_str(), R_OK) != 0 && errno == EACCES)
            throw UnauthorizedAccessException();
        return std::make_unique<FileStream>(*path, FileStream::Mode::Read);
    }
    auto stream = item.OpenRead();
    if (!stream) throw IOException();
    return stream;
}

}  // namespace

struct InboxTransfer::Reading {
    std::shared_ptr<Transfer> Page;
    bool Contacts = true;
    std::vector<std::shared_ptr<StorageItem>> Files;
    std::size_t Next = 0;
    std::optional<std::string> Message;
    std::function<void()> Done;
};

InboxTransfer::InboxTransfer(WindowServices& window, TransferFeatures features)
    : window_(window), features_(std::move(features)) {
    localNow = [] { return QDateTime::currentDateTime(); };
    import_ = std::make_unique<TransferImport>(
        window_, TransferImport::Window{features_.services, features_.jobs, features_.contacts, features_.calendar,
                                        features_.saving, features_.coordinator, features_.resources,
                                        [this] { return open_ != nullptr; }});
}

InboxTransfer::~InboxTransfer() { closing_.request_stop(); }

bool InboxTransfer::ContactsShown() const { return window_.Page() != pages::kCalendar; }

std::vector<int> InboxTransfer::Candidates(bool import) const {
    const WindowServices& w = window_;
    const bool contacts = ContactsShown();
    const CalendarSources sources =
        contacts ? CalendarSources(features_.services.Sources(), w.Accounts(), {},
                                   [&w](std::string_view t) { return w.T(t); }, w.Language(), true)
                 : features_.calendar.Sources();
    std::vector<int> shown;
    for (const int id : sources.Shown())
        if (contacts || !features_.calendar.HiddenCalendars.contains(id)) shown.push_back(id);
    return import ? features_.services.Sources().WritableSources(shown, w.Accounts()) : shown;
}

QString InboxTransfer::SourceName(int id) const {
    const WindowServices& w = window_;
    if (id == -2) return w.T("Tous les comptes et ce PC");
    if (ContactsShown())
        return CalendarSources(features_.services.Sources(), w.Accounts(), {}, [&w](std::string_view t) { return w.T(t); },
                               w.Language(), true)
            .SourceName(id);
    return features_.calendar.Sources().SourceName(id);
}

void InboxTransfer::OpenTransfer(bool import) {
    WindowServices& w = window_;
    if (import && features_.jobs.ActiveJob()) return w.Notify(w.T(kBusy).toStdString(), true);
    const std::vector<int> candidates = Candidates(import);
    int source = -2;
    if (ContactsShown()) source = features_.contacts.ContactSource;
    else if (candidates.size() == 1) source = candidates.front();
    if (import && std::find(candidates.begin(), candidates.end(), source) == candidates.end()) source = -1;
    open_ = std::make_shared<Transfer>();
    open_->Import = import;
    open_->Source = source;
    if (features_.setOpen) features_.setOpen(true);
    if (features_.closeEditors) features_.closeEditors();
    if (features_.layoutPanels) features_.layoutPanels();
    w.Draw();
}

void InboxTransfer::CloseTransfer() {
    open_.reset();
    plan_ = {};
}

void InboxTransfer::CalendarCreated(int id) {
    if (!open_ || !open_->Import || ContactsShown()) return;
    open_->Source = id;
    window_.Draw();
}

QWidget* InboxTransfer::TransferPage() {
    WindowServices& w = window_;
    const std::shared_ptr<Transfer> t = open_;
    if (!t) return nullptr;
    // The picker shows its first entry for a book that is not among them (the grouped view's -3, a
    // book that went); the counts and the job follow what it shows.
    std::vector<int> entries;
    if (!t->Import) entries.push_back(-2);
    for (const int id : Candidates(t->Import)) entries.push_back(id);
    if (!entries.empty() && std::find(entries.begin(), entries.end(), t->Source) == entries.end())
        t->Source = entries.front();
    if (t->Reading) {
        QLabel* text = w.Txt(w.T("Préparation de l’aperçu…"), false, "Ink", 14);
        text->setAlignment(Qt::AlignCenter);
        text->setObjectName("TransferReading");
        return text;
    }
    const bool contacts = ContactsShown();
    plan_ = TransferPlan::Of(*t, contacts, features_.services.People,
                             [this](const auto& each) { features_.contacts.Calendars(each); });
    std::vector<QWidget*> items;
    const char* heading = t->Import ? (contacts ? "Importer des contacts" : "Importer des événements")
                                    : (contacts ? "Exporter des contacts" : "Exporter des événements");
    items.push_back(w.Heading(w.T(heading), 24));

    QStringList names;
    for (const int id : entries) names << SourceName(id);
    const auto at = std::find(entries.begin(), entries.end(), t->Source);
    const int selected = at == entries.end() ? 0 : static_cast<int>(at - entries.begin());
    QComboBox* picker = w.Pick(names, selected, [this, t, entries](int index) {
        if (index < 0 || index >= static_cast<int>(entries.size()) || t != open_) return;
        t->Source = entries[static_cast<std::size_t>(index)];
        window_.Draw();
    });
    picker->setObjectName("TransferSource");
    items.push_back(w.Stack({w.Txt(w.T(t->Import ? "Destination" : "Source"), true, "Ink", 13), picker}, 6));

    if (t->Import) {
        const QString label = !t->FileLabel.isEmpty() ? t->FileLabel
                              : contacts             ? w.T("Choisir un fichier .vcf ou .csv")
                                                     : w.T("Choisir un ou plusieurs fichiers .ics");
        QAbstractButton* file = w.Cmd(label, [this] { ChooseFile(); }, "secondary", "folder");
        file->setObjectName("TransferFile");
        // One line: the builder's label would break the short text in two beside its icon.
        for (QLabel* text : file->findChildren<QLabel*>()) text->setWordWrap(false);
        items.push_back(file);
    } else if (contacts) {
        QComboBox* format = w.Pick({w.T("vCard (.vcf)"), w.T("CSV (.csv)")}, t->Csv ? 1 : 0, [this, t](int index) {
            if (t != open_) return;
            t->Csv = index == 1;
            window_.Draw();
        });
        format->setObjectName("TransferFormat");
        items.push_back(format);
        items.push_back(
            w.Txt(w.T("Le CSV contient les champs principaux. Choisissez vCard pour conserver les autres champs."), false,
                  "Muted", 13));
        items.push_back(w.Switch(w.T("Inclure les notes privées"), w.T("Les notes seront lisibles dans le fichier exporté."),
                                 t->PrivateNotes, [this, t](bool on) {
                                     if (t != open_) return;
                                     t->PrivateNotes = on;
                                     window_.Draw();
                                 }));
    } else {
        OptionSwitch* busy = w.Switch(w.T("Disponibilités uniquement"),
                                      w.T("Créneaux occupés des 30 prochains jours, sans détails ni participants."),
                                      t->BusyOnly, [this, t](bool on) {
                                          if (t != open_) return;
                                          t->BusyOnly = on;
                                          window_.Draw();
                                      });
        busy->setObjectName("TransferBusyOnly");
        items.push_back(busy);
        if (!t->BusyOnly)
            items.push_back(w.Txt(w.T("iCalendar (.ics) · Séries complètes avec leurs exceptions"), false, "Muted", 13));
    }
    if (t->Import && !contacts) {
        QAbstractButton* create = w.Cmd(w.T("Créer un calendrier local"), [this] {
            if (features_.newCalendar) features_.newCalendar();
        }, "secondary", "plus");
        create->setObjectName("TransferNewCalendar");
        items.push_back(create);
        for (const QString& note : t->Notes) items.push_back(w.Txt(note, false, "Muted", 13));
    }

    if (!t->Import || !t->FileLabel.isEmpty()) {
        std::vector<QWidget*> summary;
        QString count = CountedText(w, "{0} élément(s)", plan_.Items);
        if (plan_.Duplicates != 0) count += " " + CountedText(w, "· {0} doublon(s) ignoré(s)", plan_.Duplicates);
        QLabel* line = w.Txt(count, true, "Accent", 16);
        line->setWordWrap(true);
        line->setObjectName("TransferCount");
        summary.push_back(line);
        const auto muted = [&](const QString& text) {
            QLabel* label = w.Txt(text, false, "Muted", 13);
            label->setWordWrap(true);
            summary.push_back(label);
        };
        if (t->Converted == 1) muted(w.T("Une occurrence sans série d’origine a été convertie en rendez-vous indépendant."));
        else if (t->Converted > 1)
            muted(CountedText(w, "{0} occurrences sans série d’origine ont été converties en rendez-vous indépendants.",
                              t->Converted));
        if (t->SkippedCancelled > 0)
            muted(CountedText(w, "{0} occurrence(s) annulée(s) sans série ignorée(s).", t->SkippedCancelled));
        if (plan_.Invitations > 0)
            muted(CountedText(w, "{0} invitation(s) exclue(s) pour éviter un envoi. Import local possible.", plan_.Invitations));
        if (!t->BusyOnly) {
            std::vector<QWidget*> preview;
            for (const std::string& name : plan_.Preview()) preview.push_back(w.Txt(QString::fromStdString(name), false, "Ink", 13));
            QWidget* lines = w.Stack(std::move(preview), 4);
            lines->setObjectName("TransferPreview");
            summary.push_back(lines);
        }
        QWidget* box = w.Stack(std::move(summary), 6);
        box->setObjectName("TransferSummary");
        items.push_back(box);
    }

    QAbstractButton* cancel = w.Cmd(w.T("Annuler"), [this, t] {
        if (t != open_) return;
        if (features_.setOpen) features_.setOpen(false);
        CloseTransfer();
        window_.Draw();
    }, "secondary");
    cancel->setObjectName("TransferCancel");
    QAbstractButton* primary = w.Cmd(w.T(t->Import ? "Importer" : "Exporter"), [this] { Submit(); }, "primary");
    primary->setObjectName("TransferPrimary");
    primary->setEnabled(plan_.Items > 0);
    items.push_back(w.Columns("*,*", {cancel, primary}, 10));

    QWidget* stack = w.Stack(std::move(items), 14);
    stack->setMaximumWidth(620);
    // At the top of the page, at most 620 wide and centred across it, inside the page margins.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(24, 24, 24, 24);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(stack, 100);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    QScrollArea* scroll = w.Scroll(holder);
    scroll->setObjectName("TransferPage");
    return scroll;
}

void InboxTransfer::ChooseFile(std::function<void()> done) {
    WindowServices& w = window_;
    const auto finish = [&done] {
        if (done) done();
    };
    const std::shared_ptr<Transfer> t = open_;
    if (!t) return finish();
    if (!storage) {
        w.Notify(w.T("Sélecteur de fichiers indisponible.").toStdString(), true);
        return finish();
    }
    const bool contacts = ContactsShown();
    const StorageProvider::Filter filter = contacts
                                               ? StorageProvider::Filter{w.T("Contacts"), {"*.vcf", "*.csv"}}
                                               : StorageProvider::Filter{w.T("Calendrier"), {"*.ics", "*.ics.twk"}};
    std::vector<std::shared_ptr<StorageItem>> files = storage->OpenFiles(w.T("Importer"), !contacts, filter);
    if (contacts && files.size() > 1) files.resize(1);
    if (files.empty() || open_ != t || features_.jobs.ActiveJob()) return finish();
    auto reading = std::make_shared<Reading>();
    reading->Page = t;
    reading->Contacts = contacts;
    reading->Files = std::move(files);
    reading->Done = std::move(done);
    t->Reading = true;
    t->SkippedCancelled = t->Converted = 0;
    t->Events.clear();
    t->Notes.clear();
    auto status = std::make_shared<ImportStatus>();
    features_.jobs.StartJob(status, contacts, t->Source);
    w.Draw();
    ReadNext(reading);
}

void InboxTransfer::ReadNext(const std::shared_ptr<Reading>& reading) {
    if (reading->Next >= reading->Files.size()) {
        Transfer& t = *reading->Page;
        if (!t.Cards.empty() || !t.Events.empty()) {
            t.FileLabel = reading->Files.size() == 1 ? reading->Files.front()->Name()
                                                     : CountedText(window_, "{0} fichiers sélectionnés",
                                                                   static_cast<std::int64_t>(reading->Files.size()));
        } else if (reading->Contacts) {
            reading->Message = "Aucun contact trouvé dans ce fichier.";
        } else {
            reading->Message = t.SkippedCancelled == 0
                                   ? "Aucun événement lisible. Sélectionnez des fichiers .ics extraits de l’archive Google."
                                   : "Aucun événement à importer. Les occurrences annulées ont été ignorées.";
        }
        return EndReading(reading);
    }
    const std::shared_ptr<StorageItem> item = reading->Files[reading->Next];
    const std::string name = item->Name().toStdString();
    const bool contacts = reading->Contacts;
    const bool backup = !contacts && transfer_file::Backup(name);
    RunInBackground<std::shared_ptr<FileRead>>(
        &window_.Surface(),
        [item, name, contacts, backup] {
            std::string text;
            {
                const std::unique_ptr<DataStream> stream = OpenForReading(*item);
                text = transfer_file::ReadBounded(*stream, backup ? transfer_file::kBackupLimit : transfer_file::kLimit);
            }
            text = transfer_file::Decode(std::move(text), backup);
            auto read = std::make_shared<FileRead>();
            if (contacts) read->Cards = ContactFile::Import(text, transfer_file::Csv(name));
            else read->Events = CalendarFile::Import(text);
            return read;
        },
        [this, reading, name](std::shared_ptr<FileRead> read) {
            Transfer& t = *reading->Page;
            const QString file = QString::fromStdString(name);
            if (reading->Contacts) {
                t.Cards = std::move(read->Cards);
            } else {
                t.Converted += read->Events.converted;
                t.SkippedCancelled += read->Events.cancelled;
                const auto count = static_cast<std::int64_t>(read->Events.files.size());
                for (CalendarFile& event : read->Events.files) t.Events.push_back(std::move(event));
                if (reading->Files.size() > 1)
                    t.Notes.push_back(file + " " + (count > 0 ? CountedText(window_, "· {0} élément(s)", count)
                                                              : window_.T("· aucun événement")));
            }
            ++reading->Next;
            ReadNext(reading);
        },
        [this, reading, name](std::exception_ptr failure) {
            if (reading->Files.size() > 1 && !OutOfMemory(failure)) {
                bool large = false;
                try {
                    std::rethrow_exception(failure);
                } catch (const transfer_file::FileTooLargeException&) {
                    large = true;
                } catch (...) {
                }
                reading->Page->Notes.push_back(QString::fromStdString(name) + " " +
                                               window_.T(large ? "· ignoré, plus de 12 Mo" : "· ignoré, lecture impossible"));
                ++reading->Next;
                return ReadNext(reading);
            }
            reading->Message = ReadFailure(failure, reading->Contacts);
            EndReading(reading);
        },
        closing_.get_token());
}

void InboxTransfer::EndReading(const std::shared_ptr<Reading>& reading) {
    Transfer& t = *reading->Page;
    reading->Files.clear();
    t.Reading = false;
    if (reading->Message) {
        t.Cards.clear();
        t.Events.clear();
        t.FileLabel.clear();
        t.SkippedCancelled = t.Converted = 0;
    }
    features_.jobs.FinishJob(reading->Message ? std::optional(window_.T(*reading->Message).toStdString()) : std::nullopt,
                             true);
    if (open_ == reading->Page) window_.Draw();
    if (reading->Done) reading->Done();
}

void InboxTransfer::Submit(std::function<void()> done) {
    const auto finish = [&done] {
        if (done) done();
    };
    const std::shared_ptr<Transfer> t = open_;
    if (!t || features_.jobs.SavingEvent || plan_.Items == 0) return finish();
    if (!t->Import) return Export(std::move(done));
    if (features_.jobs.ActiveJob()) return finish();
    const bool contacts = ContactsShown();
    TransferPlan plan = std::move(plan_);
    if (features_.setOpen) features_.setOpen(false);
    CloseTransfer();
    RunImport(t->Source, contacts, std::move(plan.Cards), std::move(plan.Events), std::nullopt, std::move(done));
}

void InboxTransfer::RunImport(int destination, bool contacts, std::vector<ContactCard> cards,
                              std::vector<CalendarFile> events, std::optional<std::vector<int>> origins,
                              std::function<void()> done) {
    import_->RunImport(destination, contacts, std::move(cards), std::move(events), std::move(origins), std::move(done));
}

void InboxTransfer::Export(std::function<void()> done) {
    WindowServices& w = window_;
    const std::shared_ptr<Transfer> t = open_;
    const bool contacts = ContactsShown();
    struct Options {
        int Source;
        bool Csv, PrivateNotes, BusyOnly;
        bool operator==(const Options&) const = default;
    };
    const Options options{t->Source, t->Csv, t->PrivateNotes, t->BusyOnly};
    const auto busyOnly = !contacts && t->BusyOnly;
    const QDate today = localNow().date();
    const DateTime from = DateTime::Of(today.year(), today.month(), today.day(), 0, 0, 0, DateKind::Local);
    const QDate last = today.addDays(30);
    const DateTime to = DateTime::Of(last.year(), last.month(), last.day(), 0, 0, 0, DateKind::Local);
    using Made = std::pair<std::string, int>;
    const auto sameOptions = [this, t, options] {
        return open_ == t && Options{t->Source, t->Csv, t->PrivateNotes, t->BusyOnly} == options;
    };
    const auto failed = [this, t, done](std::exception_ptr) {
        if (open_ == t) window_.Notify(window_.T(kExportFailed).toStdString(), true);
        if (done) done();
    };
    RunInBackground<Made>(
        &w.Surface(),
        [cards = plan_.Cards, events = plan_.Events, contacts, options, busyOnly, from, to,
         title = w.T("Indisponible").toStdString(), items = plan_.Items, closing = closing_.get_token()] {
            if (busyOnly) return CalendarFile::Availability(events, from, to, title, closing);
            if (contacts) return Made{std::string(options.Csv ? "\xEF\xBB\xBF" : "") + ContactFile::Export(cards, options.Csv, options.PrivateNotes), items};
            return Made{CalendarFile::Export(events), items};
        },
        [this, t, done, sameOptions, busyOnly, contacts, options, failed](Made made) {
            WindowServices& w = window_;
            if (!sameOptions()) {
                if (done) done();
                return;
            }
            if (busyOnly && made.second == 0) {
                w.Notify(w.T("Aucun créneau occupé dans les 30 prochains jours.").toStdString(), true);
                if (done) done();
                return;
            }
            const QString name = "Tarnwick-" + w.T(contacts ? "Contacts" : "Calendrier") +
                                 (contacts ? (options.Csv ? ".csv" : ".vcf") : ".ics");
            const QString extension = contacts ? (options.Csv ? "csv" : "vcf") : "ics";
            std::shared_ptr<StorageItem> item = storage ? storage->SaveFile(w.T("Exporter"), name, extension) : nullptr;
            if (!item) {
                if (done) done();
                return;
            }
            const int count = made.second;
            Write(item, std::move(made.first),
                  [this, t, done, count] {
                      if (open_ == t) {
                          if (features_.setOpen) features_.setOpen(false);
                          CloseTransfer();
                          window_.Draw();
                          window_.Notify(Counted(window_, "Export terminé · {0} élément(s)", count));
                      }
                      if (done) done();
                  },
                  failed);
        },
        failed, closing_.get_token());
}

void InboxTransfer::Write(const std::shared_ptr<StorageItem>& item, std::string text, std::function<void()> written,
                          std::function<void(std::exception_ptr)> failed) {
    RunInBackground<bool>(
        &window_.Surface(),
        [item, text = std::move(text)] {
            // A local file is replaced in one step: a failure half-way leaves the old file whole.
            if (const auto path = item->LocalPath()) {
                WriteAtomic(*path, text);
                return true;
            }
            const std::unique_ptr<DataStream> stream = item->OpenWrite();
            if (!stream) throw IOException();
            stream->SetLength(0);
            stream->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            stream->Flush();
            return true;
        },
        [written](bool) { written(); }, failed);
}

void InboxTransfer::ExportCards(std::vector<Person> people, std::function<void()> done) {
    WindowServices& w = window_;
    std::shared_ptr<StorageItem> item = storage ? storage->SaveFile(w.T("Exporter la sélection"), "Contacts.vcf", "vcf") : nullptr;
    if (!item) {
        if (done) done();
        return;
    }
    const auto failed = [this, done](std::exception_ptr) {
        window_.Notify(window_.T("Impossible d’exporter la sélection.").toStdString(), true);
        if (done) done();
    };
    RunInBackground<std::string>(
        &w.Surface(),
        [people = std::move(people)] {
            std::vector<ContactCard> cards;
            cards.reserve(people.size());
            for (const Person& p : people) cards.push_back(p.Data());
            return ContactFile::Export(cards, false, false);
        },
        [this, item, done, failed](std::string text) {
            Write(item, std::move(text), [done] {
                if (done) done();
            }, failed);
        },
        failed);
}

}  // namespace tarnwick
