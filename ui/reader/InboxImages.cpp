/*
 * Decides whether the open message's remote images are fetched, fetches them in the background and
 * has the reader draw the document again with them. ConfigureImageChoice settles the choice that
 * applies to the message; ShowImages then runs the loader and merges its batch into readerImages_,
 * which the reader takes when it draws. imageLoad_ is the ticket of the running download: a batch
 * whose ticket has been replaced or cleared is dropped. Complete sets can go on to remembered_,
 * from which ReuseImages serves a message that is shown again. The settings cards at the end
 * change the stored rules that ConfigureImageChoice reads.
 */
#include "reader/InboxImages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidgetAction>

#include "diagnostics/DiagnosticLog.h"
#include "layout/Skeleton.h"
#include "reader/MailHtml.h"
#include "reader/MailProtection.h"
#include "shell/Background.h"
#include "list/InboxList.h"
#include "reader/InboxReader.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "texts/Texts.h"

namespace tarnwick {

namespace {

// A part that the layout does not have is passed over, so callers need no test of their own.
void Visible(Skeleton& ui, std::string_view name, bool on) {
    if (QWidget* part = ui.Part(name)) part->setVisible(on);
}

// Adds up the lengths of the image strings alone, as the measure for the memory budget in
// RememberImages; keys and the map's own overhead are not counted.
std::int64_t Characters(const InboxImages::ImageMap& images) {
    std::int64_t size = 0;
    for (const auto& [number, url] : images) size += static_cast<std::int64_t>(url.size());
    return size;
}

// Comparing sizes is enough because the map holds a number once at most: with 5 remote images and
// 4 in the map the answer is false. An unset map is never complete, even for a document without
// remote images.
bool AllArrived(const std::optional<InboxImages::ImageMap>& images, const MailHtml& html) {
    return images && images->size() == html.Remote().size();
}

const char* ChoiceName(ImageChoice choice) {
    switch (choice) {
        case ImageChoice::Domain: return "Domain";
        case ImageChoice::All: return "All";
        default: return "Once";
    }
}

}  // namespace

// Asks a running download to stop but does not wait for it. The download works on its own copies
// and shared pointers, not on this object's fields.
InboxImages::~InboxImages() {
    if (imageLoad_) imageLoad_->request_stop();
}

InboxImages::InboxImages(WindowServices& window, InboxList& list, InboxReader& reader)
    : window_(window), list_(list), reader_(reader) {
    // ShowImages copies this member into the download it starts, so a loader assigned later takes
    // effect from the next download on.
    loadImages = [](const MailHtml& html, const AccountCache* cache, int account, std::stop_token token) {
        return MailImages::LoadForReader(html, cache, account, std::move(token));
    };
}

void InboxImages::ConfigureImageChoice(const MailHtml& html) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    const std::optional<Header>& open = list_.ReaderMessage();
    // Cleared before anything else, so that a message without a stored counterpart cannot keep the
    // domain of the one shown before.
    readerDomain_.reset();
    MailProtectionLevel level = MailProtectionLevel::Standard;
    ImageChoice choice = ImageChoice::Once;
    if (open && open->Real) {
        readerDomain_ = AccountCache::SenderDomain(open->Real->From);
        if (const std::shared_ptr<AccountCache>& store = w.Store()) {
            try {
                // Both values are assigned together after the call returns, so when it throws they
                // keep the defaults set above: standard protection, images on request.
                std::tie(level, choice) = store->ImagePolicy(open->Account, readerDomain_);
            } catch (...) {
                // Unreadable rules: images on request, as for a message without any.
                w.Log().Diagnostic("reader", std::current_exception());
            }
        }
    }
    const int slot = open ? static_cast<int>(open->Folder) : 0;
    auto* rule = ui.Part<QPushButton>("ImageRule");
    // The button lets go of the old menu before it is deleted, and deleteLater leaves the deletion
    // to the event loop in case the menu is still handling an event.
    if (rule) rule->setMenu(nullptr);
    if (imageMenu_) {
        imageMenu_->deleteLater();
        imageMenu_ = nullptr;
    }
    // Here the standing choice is overruled for this message only: readerChoice_ becomes Once and
    // the menu is hidden, while the stored rule stays as it is. The tests on open come first
    // because the folder number above is just a filler when no message is open.
    if (!open || !open->Real || MailProtection::OnDemand(level, slot, html.Risk())) {
        readerChoice_ = ImageChoice::Once;
        Visible(ui, "ImageRule", false);
        return;
    }
    readerChoice_ = choice;
    Visible(ui, "ImageRule", true);
    if (!rule) return;
    imageMenu_ = new QMenu(rule);
    imageMenu_->setObjectName("ImageMenu");
    // The rows are built when the menu opens, so they show the choice that holds at that moment.
    // The menu is also the connection's context, which ends the connection when the menu is
    // deleted.
    QObject::connect(imageMenu_, &QMenu::aboutToShow, imageMenu_, [this, menu = imageMenu_] { BuildImageMenu(menu); });
    // A button's menu opens below it, aligned with its left edge.
    rule->setMenu(imageMenu_);
}

