// Looks at the cloud settings page, offscreen:
//   tarnwick_cloud_preview nostore|awaiting|other|nodevice|full|accounts|preview|devices|revoked|local|picker|
//                          conflict|fields|deletions OUT.png
//                          [--dark] [--width N] [--height N]
// "nostore" is a window without a profile store, "awaiting" a device that has not chosen what it restores,
// "other" a saved identity of another server, "nodevice" the hosted service before any device, "full" a
// device that replicates its whole profile, "accounts" one that only publishes its accounts (with the
// vault's version), "preview" the same with a verified sealed preview, "devices" the devices card with
// a one-time code and a revocation awaiting confirmation, "revoked" a revoked identity, "local" the
// development form of a local server; "picker" the synced-account picker with a subset in force,
// "conflict" the first of three conflicts (a contact), "fields" the same with its field-by-field review
// open, "deletions" a group of held contact deletions with its list open; "files", "files-open",
// "files-trash", "files-transfer" and "files-confirm" the cloud files card closed, open, in the trash
// view, during a transfer and with a row awaiting confirmation (scrolled into view). The cloud state is
// set in memory: nothing is saved or sent.
#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/Random.h"
#include "calendar/DavJson.h"
#include "cloud/AccountPicker.h"
#include "cloud/CloudPage.h"
#include "cloud/ConflictPanel.h"
#include "cloud/VaultJson.h"
#include "cloud/FilePanel.h"
#include "shell/CloudView.h"
#include "shell/PageRouter.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/preview/PagePicture.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/RecordKeys.h"
#include "support/FreshProfile.h"

