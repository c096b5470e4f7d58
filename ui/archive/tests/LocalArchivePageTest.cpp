// The local archive page on the real window, offscreen, over a real encrypted profile: the list and its
// pager, the search with its typing pause (on a clock the test steps), the reading view, the imports
// with their report, the cancel and the busy form across a page change, and the export read back by an
// import. The file dialogs are the test's own storage provider.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "archive/tests/ArchivePageFixture.h"
#include "shell/InboxNotices.h"
#include "shell/PageNumbers.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using namespace testing_archive;
using LocalArchivePage = ArchivePageFixture;

TEST(LocalArchiveReport, CountsInTheWindowLanguageAndSkippedOnlyWhenThereAreSome) {
    EXPECT_EQ(InboxLocalArchive::Report(0, {1, 2, 3, 4, 0}, {10, 0, 0, 1, 0}),
              "Ajoutés 11 · Déjà présents 2 · Invalides 3 · Plus de 64 Mio 5");
    EXPECT_EQ(InboxLocalArchive::Report(1, {1, 0, 0, 0, 2}, {}),
              "Added 1 · Already present 0 · Invalid 0 · Over 64 MiB 0 · Deleted, skipped 2");
    EXPECT_EQ(InboxLocalArchive::SuggestedName({"0123456789ABCDEF", 0, "", "", ""}, true), "Tarnwick-0123456789AB.msg");
}

TEST_F(LocalArchivePage, ListPagerReadingViewAndBack) {
    inbox->Go(kLocalArchives);
    ASSERT_TRUE(Shown("LocalArchivePage"));
    for (const char* button : {"ArchiveImportFiles", "ArchiveImportMbox", "ArchiveImportFolder", "ArchiveFindThunderbird"})
        EXPECT_TRUE(Shown(button)) << button;
    EXPECT_TRUE(Shown("ArchiveEmpty"));
    EXPECT_FALSE(Shown("ArchiveNext", 100));
    EXPECT_FALSE(Shown<QLabel>("ArchiveReport", 100)) << "no report before an import";

    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(Mime("Sujet " + std::to_string(10 + i), "Tue, 05 Mar 2024 10:" + std::to_string(10 + i) + ":00 +0000"));
    Seed(twenty);
    inbox->Draw();
    ASSERT_EQ(ListedAfterDraw(20).size(), 20u);
    EXPECT_FALSE(Shown("ArchiveNext", 100)) << "exactly one page";

    // A 21st message, without subject or date: the pager, and the last row of the second page.
    Seed({Mime("", "", "sans date\n")});
    // Texts of a message are shown as they are, never as markup.
    Seed({Mime("<b>gras</b> <img src=\"x.png\">", "Tue, 05 Mar 2020 10:00:00 +0000")});
    inbox->Draw();
    ASSERT_EQ(ListedAfterDraw(20).front(), "Sujet 29 · Alice <alice@example.test>");
    for (QAbstractButton* row : Rows())
        for (QLabel* label : row->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_FALSE(Shown<QAbstractButton>("ArchivePrevious")->isEnabled());
    EXPECT_TRUE(Shown<QAbstractButton>("ArchiveNext")->isEnabled());
    Click("ArchiveNext");
    ASSERT_TRUE(WaitUntil([&] { return Archive().ArchiveOffset() == 20; }));
    ASSERT_EQ(ListedAfterDraw(2), (std::vector<QString>{"<b>gras</b> <img src=\"x.png\"> · Alice <alice@example.test>",
                                                        "Sans objet · Alice <alice@example.test>"}));
    EXPECT_TRUE(Shown<QAbstractButton>("ArchivePrevious")->isEnabled());
    EXPECT_FALSE(Shown<QAbstractButton>("ArchiveNext")->isEnabled());
    // The dateless row shows the sender alone.
    QStringList texts;
    for (QLabel* label : Rows().back()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"Sans objet", "Alice <alice@example.test>"}));

    // Reading it, then back to the same page of the list.
    QTest::mouseClick(Rows().back(), Qt::LeftButton);
    ASSERT_TRUE(Shown("ArchiveBack"));
    EXPECT_EQ(Shown<QLabel>("ArchiveSubject")->text(), "Sans objet");
    ASSERT_TRUE(Shown<QLabel>("ArchiveBody"));
    EXPECT_EQ(Shown<QLabel>("ArchiveBody")->text(), "sans date\n");
    EXPECT_EQ(Shown<QAbstractButton>("ArchiveExport")->accessibleName(), "Exporter le message .eml");
    Click("ArchiveBack");
    ASSERT_EQ(ListedAfterDraw(2).size(), 2u);
    EXPECT_EQ(Archive().ArchiveOffset(), 20);
    EXPECT_FALSE(Archive().ArchiveSelection());

    // Leaving the page forgets its view state.
    inbox->Go(kAbout);
    EXPECT_EQ(Archive().ArchiveOffset(), 0);
}