void InboxImages::BuildImageMenu(QMenu* menu) {
    WindowServices& w = window_;
    const std::optional<Header>& open = list_.ReaderMessage();
    const QWidget* rule = w.Layout().Part("ImageRule");
    // Clearing deletes the action of the previous opening, which the menu owns, and with it the
    // widget holding the old rows.
    menu->clear();
    if (!open || !open->Real || !rule || rule->isHidden()) return;
    // The key is copied into the rows' handlers. Choose compares it with the message open at the
    // click, so a menu left from another message changes nothing.
    const std::string key = open->Real->Key;
    std::vector<QWidget*> rows;
    QLabel* title = w.Txt(w.T("Images distantes"), true, "Muted", 12);
    title->setWordWrap(true);
    rows.push_back(title);
    auto option = [&](ImageChoice choice, const QString& text, std::string_view icon) {
        const bool current = choice == readerChoice_;
        const std::string_view color = current ? "Accent" : "Ink";
        QLabel* label = w.Txt(text, false, color, 14);
        label->setWordWrap(true);
        QWidget* mark = current ? w.Icon("check", color, 16) : new QWidget;
        // The empty widget takes the same 16 by 16 pixels as the check mark, which keeps the texts
        // of chosen and other rows equally wide.
        mark->setFixedSize(16, 16);
        QWidget* line = w.Columns("Auto,*,Auto", {w.Icon(icon, color, 16), label, mark}, 10);
        line->setContentsMargins(8, 8, 8, 8);
        QAbstractButton* row = w.Tap(line, [this, menu, choice, key] {
            menu->close();
            Choose(choice, key);
        });
        row->setObjectName(QStringLiteral("Rule") + QLatin1String(ChoiceName(choice)));
        row->setAccessibleName(text);
        row->setCheckable(true);
        row->setChecked(current);
        rows.push_back(row);
    };
    option(ImageChoice::Once, w.T("Sur demande"), "mail");
    if (readerDomain_)
        option(ImageChoice::Domain,
               QString::fromStdString(FormatText(w.Language(), w.T("Toujours pour @{0}").toStdString(), *readerDomain_)),
               "folder");
    option(ImageChoice::All, w.T("Pour tous les expéditeurs"), "user");
    auto* separator = new QWidget;
    separator->setFixedHeight(1);
    // A plain widget paints no background by itself; with this set, the palette's Window colour
    // fills its single pixel of height and makes the line.
    separator->setAutoFillBackground(true);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, w.Paint("Line"));
    separator->setPalette(palette);
    rows.push_back(separator);
    QLabel* note = w.Txt(w.T("Les images distantes peuvent signaler votre lecture à l’expéditeur."), false, "Muted", 12);
    note->setWordWrap(true);
    rows.push_back(note);
    QWidget* content = w.Stack(std::move(rows), 4);
    content->setFixedWidth(270);
    content->setContentsMargins(8, 8, 8, 8);
    auto* action = new QWidgetAction(menu);
    // The action takes ownership of the content, so the rows live exactly as long as the action
    // does.
    action->setDefaultWidget(content);
    menu->addAction(action);
}

// Stores the choice first and adopts it afterwards, so a failed write leaves readerChoice_ and the
// menu's check mark on the old value. Picking the current choice again does nothing.
void InboxImages::Choose(ImageChoice choice, const std::string& key) {
    WindowServices& w = window_;
    const std::optional<Header>& open = list_.ReaderMessage();
    if (!open || !open->Real || open->Real->Key != key || choice == readerChoice_) return;
    try {
        const std::shared_ptr<AccountCache>& store = w.Store();
        // A missing store is turned into an exception so that it takes the same path as a failed
        // write: logged, told to the user, nothing changed.
        if (!store) throw IOException("Impossible d’enregistrer ce choix sur le PC.");
        store->SetImagePreference(open->Account, readerDomain_, choice);
    } catch (...) {
        w.Log().Diagnostic("failure", std::current_exception());
        w.Tell(w.T("Impossible d’enregistrer ce choix sur le PC.").toStdString());
        return;
    }
    // Must be set before ShowImages, which looks at it to decide whether the download gets the
    // cache, and before RememberImages, which keeps nothing under Once.
    readerChoice_ = choice;
    if (rulesChanged) rulesChanged();
    if (choice != ImageChoice::Once && !readerImages_) ShowImages();
}