namespace {

using namespace tarnwick;
using preview::Option;
using preview::SaveLater;
using tarnwick::testing::SampleProfile;
namespace fs = std::filesystem;

// `complete` picks one of two exclusive modes: a full backup, or publishing the accounts only. The
// ids "space-1" and "mac" are used again by the device lists, the vault's publisher and the
// picker's selection, so change them together. The keys are fresh random bytes on each run.
DeviceState Device(bool complete) {
    DeviceState s;
    s.Identity = DeviceIdentity{"space-1", "mac", "MacBook de Camille", SecretBytes(RandomBytes(32)),
                                SecretBytes(RandomBytes(32)), CloudServer::Hosted};
    s.Automatic = true;
    s.CompleteBackup = complete;
    s.Publish = !complete;
    return s;
}

// The first account has a signature and the second leaves it unset, so both cases appear in the
// picture. The publisher is the id given by Device().
CloudSettings Vault() {
    CloudSettings v;
    v.Schema = 1;
    v.Appearance = CloudAppearance{false, true, true, 2};
    // Designated initialisers must follow the order in which the members are declared.
    v.Accounts = std::vector<CloudAccount>{
        {.Address = "camille.martin@example.com",
         .Incoming = {"imap.example.com", 993, false, "camille.martin@example.com"},
         .Outgoing = {"smtp.example.com", 465, false, "camille.martin@example.com"},
         .Signature = CloudSignature{"Camille", "", false, true, true}},
        {.Address = "atelier@example.ch",
         .Incoming = {"mail.example.ch", 993, false, "atelier@example.ch"},
         .Outgoing = {"mail.example.ch", 465, false, "atelier@example.ch"}}};
    v.Publisher = "mac";
    return v;
}

// Builds a contact's record value: a serialized list of two strings, the card as JSON and then
// "0". Both sides of the contact conflict and the held deletions use it, so they share one shape.
std::string ContactValue(ContactFields fields) {
    return VaultJson::Serialize(TextList{DavJson::Write(ContactCard(std::move(fields))), "0"});
}

// The two sides agree on the name and the phone type and differ in the number and the
// organisation, which leaves two fields to choose between in the field review. The same strings go
// into the RecordVersions, so both views of the conflict match.
ProfileConflict ContactConflict() {
    const std::string local = ContactValue({{"FN", "Anne Martin"}, {"TEL", "+41 79 000 11 22"},
                                            {"TEL:type", "TEL;TYPE=CELL"}, {"ORG.0", "Atelier Craie"}});
    const std::string remote = ContactValue({{"FN", "Anne Martin"}, {"TEL", "+41 79 000 33 44"},
                                             {"TEL:type", "TEL;TYPE=CELL"}, {"ORG.0", "Basalte SA"}});
    return ProfileConflict(RecordKeys::Key({"contact", "anne"}), local, remote, {}, {}, true, true,
                           RecordVersions{true, local, remote}, false);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> modes{"nostore", "awaiting", "other",   "nodevice", "full",
                                         "accounts", "preview", "devices", "revoked",  "local",
                                         "picker",   "conflict", "fields", "deletions",
                                         "files", "files-open", "files-trash", "files-transfer", "files-confirm"};
    // Checked before any Qt object exists, so a wrong call ends with the usage text and code 2. A
    // new mode must be added to the list above as well as to the blocks below.
    if (args.size() < 2 || std::find(modes.begin(), modes.end(), args[0]) == modes.end()) {
        std::fprintf(stderr,
                     "usage: %s nostore|awaiting|other|nodevice|full|accounts|preview|devices|revoked|local|picker|conflict|fields|deletions|"
                     "files|files-open|files-trash|files-transfer|files-confirm OUT.png "
                     "[--dark] [--width N] [--height N]\n",
                     argv[0]);
        return 2;
    }
    // Qt reads this variable when the application object is created, so it has to be set before
    // the scene is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const preview::Scene scene(argc, argv, args);
    const std::string mode = args[0], out = args[1];
    const bool dark = scene.dark;
    const fs::path& data = scene.data;
    const fs::path& samples = scene.samples;
    const int width = scene.width, height = scene.height;
    QMainWindow window;
    Inbox* inbox = preview::GalleryWindow(window, dark, data.string(), out, width, height);
    // Starts as a failure, so leaving the event loop without a saved picture does not look like
    // success.
    int code = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Tried again every 50 ms until the window has finished starting; the timer then stops
        // itself, so the rest runs once.
        if (!inbox->StartFeature().StartFinished()) return;
        poll.stop();
        window.resize(width, height);
        if (mode != "nostore") {
            inbox->StartFeature().AdoptStore(SampleProfile(samples));
            // The empty continuation means nothing below waits for the binding to finish.
            inbox->StartFeature().BindLive([] {});
        }
        CloudView& c = inbox->Cloud();
        c.ServerKind = mode == "local" ? CloudServer::Local : CloudServer::Hosted;
        const auto now = std::chrono::system_clock::now();
        // The mode blocks add up rather than exclude each other, so their order counts: "preview",
        // "devices" and "revoked" first get the data of "accounts" and then change it.
        if (mode == "awaiting") {
            c.CurrentDevice = Device(true);
            c.CurrentDevice->AwaitingSelection = true;
        }
        if (mode == "other") c.OtherServer = true;
        if (mode == "full") {
            c.CurrentDevice = Device(true);
            c.LastSync = now;
            c.DeviceList = {{"mac", "MacBook de Camille"}, {"pc", "PC du bureau"}};
        }
        if (mode == "accounts" || mode == "preview" || mode == "devices" || mode == "revoked") {
            c.CurrentDevice = Device(false);
            c.VaultSettings = Vault();
            c.KnownRevision = 12;
            c.LastSync = now;
            c.DeviceList = {{"mac", "MacBook de Camille"}, {"pc", "PC du bureau"}, {"tab", "Tablette"}};
        }
        if (mode == "preview") {
            c.PreviewAccounts = c.PreviewSignatures = true;
            // The preview is the vault's content with the publisher removed.
            CloudSettings preview = Vault();
            preview.Publisher.reset();
            inbox->CloudPage().Preview = preview;
            inbox->CloudPage().PreviewSize = 1184;
        }
        if (mode == "devices") {
            c.OneTimeCode = "3F9A1C27-B04E-8D51-6E2A-0C7F93B4D815";
            // Relative to the current time, so the code has not expired when the picture is taken
            // about a second later.
            c.CodeExpiry = now + std::chrono::minutes(5);
            // Must be an id from the DeviceList set above; "tab" is the third device.
            c.PendingRemoval = "tab";
            c.VersionChoicePending = true;
            // Differs from the vault's appearance in three of its four values, so the two versions
            // on offer can be told apart.
            c.ChoiceAppearance = CloudAppearance{true, false, true, 0};
        }
        if (mode == "revoked") c.DeviceRevoked = true;
        if (mode == "picker" || mode == "conflict" || mode == "fields" || mode == "deletions") {
            c.CurrentDevice = Device(true);
            c.CurrentDevice->Parts = SyncParts::Default;
            c.LastSync = now;
            c.DeviceList = {{"mac", "MacBook de Camille"}, {"pc", "PC du bureau"}};
        }
        if (mode == "picker") {
            InboxAccountPicker& picker = inbox->AccountPickerFeature();
            // The space id equals the one in Device(). Of the three addresses, one is in the
            // selection's own list and two are in ChosenAccounts, so the picker shows a choice
            // that differs from the one in force.
            picker.CachedSelection = CloudAccountSelection{
                "space-1", 7, {"camille.martin@example.com", "atelier@example.ch", "archives@example.org"},
                TextList{"camille.martin@example.com"}};
            picker.ChosenAccounts = {"camille.martin@example.com", "atelier@example.ch"};
        }
        // The contact has to come first because the panel shows the first conflict and "fields"
        // opens its field review. The others are a preference with two values and a rule whose
        // remote side is absent.
        if (mode == "conflict" || mode == "fields")
            c.PendingConflicts = {ContactConflict(),
                                  ProfileConflict(RecordKeys::Key({"pref", "density"}), "1", "2", {}, {}, true, true, {}, false),
                                  ProfileConflict(RecordKeys::Key({"rule", "3"}), "1", std::nullopt, {}, {}, true, true, {}, false)};
        // Twelve contacts, keys c0 to c11 and names "Contact 1" to "Contact 12", each with a local
        // value and no remote one. The last argument is true here and false in the conflicts
        // above.
        if (mode == "deletions")
            for (int i = 0; i < 12; ++i)
                c.PendingConflicts.emplace_back(
                    RecordKeys::Key({"contact", "c" + std::to_string(i)}),
                    ContactValue({{"FN", "Contact " + std::to_string(i + 1)}, {"EMAIL", "c" + std::to_string(i) + "@example.ch"}}),
                    std::nullopt, TextMap{}, TextMap{}, true, true, RecordVersions{}, true);
        // Matches the five file modes; "fields" does not start with "files" and stays out.
        const bool files = mode.rfind("files", 0) == 0;
        if (files) {
            c.CurrentDevice = Device(true);
            c.LastSync = now;
            c.StorageState = CloudStorage{StorageQuota{5'000'000'000, 1'234'567'890, 52'428'800, 30, 1}, true};
            InboxFiles& f = inbox->Files();
            f.FilesOpen = mode != "files";
            f.TrashView = mode == "files-trash";
            const char* names[] = {"Rapport annuel 2026.pdf", "Photos vacances.zip", "Budget.xlsx", "Contrat signé.pdf",
                                   "Notes de réunion.txt", "Plan du bureau.png", "Présentation.key", "Factures.zip",
                                   "Liste invités.csv", "Recette.docx", "Archive 2025.zip", "Carte.jpg"};
            std::int64_t sequence = 0;
            for (const char* name : names) {
                CloudObject o;
                o.Id = *Guid::Parse(NewGuidHex());
                o.Operation = *Guid::Parse(NewGuidHex());
                o.Sequence = ++sequence;
                o.Version = 1;
                // Grows with the square of the sequence so the sizes vary: the first file has
                // 180,000 bytes, the twelfth 25,920,000.
                o.Length = 180'000 * sequence * sequence;
                o.Name = name;
                f.CloudFiles[o.Id] = o;
                // Each of the first four files is put in front of the last, so the history reads
                // 4, 3, 2, 1, newest first.
                if (sequence <= 4) f.CloudHistory.insert(f.CloudHistory.begin(), o);
            }
            // Needs the files filled in above, as it takes the second row of the list as shown.
            // The row is marked by its operation, not by its file id.
            if (mode == "files-confirm") f.PendingRemoval = f.Rows()[1].Operation;
            // A stop source and two counters are enough to look like a running transfer: 13 of 40
            // million bytes, or 32.5 %.
            if (mode == "files-transfer") {
                f.TransferCancel = std::make_shared<std::stop_source>();
                f.TransferTotal = 40'000'000;
                f.TransferDone = 13'000'000;
            }
        }
        // Opened after the state is complete, so the page is built from it.
        inbox->Go(pages::kCloud);
        QTimer::singleShot(300, [&] {
            // Both reviews open through their own button, once the page has had 300 ms to be laid
            // out. If the button is not found, nothing is clicked and the picture shows the closed
            // view.
            const char* open = mode == "fields" ? "ChooseContactFields" : mode == "deletions" ? "ReviewDeletions" : nullptr;
            if (open)
                if (auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(open))) button->click();
        });
        if (files)
            QTimer::singleShot(500, [&] {
                QWidget* card = window.findChild<QWidget*>("CloudFiles");
                // Climbs from the card to its nearest scroll area and stops there; without a card
                // the loop does not run.
                for (QWidget* up = card; up; up = up->parentWidget())
                    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                        scroll->ensureWidgetVisible(card, 0, 0);
                        // Puts the card 24 pixels below the top edge: a card at 600 in the
                        // scrolled content gives 576. The scroll bar keeps the value within its
                        // range.
                        scroll->verticalScrollBar()->setValue(
                            card->mapTo(scroll->widget(), QPoint(0, 0)).y() - 24);
                        break;
                    }
            });
        // At 900 ms, later than the click at 300 and the scroll at 500, so the picture includes
        // their effect.
        SaveLater(window, out, code, 900);
    });
    poll.start(50);
    QApplication::exec();
    // Deleted by hand before main returns, while the window, the timer and the scene still exist.
    delete inbox;
    return code;
}
