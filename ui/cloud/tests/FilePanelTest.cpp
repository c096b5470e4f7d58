// The cloud files card and its actions in the real window, offscreen, against the fake sync service as
// the hosted service, with the test's own pickers: the storage summary and the listing's pages, every
// action ending in at most one notice, the refusal to replace a file, and the failures of the service
// as their sentences.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QProgressBar>
#include <QTest>
#include <regex>

#include "archive/tests/TestStorage.h"
#include "base/Encoding.h"
#include "base/Files.h"
#include "base/Random.h"
#include "cloud/CloudDevice.h"
#include "cloud/CloudLive.h"
#include "cloud/CloudObjects.h"
#include "cloud/DeviceStore.h"
#include "cloud/FilePanel.h"
#include "cloud/InboxCloud.h"
#include "cloud/tests/HostedFake.h"
#include "shell/Inbox.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

// The tests drive a real window whose sync client talks to the in-process fake service.
// FilesWindow registers a device, stores its state in the profile, starts the window and swaps in
// the test's pickers. A test then sets what the picker will answer, starts an action through
// FileAction or Run, waits for TransferCancel to clear, and reads the notices, the listing and the
// disk. The fake is one shared instance, so each test that uses it resets it before building its
// window. Failures and delays are scripted on the fake by method and path.
TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using cloud_test::HostedFake;

// Without an identity the client serves to register a new device; with one it acts as that device.
// The port is passed even though the server chosen is the hosted one.
CloudDevice Client(std::optional<DeviceIdentity> identity) {
    return CloudDevice(CloudServer::Hosted, std::move(identity), CloudDevice::kDefaultLocalPort);
}

// Id and Operation are fresh random values, so rows never collide in the map and their order there
// is arbitrary. Only Sequence, echoed in the name ("f7" for 7), gives a test an order to check.
CloudObject Object(std::int64_t sequence) {
    CloudObject o;
    o.Id = *Guid::Parse(NewGuidHex());
    o.Operation = *Guid::Parse(NewGuidHex());
    o.Sequence = sequence;
    o.Name = "f" + std::to_string(sequence);
    return o;
}

struct FilesWindow : testing::LiveWindow {
    // A member initialiser runs before the constructor body, so the device is registered with the
    // fake before any window exists. The fake must therefore be reset before a FilesWindow is
    // declared.
    DeviceIdentity self = Client(std::nullopt).Register("Famille", "Mac");
    Inbox* inbox = nullptr;
    // Not owned: it points into the storage object handed to InboxFiles in the constructor, and is
    // valid as long as that object stays in place.
    testing::TestStorage* pickers = nullptr;
    TempDirectory disk{"Tarnwick-files-"};