// The label offers the download until the whole set is there: with 4 of 5 images it stays for
// another try, with 5 of 5 it goes. The enclosing button is shown as long as the label or the rule
// menu is, so the label's visibility has to be set first.
void InboxImages::UpdateImageButtons(const MailHtml& html) {
    Skeleton& ui = window_.Layout();
    Visible(ui, "ImageLabel", !AllArrived(readerImages_, html));
    const QWidget* label = ui.Part("ImageLabel");
    const QWidget* rule = ui.Part("ImageRule");
    Visible(ui, "RemoteImages",
            !html.Remote().empty() && ((label && !label->isHidden()) || (rule && !rule->isHidden())));
}

void InboxImages::DescribeImageAction(const QString& label) {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    if (auto* text = ui.Part<QLabel>("ImageLabel")) text->setText(label);
    QWidget* button = ui.Part("RemoteImages");
    const QWidget* shown = ui.Part("ImageLabel");
    if (!button) return;
    // With the label hidden the button only leads to the permission menu, so its accessible name
    // and tooltip speak of options instead of the download.
    if (shown && !shown->isHidden()) {
        button->setAccessibleName(label);
        button->setToolTip(w.T("Afficher les images de ce message uniquement"));
    } else {
        button->setAccessibleName(w.T("Options des images distantes"));
        button->setToolTip(w.T("Options des images distantes"));
    }
}

// Starts nothing while a download runs, before the document is shown, or when neither a frame nor
// a native view exists to draw into. The button stays disabled until finish, which runs after
// success and failure alike.
void InboxImages::ShowImages() {
    WindowServices& w = window_;
    const std::shared_ptr<const MailHtml> html = reader_.ReaderDocument();
    if (!html || imageLoad_ || !reader_.DocumentShown()) return;
    // The web frame draws the page again with the images; a native view (a table newsletter, or the
    // still copy of a web page) is drawn again from the document.
    const bool web = reader_.Frame() != nullptr;
    // A guarded pointer, because the view can be destroyed during the download; it then turns null
    // and the comparison below fails.
    const QPointer<QWidget> native(reader_.NativeView());
    if (!web && !native) return;
    const std::optional<Header>& open = list_.ReaderMessage();
    if (!open) return;
    auto load = std::make_shared<std::stop_source>();
    imageLoad_ = load;
    // The limit only asks the download to stop. imageLoad_ stays set until the loader returns, so
    // no second download can start beside it; for a download that has already ended the request
    // has no effect.
    QTimer::singleShot(ImageLimitMs, &w.Surface(), [load] { load->request_stop(); });
    Skeleton& ui = w.Layout();
    if (QWidget* button = ui.Part("RemoteImages")) button->setEnabled(false);
    DescribeImageAction(w.T("Chargement…"));
    // The cache keeps what a standing choice allowed; a one-off look leaves nothing behind.
    std::shared_ptr<AccountCache> cache = readerChoice_ != ImageChoice::Once ? w.Store() : nullptr;
    const int account = open->Account;
    ReaderFrame* frame = reader_.Frame();
    auto finish = [this, load] {
        // A download that was forgotten or replaced must leave the button alone, since it may by
        // now belong to another message or another download.
        if (imageLoad_ != load) return;
        imageLoad_.reset();
        WindowServices& window = window_;
        DescribeImageAction(window.T("Réessayer les images"));
        if (QWidget* button = window.Layout().Part("RemoteImages")) button->setEnabled(true);
    };
    RunInBackground<ImageBatch>(
        &w.Surface(),
        [loader = loadImages, html, cache, account, token = load->get_token()] {
            return loader(*html, cache.get(), account, token);
        },
        [this, load, html, frame, web, native, finish](ImageBatch batch) {
            WindowServices& window = window_;
            const bool same = web ? reader_.Frame() == frame : native && reader_.NativeView() == native.data();
            if (imageLoad_ == load && same && reader_.ReaderDocument() == html) {
                // The map is created even for an empty batch. LoadImagesByChoice starts only while
                // readerImages_ is unset, so a fruitless download is not repeated on its own after
                // each redraw.
                if (!readerImages_) readerImages_.emplace();
                // Merging keeps what an earlier try brought: 3 of 5 images first and the other 2
                // on a retry make a full set.
                for (auto& [number, url] : batch.Data) (*readerImages_)[number] = std::move(url);
                RememberImages(*html, batch.Expires);
                if (web)
                    reader_.WriteFrame(html);
                else
                    reader_.DisplayDocument();
                const QWidget* web = window.Layout().Part("Web");
                // Skipped when the text view is back, because TextView hides these controls and
                // this call could show them again.
                if (web && !web->isHidden()) UpdateImageButtons(*html);
            }
            // Comes after the redraw on purpose: while imageLoad_ is still set, a
            // LoadImagesByChoice reached from the redraw cannot start another download.
            finish();
        },
        [finish](std::exception_ptr) { finish(); });
}