TEST_F(LocalArchivePage, SearchWaitsForTypingToPauseAndShowsOnlyTheLastText) {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
    Archive().delay = [&](std::chrono::milliseconds pause, std::function<void()> then) {
        pending.emplace_back(pause, std::move(then));
    };
    std::vector<std::string> messages;
    for (int i = 0; i < 25; ++i) messages.push_back(Mime("Commun " + std::to_string(i)));
    messages.push_back(Mime("Facture rare"));
    Seed(messages);
    inbox->Go(kLocalArchives);
    ASSERT_EQ(ListedAfterDraw(20).size(), 20u);

    // Spaces only: the term is trimmed to nothing, so every row is listed.
    QLineEdit* query = Shown<QLineEdit>("ArchiveQuery");
    query->setText("   ");
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.back().first, std::chrono::milliseconds(180));
    pending.back().second();
    pending.clear();
    ASSERT_EQ(ListedAfterDraw(20).size(), 20u);
    EXPECT_TRUE(Shown<QAbstractButton>("ArchiveNext")->isEnabled());

    // Three keys before the pause ends: the first two searches never start.
    for (const char* text : {"F", "Fa", "FACTURE"}) query->setText(text);
    ASSERT_EQ(pending.size(), 3u);
    for (auto& [pause, then] : pending) then();
    EXPECT_EQ(ListedAfterDraw(1), std::vector<QString>{"Facture rare · Alice <alice@example.test>"});
    QTest::qWait(100);
    EXPECT_EQ(Rows().size(), 1u);

    // The search text and the page stay while a message is read.
    QTest::mouseClick(Rows().front(), Qt::LeftButton);
    ASSERT_TRUE(Shown("ArchiveBack"));
    Click("ArchiveBack");
    ASSERT_EQ(ListedAfterDraw(1).size(), 1u);
    EXPECT_EQ(Shown<QLineEdit>("ArchiveQuery")->text(), "FACTURE");
}

