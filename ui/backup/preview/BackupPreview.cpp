// Looks at the backup page, offscreen:
//   tarnwick_backup_preview backup|scheduled|form|weekly|key|restore|busy|preview|nostore OUT.png [--dark] [--width N] [--height N]
// "backup" is the page as it opens on a profile (the automatic backups without a plan), "scheduled" with
// a daily plan whose first copy the window has just written, "form" and "weekly" the schedule form, "key" the key shown for a new backup, "restore" the
// restore segment, "busy" an export under way, "preview" the merge preview of a backup that adds two
// contacts and holds deletions kept here, "nostore" the page of a window without a store (restore only).
// The profile is a fresh encrypted database under a random key (as the tests make), so no key store
// is needed, except for the protected plan of "scheduled", which runs on the tests' private keyring.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "backup/BackupFiles.h"
#include "backup/InboxBackup.h"
#include "cloud/BackupSchedule.h"
#include "shell/PageRouter.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/preview/PagePicture.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/FreshProfile.h"
#include "support/KeyringPeer.h"
#include "store/PortableBackup.h"

namespace {

using namespace tarnwick;
using preview::Option;
using preview::SaveLater;
using tarnwick::testing::SampleProfile;
namespace fs = std::filesystem;

struct ChosenFiles final : BackupFiles {
    std::optional<fs::path> save, open;
    std::optional<fs::path> SaveTarget(const QString&, const QString&, const QString&) override { return save; }
    std::optional<fs::path> OpenBackup(const QString&, const QString&, const QString&) override { return open; }
    std::optional<fs::path> ChooseFolder(const QString&) override { return std::nullopt; }
};

struct HoldAnswers : QObject {
    using QObject::QObject;
    bool eventFilter(QObject* target, QEvent* event) override {
        return target == QCoreApplication::instance() && event->type() == QEvent::MetaCall;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::vector<std::string> modes{"backup", "scheduled", "form",    "weekly",
                                         "key",    "restore",   "busy",    "preview", "nostore"};
    if (args.size() < 2 || std::find(modes.begin(), modes.end(), args[0]) == modes.end()) {
        std::fprintf(stderr, "usage: %s backup|scheduled|form|weekly|key|restore|busy|preview|nostore OUT.png [--dark] [--width N] [--height N]\n",
                     argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<tarnwick::testing::KeyringPeer> keyring;
    if (args[0] == "scheduled") keyring = std::make_unique<tarnwick::testing::KeyringPeer>();
    const preview::Scene scene(argc, argv, args);
    const std::string mode = args[0], out = args[1];
    const bool dark = scene.dark;
    const fs::path& data = scene.data;
    const fs::path& samples = scene.samples;
    const int width = scene.width, height = scene.height;
    QMainWindow window;
    Inbox* inbox = preview::GalleryWindow(window, dark, data.string(), out, width, height);
    auto files = std::make_unique<ChosenFiles>();
    ChosenFiles& chosen = *files;
    inbox->Backup().files = std::move(files);
    int code = 1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!inbox->StartFeature().StartFinished()) return;
        poll.stop();
        window.resize(width, height);
        // Two restored profiles, as the list under the form shows them.
        for (int i = 0; i < 2; ++i) {
            const fs::path restored = inbox->BackupRoot() / ("restore-" + std::string(31, static_cast<char>('a' + i)) + "0");
            fs::create_directories(restored);
            std::FILE* marker = std::fopen((restored / "restored").c_str(), "w");
            if (marker) std::fclose(marker);
        }
        if (mode != "nostore") inbox->StartFeature().AdoptStore(SampleProfile(samples));
        InboxBackup& page = inbox->Backup();
        if (mode == "nostore") {
            inbox->Backup().OpenRestore();
        } else {
            inbox->Go(pages::kBackup);
        }
        if (mode == "key") {
            page.ResetArchiveForm();
            inbox->Go(pages::kBackup);
            if (auto* create = inbox->findChild<QAbstractButton*>("CreateBackup")) create->click();
        }
        if (mode == "scheduled") {
            // A daily plan made yesterday morning: this evening's slot is due and the window writes it.
            const fs::path folder = samples / "Backups";
            fs::create_directories(folder);
            const auto now = std::chrono::floor<std::chrono::days>(BackupSchedule::LocalNow()) + std::chrono::hours{20} +
                             std::chrono::minutes{30};
            BackupSchedule::Enable(inbox->ProfileDirectory(), folder, 20, std::nullopt, 7, PortableBackup::NewKey(),
                                   now - std::chrono::days{1});
            page.localNow = [now] { return now; };
            page.CheckSchedule();
        }
        if (mode == "form" || mode == "weekly") {
            page.OpenScheduleForm();
            if (mode == "weekly")
                if (auto* frequency = inbox->findChild<QComboBox*>("ScheduleFrequency")) frequency->setCurrentIndex(1);
        }
        if (mode == "restore")
            if (auto* segment = inbox->findChild<QAbstractButton*>("Segment1")) segment->click();
        if (mode == "busy") {
            // The export's answer is held back (answers reach the window through the application
            // object), so the page is looked at while it runs.
            QCoreApplication::instance()->installEventFilter(new HoldAnswers(QCoreApplication::instance()));
            chosen.save = samples / "Tarnwick-20270101-120000.twkak";
            page.ArchiveAction(false, PortableBackup::NewKey());
        }
        if (mode == "preview") {
            const std::shared_ptr<AccountCache>& store = inbox->Store();
            store->Open().Execute(
                "INSERT INTO contacts VALUES('nina','{\"Fields\":{\"FN\":\"Nina Roux\",\"EMAIL\":\"nina@example.com\"}}',0),"
                "('omar','{\"Fields\":{\"FN\":\"Omar Diallo\",\"EMAIL\":\"omar@example.com\"}}',0),"
                "('zoe','{\"Fields\":{\"FN\":\"Zoé Keller\",\"EMAIL\":\"zoe@example.com\"}}',0)");
            const std::string key = PortableBackup::NewKey();
            const fs::path backup = samples / "merge.twkak";
            PortableBackup::ExportFile(*store, backup, key);
            // Zoé was deleted here after the backup: the merge keeps her deleted and says so.
            const auto removal = AccountCache::RemovalKey("contact", "zoe");
            SqliteConnection c = store->Open();
            c.Execute("DELETE FROM contacts");
            SqliteStatement exclude = c.Prepare("INSERT INTO restore_exclusions_v1 VALUES($key)");
            exclude.BindBlob("$key", std::span<const std::uint8_t>(removal.data(), removal.size()));
            exclude.Run();
            chosen.open = backup;
            page.ArchiveAction(true, key);
        }
        SaveLater(window, out, code, mode == "preview" || mode == "scheduled" ? 2500 : 900);
    });
    poll.start(50);
    QApplication::exec();
    delete inbox;
    return code;
}