// Keeps a set only when it is complete, not yet expired and allowed by a standing choice; images
// looked at once on request are not remembered.
void InboxImages::RememberImages(const MailHtml& html, ImageClock::time_point expires) {
    const std::optional<Header>& open = list_.ReaderMessage();
    if (!open || !open->Real || !AllArrived(readerImages_, html) || readerChoice_ == ImageChoice::Once ||
        ImageClock::now() >= expires)
        return;
    const std::int64_t size = Characters(*readerImages_);
    // A set above the whole budget is refused here. Therefore the trimming below, which drops the
    // oldest from the back, always stops before it reaches the new set at the front: 11,000,000
    // characters kept plus 2,000,000 new exceed 12,000,000, so old sets go until the sum fits.
    if (size > kRememberedCharacters) return;
    std::erase_if(remembered_, [&](const Remembered& set) { return set.Id == open->Id; });
    remembered_.push_front(Remembered{open->Real->Key, html.Remote(), *readerImages_, open->Id, open->Account, size, expires});
    const auto total = [this] {
        std::int64_t sum = 0;
        for (const Remembered& set : remembered_) sum += set.Size;
        return sum;
    };
    while (remembered_.size() > kRememberedSets || total() > kRememberedCharacters) remembered_.pop_back();
}

// The first set with this message's id and account decides. It must be unexpired and match in key
// and in the list of remote images, order included; otherwise the answer is false and the set
// stays until it is replaced or pushed out. A hit copies the images and does not move the set
// forward, so age since storing, not use, decides what is dropped.
bool InboxImages::ReuseImages(const MailHtml& html) {
    const std::optional<Header>& open = list_.ReaderMessage();
    if (!open || !open->Real) return false;
    const auto now = ImageClock::now();
    for (const Remembered& set : remembered_) {
        if (set.Id != open->Id || set.Account != open->Account) continue;
        if (now < set.Expires && set.Key == open->Real->Key && set.Remote == html.Remote()) {
            readerImages_ = set.Images;
            return true;
        }
        return false;
    }
    return false;
}

// Gives up the download at once instead of waiting for it. Its finish will no longer find its
// ticket and will leave the button disabled, which is why the button is enabled here. The
// remembered sets are kept.
void InboxImages::ForgetImages() {
    if (imageLoad_) imageLoad_->request_stop();
    imageLoad_.reset();
    readerImages_.reset();
    if (QWidget* button = window_.Layout().Part("RemoteImages")) button->setEnabled(true);
}

void InboxImages::LoadImagesByChoice() {
    WindowServices& w = window_;
    const std::shared_ptr<const MailHtml> html = reader_.ReaderDocument();
    // isVisible also takes the enclosing widgets into account, so nothing is fetched automatically
    // for a reader that is not on screen.
    const QWidget* reader = w.Layout().Part("Reader");
    if (html && !html->Remote().empty() && !readerImages_ && readerChoice_ != ImageChoice::Once && reader &&
        reader->isVisible())
        ShowImages();
}

// Shared by the settings card's switch and remove buttons; no domain means the rule for all
// senders. Choose has its own version because it must also keep readerChoice_ in step.
bool InboxImages::StoreChoice(int account, const std::optional<std::string>& domain, ImageChoice choice) {
    WindowServices& w = window_;
    try {
        if (const std::shared_ptr<AccountCache>& store = w.Store()) store->SetImagePreference(account, domain, choice);
        if (rulesChanged) rulesChanged();
        return true;
    } catch (...) {
        w.Log().Diagnostic("settings", std::current_exception());
        w.Tell(w.T("Impossible de modifier les préférences d’images.").toStdString());
        return false;
    }
}