TEST_F(LocalArchivePage, ImportReportEveryTwentyFiveCancelAndTheBusyFormAcrossAPageChange) {
    inbox->Go(kLocalArchives);
    ASSERT_TRUE(Shown("ArchiveImportMbox"));
    // The first part holds 30 whole messages and the start of the 31st; then the stream waits.
    const std::string all = Mbox(40, "m");
    const std::string first = Mbox(30, "m") + "From alice@example.test Tue Mar  5 10:00:00 2024\n";
    auto held = std::make_unique<HeldStream>(first, all.substr(first.size()));
    const std::shared_ptr<HeldStream::Gate> gate = held->gate;
    auto item = std::make_shared<TestItem>("Inbox", std::nullopt);
    item->reader = [&held]() -> std::unique_ptr<DataStream> { return std::move(held); };
    storage->files = {item};
    Click("ArchiveImportMbox");
    ASSERT_TRUE(WaitUntil([&] { return gate->Waiting(); }));
    EXPECT_EQ(storage->openTitle, "Importer une MBOX");
    EXPECT_FALSE(storage->multiple);
    EXPECT_FALSE(storage->filter);
    // 30 messages stored, but the report shows the 25th: it is refreshed every 25 messages only.
    EXPECT_TRUE(WaitUntil([&] { return ReportShown() == "Ajoutés 25 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0"; }))
        << ReportShown().toStdString();
    EXPECT_TRUE(Shown<QProgressBar>("ArchiveBusy"));
    EXPECT_FALSE(Shown("ArchiveImportMbox", 100));

    // Leaving and coming back during the import: the busy form again.
    inbox->Go(kAbout);
    inbox->Go(kLocalArchives);
    EXPECT_TRUE(Shown<QProgressBar>("ArchiveBusy"));
    EXPECT_EQ(ReportShown(), "Ajoutés 25 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");

    Click("ArchiveCancel");
    gate->Open();
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning(); }));
    EXPECT_EQ(ReportShown(), "Importation annulée. Ajoutés 30 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
    EXPECT_TRUE(Shown("ArchiveImportMbox"));
    EXPECT_EQ(inbox->Store()->LocalMail("", 0, 101, {}).size(), 30u);

    // An mbox that is none stops with the counters so far.
    storage->files = {File("notes.txt", "Bonjour\n" + Mbox(2, "x"))};
    Click("ArchiveImportMbox");
    ASSERT_TRUE(WaitUntil([&] { return ReportShown().startsWith("Importation interrompue."); }));
    EXPECT_EQ(ReportShown(), "Importation interrompue. Ajoutés 0 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
}

TEST_F(LocalArchivePage, SeveralFilesShowWhichOneOpensAndAnExportReadsBackAsADuplicate) {
    inbox->Go(kLocalArchives);
    ASSERT_TRUE(Shown("ArchiveImportFiles"));
    std::vector<std::shared_ptr<StorageItem>> files;
    QString whileThird;
    for (int i = 0; i < 5; ++i) {
        auto file = File("m" + std::to_string(i) + (i == 4 ? ".msg" : ".eml"), Mime("Fichier " + std::to_string(i)));
        if (i == 2) file->opened = [&] { whileThird = ReportShown(); };
        files.push_back(file);
    }
    storage->files = files;
    Click("ArchiveImportFiles");
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning(); }));
    EXPECT_EQ(storage->openTitle, "Importer des EML ou MSG");
    EXPECT_TRUE(storage->multiple);
    ASSERT_TRUE(storage->filter);
    EXPECT_EQ(storage->filter->Patterns, (QStringList{"*.eml", "*.msg"}));
    EXPECT_EQ(whileThird, "3 / 5 · Ajoutés 2 · Déjà présents 0 · Invalides 0 · Plus de 64 Mio 0");
    // The MIME text named ".msg" is invalid.
    EXPECT_EQ(ReportShown(), "Ajoutés 4 · Déjà présents 0 · Invalides 1 · Plus de 64 Mio 0");

    // Export the first file's message: its exact bytes under the suggested name.
    const std::string original = Mime("Fichier 0");
    const std::string id = HexUpper(Sha256({reinterpret_cast<const std::uint8_t*>(original.data()), original.size()}));
    ASSERT_EQ(ListedAfterDraw(4).size(), 4u);
    for (QAbstractButton* row : Rows())
        if (row->accessibleName().startsWith("Fichier 0")) QTest::mouseClick(row, Qt::LeftButton);
    const std::filesystem::path target = root.path() / "export.eml";
    std::ofstream(target, std::ios::binary) << std::string(5'000, 'o');  // longer than the message
    storage->saveTo = std::make_shared<TestItem>("export.eml", target);
    Click("ArchiveExport");
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(target) == original.size(); }));
    EXPECT_EQ(ReadAllText(target), original);
    EXPECT_EQ(storage->suggested, "Tarnwick-" + QString::fromStdString(id.substr(0, 12)) + ".eml");
    EXPECT_EQ(storage->extension, "eml");
    EXPECT_EQ(storage->saveTitle, "Exporter le message .eml");

    // An item without a local path is written in place, cut to the message's length first.
    auto streamed = std::make_shared<TestItem>("lent.eml", std::nullopt);
    streamed->memory.Write(Bytes(9'000, 'z'));
    storage->saveTo = streamed;
    Click("ArchiveExport");
    ASSERT_TRUE(WaitUntil([&] { return streamed->memory.Length() == static_cast<std::int64_t>(original.size()); }));
    EXPECT_EQ(std::string(streamed->memory.Contents().begin(), streamed->memory.Contents().end()), original);

    // Importing the exported file again finds the same message.
    Click("ArchiveBack");
    ASSERT_TRUE(Shown("ArchiveImportFiles"));
    storage->files = {std::make_shared<TestItem>("export.eml", target)};
    Click("ArchiveImportFiles");
    ASSERT_TRUE(WaitUntil([&] { return !Archive().JobRunning(); }));
    EXPECT_EQ(ReportShown(), "Ajoutés 0 · Déjà présents 1 · Invalides 0 · Plus de 64 Mio 0");
}

TEST_F(LocalArchivePage, AnExportThatFailsHalfWayLeavesTheChosenFileAsItWas) {
    const std::string large = Mime("Grand", "Tue, 05 Mar 2024 10:00:00 +0000", std::string(300'000, 'g') + "\n");
    Seed({large});
    inbox->Go(kLocalArchives);
    ASSERT_EQ(ListedAfterDraw(1).size(), 1u);
    QTest::mouseClick(Rows().front(), Qt::LeftButton);
    ASSERT_TRUE(Shown("ArchiveExport"));
    const std::filesystem::path target = root.path() / "kept.eml";
    std::ofstream(target, std::ios::binary) << "the file the user had";
    storage->saveTo = std::make_shared<TestItem>("kept.eml", target);
    // No file may grow past 64 KiB meanwhile: the write of the message fails half-way.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    limited.rlim_cur = 65'536;
    setrlimit(RLIMIT_FSIZE, &limited);
    Click("ArchiveExport");
    const bool told = WaitUntil([&] {
        for (const NoticeRef& notice : inbox->NoticesFeature().Notices())
            if (notice->Caption == "Impossible d’exporter le message.") return true;
        return false;
    });
    setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_TRUE(told);
    EXPECT_EQ(ReadAllText(target), "the file the user had");
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
        EXPECT_EQ(entry.path().extension(), entry.path().extension() == ".tmp" ? "" : entry.path().extension())
            << "a temporary file was left: " << entry.path();
}

}  // namespace
}  // namespace tarnwick