    // The order matters: the profile folder must exist before the state is saved in it, and both
    // the state and the account are written before Make so the window finds them. The quota set
    // here is 25 % used, and a refresh under it raises no notice.
    explicit FilesWindow(bool storage = true) {
        fs::create_directories(Profile());
        DeviceState state = cloud_test::CompleteMode(self);
        // No automatic sync: only the test's actions talk to the service.
        state.Automatic = false;
        DeviceStore::Save(Profile() / DeviceStore::kHostedFile, state);
        if (storage)
            HostedFake::Get().fake.SetStorage(
                self.Space, {{"quota", {{"limit", 2'000'000'000}, {"used", 500'000'000}, {"retentionDays", 30}}},
                             {"objects", true}});
        // With an account the window opens on its pages rather than on the set-up.
        Seed({{testing::Account("alice"), "secret"}});
        inbox = &Make();
        // Polling becomes a no-op before Start, so the feed can't begin a refresh in the middle of
        // an action. Tests that need the feed call its hooks themselves.
        inbox->CloudFeature().Window().poll = [] {};
        EXPECT_TRUE(Start(false));
        // The raw pointer is taken before the move, because ownership then passes to InboxFiles
        // and the local unique_ptr is empty.
        auto own = std::make_unique<testing::TestStorage>();
        pickers = own.get();
        Files().storage = std::move(own);
        // Notices raised while starting are dropped, so a test sees only those of its own actions.
        ClearNotices();
    }
    InboxFiles& Files() const { return inbox->Files(); }
    // The notices, without the progress card of the account's own mail check.
    std::vector<std::string> Said() const {
        std::vector<std::string> said;
        // With a start position of 0, rfind can match only at the first character, which makes
        // this a prefix test that doesn't search the whole caption.
        for (std::string& caption : Captions())
            if (caption.rfind("Actualisation des messages", 0) != 0) said.push_back(std::move(caption));
        return said;
    }
    // Runs one action to its end.
    bool Run(std::optional<CloudObject> object, bool upload, bool remove, std::int32_t part, bool archive) {
        // The arguments choose the action: nothing set refreshes the listing, an object alone
        // downloads it, an object with remove trashes or deletes it, upload sends the picked file,
        // a part number exports one category of the vault, and archive exports a zip.
        Files().FileAction(std::move(object), upload, remove, part, archive);
        // TransferCancel is set while a transfer runs and cleared at its end, whatever the
        // outcome. True therefore means only that the action finished within 30 seconds: a failed
        // download also returns true, and the outcome is read from Said.
        return WaitUntil([&] { return !Files().TransferCancel; }, 30'000);
    }
    bool Refresh() { return Run(std::nullopt, false, false, 0, false); }
    // The parent folder isn't created here, so a name such as "Projets/rapport.txt" needs its
    // folder made first.
    fs::path Local(const std::string& name, const std::string& content) const {
        const fs::path path = disk.path() / name;
        WriteAllText(path, content);
        return path;
    }
    void Pick(const fs::path& path) { pickers->files = {std::make_shared<LocalStorageItem>(path)}; }
    // The choice stays set until replaced, so two downloads in a row can go to the same target
    // without a second call.
    void SaveTo(const fs::path& path) { pickers->saveTo = std::make_shared<LocalStorageItem>(path); }
    std::vector<std::string> Partials() const {
        std::vector<std::string> left;
        // The iteration doesn't descend into subfolders; it finds leftovers next to targets placed
        // directly in the test folder.
        for (const auto& entry : fs::directory_iterator(disk.path()))
            if (entry.path().extension() == ".partial") left.push_back(entry.path().filename().string());
        return left;
    }
    CloudObject Only() const {
        const std::vector<CloudObject> rows = Files().Rows();
        // EXPECT is used because ASSERT can't return from a function with a result. The test goes
        // on after a failure, so the empty case must be handled below rather than calling front on
        // an empty vector.
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? CloudObject{} : rows.front();
    }
};

// Each line carries its own offset ("Tarnwick 0", then "Tarnwick 11", then "Tarnwick 23"), so
// parts joined in the wrong order or repeated would not compare equal. The last line is cut to
// reach the exact size.
std::string Content(std::size_t size) {
    std::string text;
    while (text.size() < size) text += "Tarnwick " + std::to_string(text.size()) + "\n";
    text.resize(size);
    return text;
}

// The percentage counts used and reserved bytes together: (900 + 300) * 100 / 1000 is 120, so it
// may pass 100. A zero or negative limit gives the same result as a limit of 1, which avoids a
// division by zero: 1500 * 100 is 150000. Fractions are dropped, so a quota one byte short of full
// still shows 99.
TEST(CloudFilesPanel, CapacityPercentAlertsPagesAndNames) {
    for (const auto& [quota, percent] : std::vector<std::pair<StorageQuota, std::int64_t>>{
             {{0, 1000, 500, 0, 0}, 150000},
             {{-5, 1500, 0, 0, 0}, 150000},
             {{1000, 900, 300, 0, 0}, 120},
             {{3, 1, 0, 0, 0}, 33},
             {{2'000'000'000'000, 1'999'999'999'999, 0, 0, 0}, 99}})
        EXPECT_EQ(InboxFiles::CapacityPercent(quota), percent) << quota.Limit << " " << quota.Used;

    HostedFake::Get().fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();
    files.ResetFiles();
    // A notice comes when the alert level rises, not at each reading: level 2 at 900 speaks, the
    // same level at 910 is silent, the drop to 1 at 920 is silent, and level 3 at 950 speaks. That
    // makes two notices for four updates.
    for (const auto& [used, alert] : std::vector<std::pair<std::int64_t, int>>{{900, 2}, {910, 2}, {920, 1}, {950, 3}})
        files.UpdateStorage(CloudStorage{StorageQuota{1000, used, 0, 30, alert}, true});
    EXPECT_EQ(window.Said(), (std::vector<std::string>{"Espace Cloud utilisé ou réservé à 90 %",
                                                           "Espace Cloud utilisé ou réservé à 95 %"}));
    // An update without a value keeps the last known storage state, so the alert level is still 3
    // afterwards.
    files.UpdateStorage(std::nullopt);
    EXPECT_EQ(window.inbox->CloudFeature().StorageState->Quota.Alert, 3);

    // 25 rows asked at page 5: the last page, rows 21 to 25, with "Précédent" and without "Suivant".
    files.FilesOpen = true;
    for (int i = 1; i <= 25; ++i) {
        const CloudObject o = Object(i);
        files.CloudFiles[o.Id] = o;
    }
    // FilePage counts from 0 and a page holds ten rows, so 25 rows fill pages 0 to 2. Building the
    // panel also writes the corrected page back to FilePage.
    files.FilePage = 5;
    // The panel has no parent here, so the test owns it and must delete it.
    std::unique_ptr<QWidget> card(files.FilePanel());
    EXPECT_EQ(files.FilePage, 2);
    EXPECT_EQ(card->findChildren<QWidget*>("FileRow").size(), 5);
    EXPECT_TRUE(card->findChild<QAbstractButton*>("FilesPrevious"));
    EXPECT_FALSE(card->findChild<QAbstractButton*>("FilesNext"));
    // The map is keyed by random Id, so this order can only come from Sequence, highest first.
    EXPECT_EQ(files.Rows().front().Sequence, 25);
    // Ten rows: one page.
    files.CloudFiles.clear();
    for (int i = 1; i <= 10; ++i) {
        const CloudObject o = Object(i);
        files.CloudFiles[o.Id] = o;
    }
    files.FilePage = 0;
    card.reset(files.FilePanel());
    EXPECT_EQ(card->findChildren<QWidget*>("FileRow").size(), 10);
    EXPECT_FALSE(card->findChild<QAbstractButton*>("FilesPrevious"));
    EXPECT_FALSE(card->findChild<QAbstractButton*>("FilesNext"));

    EXPECT_EQ(InboxFiles::SuggestedName("Rapports/2026/bilan.pdf"), "bilan.pdf");
    // Backslashes count as separators too, on whatever platform the test runs, so a name made on
    // Windows doesn't bring its folders along.
    EXPECT_EQ(InboxFiles::SuggestedName("C:\\docs\\note.txt"), "note.txt");
    const Guid operation = *Guid::Parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    // The scratch name depends on the operation alone, in lower case without dashes. A later
    // download of the same version therefore finds the same file, which is what makes resuming
    // possible.
    EXPECT_EQ(InboxFiles::ScratchName(operation), "cloud-0a1b2c3d4e5f60718293a4b5c6d7e8f9.part");
}

TEST(CloudFilesPanel, UploadListDownloadTrashAndDeleteEachEndWithTheirNotice) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();

    ASSERT_TRUE(window.Refresh());
    EXPECT_TRUE(files.FilesOpen);
    EXPECT_TRUE(window.Said().empty());

    const std::string content = Content(2'500'000);
    fs::create_directories(window.disk.path() / "Projets");
    window.Pick(window.Local("Projets/rapport.txt", content));
    // Called directly rather than through Run, which would wait for the end and leave no running
    // upload for the second call to meet.
    files.FileAction(std::nullopt, true, false, 0, false);
    // A second button while the upload runs does nothing.
    files.FileAction(std::nullopt, false, false, 0, true);
    EXPECT_EQ(window.pickers->saves, 0);
    ASSERT_TRUE(WaitUntil([&] { return !files.TransferCancel; }, 30'000));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Fichier enregistré dans le Cloud."});
    const CloudObject stored = window.Only();
    // Only the last path component becomes the cloud name; the "Projets" folder is not sent along
    // with it.
    EXPECT_EQ(stored.Name, "rapport.txt");
    EXPECT_EQ(stored.Length, static_cast<std::int64_t>(content.size()));

    // The download lands at the chosen path; the scratch file goes once it is complete.
    window.ClearNotices();
    const fs::path target = window.disk.path() / "copie.txt";
    window.SaveTo(target);
    ASSERT_TRUE(window.Run(stored, false, false, 0, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Téléchargement terminé."});
    EXPECT_EQ(window.pickers->saveTitle.toStdString(), "Télécharger");
    EXPECT_EQ(window.pickers->suggested.toStdString(), "rapport.txt");
    EXPECT_EQ(ReadAllText(target), content);
    EXPECT_FALSE(fs::exists(window.Profile() / InboxFiles::ScratchName(stored.Operation)));
    EXPECT_TRUE(window.Partials().empty());

    // Saving onto an existing file is refused and the file stays as it was.
    window.ClearNotices();
    const fs::path existing = window.Local("garde.txt", "mine");
    window.SaveTo(existing);
    ASSERT_TRUE(window.Run(stored, false, false, 0, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Aucun fichier ne sera remplacé."});
    EXPECT_EQ(ReadAllText(existing), "mine");
    EXPECT_TRUE(window.Partials().empty());

    // The trash (confirmed on its row) and the deletion of the version show nothing.
    window.ClearNotices();
    // The removal doesn't depend on this mark, as the conflict case below trashes without it. It
    // is set here to check that the action clears it.
    files.PendingRemoval = stored.Operation;
    ASSERT_TRUE(window.Run(stored, false, true, 0, false));
    EXPECT_FALSE(files.PendingRemoval);
    EXPECT_TRUE(files.Rows().empty());
    // Trashing keeps the entry in CloudFiles with Deleted set, while Rows leaves it out. Code that
    // reads the map directly must check the flag itself.
    EXPECT_TRUE(files.CloudFiles.begin()->second.Deleted);
    files.TrashView = true;
    ASSERT_TRUE(window.Refresh());
    ASSERT_FALSE(files.CloudHistory.empty());
    // Counted before the deletion, because the action changes CloudHistory.
    const std::size_t versions = files.CloudHistory.size();
    const auto version = std::find_if(files.CloudHistory.begin(), files.CloudHistory.end(),
                                      [](const CloudObject& o) { return !o.Deleted; });
    ASSERT_NE(version, files.CloudHistory.end());
    // The version is copied into the argument before the action starts, so the iterator isn't used
    // once CloudHistory changes.
    ASSERT_TRUE(window.Run(*version, false, true, 0, false));
    EXPECT_EQ(files.CloudHistory.size(), versions - 1);
    EXPECT_TRUE(window.Said().empty());
}

TEST(CloudFilesPanel, ExportsWriteTheirFilesOrSayThereIsNothing) {
    HostedFake::Get().fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();
    // An empty vault has no contacts: the notice, and no picker.
    ASSERT_TRUE(window.Run(std::nullopt, false, false, 16, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Aucun élément à exporter dans cette catégorie du coffre."});
    EXPECT_EQ(window.pickers->saves, 0);

    window.ClearNotices();
    window.Pick(window.Local("note.txt", "bonjour"));
    ASSERT_TRUE(window.Run(std::nullopt, true, false, 0, false));
    window.ClearNotices();
    const fs::path zip = window.disk.path() / "coffre.zip";
    window.SaveTo(zip);
    ASSERT_TRUE(window.Run(std::nullopt, false, false, 0, true));
    ASSERT_EQ(window.Said().size(), 1u);
    // Only the start of the sentence is compared, since the rest varies with the export.
    EXPECT_EQ(window.Said().front().rfind("Export terminé · ", 0), 0u) << window.Said().front();
    EXPECT_EQ(window.pickers->suggested.toStdString(), "Tarnwick.zip");
    ASSERT_TRUE(fs::exists(zip));
    // Zip files begin with the letters "PK", so this tells a real archive from an empty or plain
    // file.
    EXPECT_EQ(ReadAllText(zip).substr(0, 2), "PK");
    EXPECT_TRUE(window.Partials().empty());
    (void)files;
}

TEST(CloudFilesPanel, ServiceFailuresEndInTheirOneSentence) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();
    window.Pick(window.Local("a.txt", Content(1'500'000)));
    ASSERT_TRUE(window.Run(std::nullopt, true, false, 0, false));
    const CloudObject stored = window.Only();
    // A copy, not a reference: each failure is compared with the listing as it stood after the one
    // successful upload.
    const auto before = files.CloudFiles;

    // Each case scripts one answer, runs one action and expects exactly one notice and an
    // unchanged listing. An ASSERT failing in here leaves only this lambda, so the cases after it
    // still run.
    const auto failing = [&](nlohmann::json script, std::function<bool()> run, const std::string& sentence) {
        window.ClearNotices();
        hosted.fake.Script(std::move(script));
        ASSERT_TRUE(run());
        EXPECT_EQ(window.Said(), std::vector<std::string>{sentence}) << sentence;
        EXPECT_EQ(files.CloudFiles, before);
    };
    const std::string conflict = "Conflit sur le serveur. Actualisez avant de réessayer.";
    for (const int status : {409, 412})
        failing({{"method", "POST"}, {"path", "/v2/objects/trash"}, {"status", status}},
                [&] { return window.Run(stored, false, true, 0, false); }, conflict);
    window.Pick(window.Local("b.txt", "autre"));
    failing({{"method", "POST"}, {"path", "/v2/objects/start"}, {"status", 507}},
            [&] { return window.Run(std::nullopt, true, false, 0, false); },
            "Espace Cloud insuffisant. Vos données locales sont conservées.");
    failing({{"method", "GET"}, {"path", "/v2/storage"}, {"status", 404}}, [&] { return window.Refresh(); },
            "Ce serveur n’a pas encore reçu la mise à jour Cloud. Vous pouvez utiliser le mode local.");

    // A part that does not authenticate, and a part that is a valid one of another length: the target
    // is left untouched (it never existed) and no temporary file stays.
    const fs::path target = window.disk.path() / "copie.txt";
    window.SaveTo(target);
    // The file spans two parts, numbered from 0, so "/1" is the last one. The random bytes have
    // the exact length of that encrypted part, 1,500,000 less one full part plus the cipher's
    // overhead, so the length gives nothing away and the refusal has to come from authentication.
    failing({{"method", "GET"}, {"pattern", "^/v2/objects/[^/]+/1$"}, {"bodyBase64", Base64Encode(RandomBytes(1'500'000 - CloudDevice::kObjectPartSize + AesGcmCipher::kOverhead))}},
            [&] { return window.Run(stored, false, false, 0, false); }, "Fichier non vérifié. Téléchargement interrompu.");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(window.Partials().empty());
}

TEST(CloudFilesPanel, AnInterruptedDownloadResumesFromItsScratchFile) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    FilesWindow window;
    const std::string content = Content(2'600'000);
    window.Pick(window.Local("gros.bin", content));
    ASSERT_TRUE(window.Run(std::nullopt, true, false, 0, false));
    const CloudObject stored = window.Only();
    const std::string parts = "^/v2/objects/[^/]+/";
    // Lists the parts requested since the fake was last reset. Only GET paths ending in a number
    // match, so uploads and the storage and listing calls aren't counted.
    const auto fetched = [&] {
        std::vector<std::string> paths;
        for (const nlohmann::json& request : hosted.fake.Requests())
            if (request["method"] == "GET" && std::regex_search(request["path"].get<std::string>(), std::regex(parts + "[0-9]+$")))
                paths.push_back(request["path"]);
        return paths;
    };

    // The last part fails: the first two stay in the scratch file, the target never appears.
    window.ClearNotices();
    const fs::path target = window.disk.path() / "gros.bin.copie";
    window.SaveTo(target);
    hosted.fake.Script({{"method", "GET"}, {"pattern", parts + "2$"}, {"status", 500}});
    ASSERT_TRUE(window.Run(stored, false, false, 0, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer."});
    EXPECT_FALSE(fs::exists(target));
    const fs::path scratch = window.Profile() / InboxFiles::ScratchName(stored.Operation);
    EXPECT_TRUE(fs::exists(scratch));
    // Parts 0 and 1 plus the failed part 2: the failing request is counted as well, so a silent
    // retry would make this 4.
    EXPECT_EQ(fetched().size(), 3u);

    // The next download of the version asks only for the missing part.
    hosted.fake.Reset();
    window.ClearNotices();
    ASSERT_TRUE(window.Run(stored, false, false, 0, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Téléchargement terminé."});
    ASSERT_EQ(fetched().size(), 1u);
    EXPECT_TRUE(fetched().front().ends_with("/2"));
    EXPECT_EQ(ReadAllText(target), content);
    EXPECT_FALSE(fs::exists(scratch));

    // A version listed with another digest opens part by part but is not the content it claims.
    window.ClearNotices();
    // The copy keeps the real operation and parts, so each part decrypts and only the digest of
    // the whole can reveal the mismatch. The scratch file went with the successful download, so
    // this one starts from nothing.
    CloudObject wrong = stored;
    wrong.Digest = std::string(64, 'A');
    window.SaveTo(window.disk.path() / "faux.bin");
    ASSERT_TRUE(window.Run(wrong, false, false, 0, false));
    EXPECT_EQ(window.Said(), std::vector<std::string>{"Transfert interrompu. Sélectionnez à nouveau le fichier pour réessayer."});
    EXPECT_FALSE(fs::exists(window.disk.path() / "faux.bin"));
    EXPECT_TRUE(window.Partials().empty());
}

TEST(CloudFilesPanel, AnObjectTheFeedAnnouncesRefreshesTheOpenListing) {
    HostedFake::Get().fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();
    // Polling is off in this window, so the test calls the hooks in place of the feed.
    CloudLive::Hooks& hooks = window.inbox->CloudFeature().Live().hooks;
    ASSERT_TRUE(window.Refresh());
    // An empty listing starts at cursor 0; once the new object is fetched the cursor moves past
    // it.
    EXPECT_EQ(hooks.FilesCursor(), 0);
    // Another device stores a file; the announcement reaches the open listing, which fetches it alone.
    MemoryStream source(Bytes{'a', 'b', 'c'});
    // The upload goes straight to the service, so the window knows nothing of it until the hook
    // runs.
    Client(window.self).UploadObject("autre.txt", source, std::nullopt, 0);
    hooks.RefreshFiles();
    // The hook starts the transfer before it returns. That is why checking at once is also enough
    // to show, at the end, that a closed listing starts none.
    ASSERT_TRUE(files.TransferCancel);
    ASSERT_TRUE(WaitUntil([&] { return !files.TransferCancel; }, 30'000));
    EXPECT_EQ(window.Only().Name, "autre.txt");
    EXPECT_GT(hooks.FilesCursor(), 0);
    EXPECT_TRUE(window.Said().empty());
    // A closed listing is left alone.
    files.FilesOpen = false;
    hooks.RefreshFiles();
    EXPECT_FALSE(files.TransferCancel);
}

TEST(CloudFilesPanel, ATargetMadeByAnotherProgramMeanwhileIsNotReplaced) {
    HostedFake::Get().fake.Reset();
    FilesWindow window;
    const fs::path target = window.disk.path() / "export.vcf";
    window.SaveTo(target);
    std::optional<bool> saved;
    std::exception_ptr failure;
    // The target doesn't exist when it is picked, so a check at that moment passes. The writer
    // then creates it before reporting success, which leaves the final step to notice the other
    // file and fail.
    window.Files().SaveCloudExport(
        QStringLiteral("Tarnwick-Contacts.vcf"),
        [&](std::shared_ptr<DataStream> stream, std::function<void(std::exception_ptr)> done) {
            const std::string text = "BEGIN:VCARD";
            stream->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            WriteAllText(target, "theirs");
            done(nullptr);
        },
        {}, [&](bool ok, std::exception_ptr error) {
            saved = ok;
            failure = error;
        });
    // Checked without waiting: with this writer, which calls done directly, the result callback
    // has run by the time SaveCloudExport returns.
    ASSERT_TRUE(saved);
    EXPECT_FALSE(*saved);
    EXPECT_TRUE(failure);
    EXPECT_EQ(ReadAllText(target), "theirs");
    EXPECT_TRUE(window.Partials().empty());
    EXPECT_EQ(window.pickers->suggested.toStdString(), "Tarnwick-Contacts.vcf");
}

TEST(CloudFilesPanel, CancelDuringAnUploadShowsNothingAndTheBarGoes) {
    const HostedFake& hosted = HostedFake::Get();
    hosted.fake.Reset();
    FilesWindow window;
    InboxFiles& files = window.Files();
    // The Cloud page must be showing for the card, with its bar and cancel button, to be found in
    // the window.
    window.inbox->Go(InboxCloud::kCloudPage);
    // The delay holds the upload at its first request, leaving time to find the button and click
    // it.
    hosted.fake.Script({{"method", "POST"}, {"path", "/v2/objects/start"}, {"delay", 2}});
    window.Pick(window.Local("lent.txt", Content(300'000)));
    files.FileAction(std::nullopt, true, false, 0, false);
    ASSERT_TRUE(files.TransferCancel);
    QAbstractButton* cancel = nullptr;
    // The button is looked up again on each try, since it appears only once the card is drawn with
    // the running transfer.
    ASSERT_TRUE(WaitUntil([&] { return (cancel = window.inbox->findChild<QAbstractButton*>("FilesCancel")) != nullptr; }));
    EXPECT_TRUE(window.inbox->findChild<QProgressBar*>("FilesTransfer"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !files.TransferCancel; }, 30'000));
    EXPECT_TRUE(window.Said().empty());
    // Waited for rather than checked at once, as the card may be redrawn only after TransferCancel
    // is cleared.
    EXPECT_TRUE(WaitUntil([&] { return !window.inbox->findChild<QProgressBar*>("FilesTransfer"); }));
    EXPECT_TRUE(files.CloudFiles.empty());
}

}  // namespace
}  // namespace tarnwick