QWidget* InboxImages::ProtectionSettings(int account, MailProtectionLevel level) {
    WindowServices& w = window_;
    // The index is cast to and from MailProtectionLevel, so the order of these three entries must
    // follow the values of the enumeration.
    QComboBox* pick = w.Pick({w.T("Essentiel"), w.T("Standard"), w.T("Renforcé")}, static_cast<int>(level),
                             [this, account, level](int index) {
                                 // A combo box reports -1 when nothing is selected, and picking
                                 // the level already drawn needs no write.
                                 if (index < 0 || index > 2 || index == static_cast<int>(level)) return;
                                 WindowServices& window = window_;
                                 try {
                                     if (const std::shared_ptr<AccountCache>& store = window.Store())
                                         store->SetProtection(account, static_cast<MailProtectionLevel>(index));
                                 } catch (...) {
                                     window.Log().Diagnostic("settings", std::current_exception());
                                     window.Tell(window.T("Impossible de modifier les préférences d’images.").toStdString());
                                     return;
                                 }
                                 if (rulesChanged) rulesChanged();
                                 // The description and the image card follow the level.
                                 QTimer::singleShot(0, &window.Surface(), [&window] { window.Draw(); });
                             });
    pick->setObjectName("MailProtectionLevel");
    pick->setAccessibleName(w.T("Niveau de protection"));
    const char* detail =
        level == MailProtectionLevel::Basic
            ? "Bloque les pixels détectés et signale les liens suspects. Respecte vos autorisations d’images."
        : level == MailProtectionLevel::Strict
            ? "Toutes les images distantes sont sur demande. Vos autorisations sont conservées."
            : "Bloque les pixels détectés et suspend le chargement automatique des images des messages suspects.";
    QWidget* row = w.Item(w.T("Niveau de protection"), w.T(detail), pick);
    row->setObjectName("ProtectionRow");
    return w.Section(QStringLiteral("Tarnwick Protect"), w.Card({row}));
}

QWidget* InboxImages::ImagePrivacy(int account) {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache>& store = w.Store();
    if (!store) {
        OptionSwitch* block = w.Switch(w.T("Bloquer les images distantes"),
                                       w.T("Éviter les téléchargements à l’ouverture des messages."), true, [](bool) {});
        block->setObjectName("BlockImages");
        return w.Card({block});
    }
    std::vector<std::string> rules;
    try {
        rules = store->ImageRules(account);
    } catch (...) {
        w.Log().Diagnostic("settings", std::current_exception());
    }
    // Among the stored rules an asterisk stands for all senders. If the rules could not be read
    // the list is empty, and the card shows images on request.
    const bool all = std::find(rules.begin(), rules.end(), "*") != rules.end();
    std::vector<QWidget*> rows;
    OptionSwitch* everyone = w.Switch(
        w.T("Images de tous les expéditeurs"),
        w.T("Le chargement automatique peut signaler la lecture d’un message. L’adresse de l’expéditeur peut être usurpée."),
        all, [this, account](bool on) { StoreChoice(account, std::nullopt, on ? ImageChoice::All : ImageChoice::Once); });
    everyone->setObjectName("AllSendersImages");
    rows.push_back(everyone);
    // The domains are listed only while the general permission is off, since it covers them all.
    if (!all) {
        bool any = false;
        for (const std::string& domain : rules) {
            if (domain == "*") continue;
            any = true;
            QAbstractButton* remove = w.Cmd(w.T("Retirer"), [this, account, domain] {
                if (StoreChoice(account, domain, ImageChoice::Once)) {
                    WindowServices& window = window_;
                    // Deferred to the event loop so that the redraw does not run inside the click
                    // of a button on the very card being drawn again.
                    QTimer::singleShot(0, &window.Surface(), [&window] { window.Draw(); });
                }
            }, QString());
            remove->setObjectName(QStringLiteral("Remove@") + QString::fromStdString(domain));
            rows.push_back(w.Item(QStringLiteral("@") + QString::fromStdString(domain), w.T("Images autorisées"), remove));
        }
        if (!any)
            rows.push_back(w.Item(w.T("Images sur demande"),
                                  w.T("Utilisez « Afficher les images » dans un message pour autoriser son domaine.")));
    }
    QWidget* card = w.Card(std::move(rows));
    card->setObjectName("ImagePrivacy");
    return card;
}

}  // namespace tarnwick
