// The local archive page on the real window, offscreen, over a real encrypted profile: the list and its
// pager, the search with its typing pause (on a clock the test steps), the reading view, the imports
// with their report, the cancel and the busy form across a page change, and the export read back by an
// import. The file dialogs are the test's own storage provider.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <QThreadPool>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>

#include "accounts/Profile.h"
#include "archive/InboxLocalArchive.h"
#include "archive/LocalMailWriter.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Files.h"
#include "base/ForwardReader.h"
#include "shell/Inbox.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

std::string Mime(const std::string& subject, const std::string& date = "Tue, 05 Mar 2024 10:00:00 +0000",
                 const std::string& body = "Bonjour.\n") {
    std::string text = "From: Alice <alice@example.test>\nTo: bob@example.test\n";
    if (!subject.empty()) text += "Subject: " + subject + "\n";
    if (!date.empty()) text += "Date: " + date + "\n";
    if (subject.empty()) text += "Message-Id: <" + body.substr(0, 8) + "@example.test>\n";
    return text + "\n" + body;
}

std::string Mbox(int count, const std::string& prefix) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += "From alice@example.test Tue Mar  5 10:00:00 2024\n" + Mime(prefix + std::to_string(i));
    return out;
}

// A file the test hands to the page, or a stream it controls.
class TestItem : public StorageItem {
public:
    TestItem(QString name, std::optional<std::filesystem::path> path) : name_(std::move(name)), path_(std::move(path)) {}
    QString Name() const override { return name_; }
    std::optional<std::filesystem::path> LocalPath() const override { return path_; }
    std::unique_ptr<DataStream> OpenRead() override {
        if (opened) opened();
        if (reader) return reader();
        return std::make_unique<FileStream>(*path_, FileStream::Mode::Read);
    }
    std::unique_ptr<DataStream> OpenWrite() override {
        struct Borrowed final : DataStream {
            MemoryStream& to;
            explicit Borrowed(MemoryStream& m) : to(m) {}
            bool CanRead() const noexcept override { return true; }
            bool CanWrite() const noexcept override { return true; }
            bool CanSeek() const noexcept override { return true; }
            std::int64_t Length() const override { return to.Length(); }
            std::int64_t Position() const override { return to.Position(); }
            void Seek(std::int64_t p) override { to.Seek(p); }
            void SetLength(std::int64_t l) override { to.SetLength(l); }
            std::size_t Read(std::span<std::uint8_t> b) override { return to.Read(b); }
            void Write(std::span<const std::uint8_t> b) override { to.Write(b); }
            void Flush() override {}
        };
        return std::make_unique<Borrowed>(memory);
    }
    std::function<void()> opened;
    std::function<std::unique_ptr<DataStream>()> reader;
    MemoryStream memory;  // what the stream route wrote

private:
    QString name_;
    std::optional<std::filesystem::path> path_;
};

struct TestStorage : StorageProvider {
    std::vector<std::shared_ptr<StorageItem>> files;
    std::shared_ptr<StorageItem> saveTo;
    QString openTitle, saveTitle, suggested, extension;
    bool multiple = false;
    std::optional<Filter> filter;
    std::vector<std::shared_ptr<StorageItem>> OpenFiles(const QString& title, bool many,
                                                        const std::optional<Filter>& f) override {
        openTitle = title;
        multiple = many;
        filter = f;
        return std::exchange(files, {});
    }
    std::optional<std::filesystem::path> ChooseFolder(const QString&) override { return std::nullopt; }
    std::shared_ptr<StorageItem> SaveFile(const QString& title, const QString& name, const QString& ext) override {
        saveTitle = title;
        suggested = name;
        extension = ext;
        return saveTo;
    }
};

// A stream that gives its first part, then waits for the test before the rest.
class HeldStream final : public ForwardReader {
public:
    HeldStream(std::string first, std::string rest) : first_(std::move(first)), rest_(std::move(rest)) {}
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false, waiting = false;
        void Open() {
            std::lock_guard hold(lock);
            open = true;
            changed.notify_all();
        }
        bool Waiting() {
            std::lock_guard hold(lock);
            return waiting;
        }
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        std::string* from = &first_;
        if (first_.empty()) {
            std::unique_lock hold(gate->lock);
            gate->waiting = true;
            gate->changed.wait(hold, [this] { return gate->open; });
            from = &rest_;
        }
        const std::size_t n = std::min(buffer.size(), from->size());
        std::copy_n(from->data(), n, buffer.data());
        from->erase(0, n);
        return n;
    }

private:
    std::string first_, rest_;
};

class LocalArchivePage : public ::testing::Test {
protected:
    LocalArchivePage() {
        App();
        {
            // An account that never signs in (no password kept): the window binds the store and checks nothing.
            AccountCache created(root.path() / "mail");
            Profile account;
            account.Address = "alice@example.test";
            account.Incoming = Endpoint{"localhost", 1, false, account.Address};
            account.Outgoing = Endpoint{"localhost", 1, false, account.Address};
            account.Label = "alice";
            account.Color = "#0E7490";
            created.Save(account, nullptr);
        }
        ConnectionPool::ClearAll();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, root.path(), root.path());
        inbox->setMinimumSize(1, 1);
        inbox->resize(1360, 900);
        auto owned = std::make_unique<TestStorage>();
        storage = owned.get();
        Archive().storage = std::move(owned);
        inbox->show();
        EXPECT_TRUE(WaitUntil([this] { return inbox->StartFinished() && inbox->StoreBound(); }, 30'000));
    }
    ~LocalArchivePage() override {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    InboxLocalArchive& Archive() { return inbox->LocalArchiveFeature(); }
    template <class T = QWidget>
    T* Shown(const QString& name, int ms = 3'000) {
        return testing::ShownChild<T>(*inbox, name, ms);
    }
    std::vector<QAbstractButton*> Rows() {
        std::vector<QAbstractButton*> rows;
        for (auto* row : inbox->findChildren<QAbstractButton*>("ArchiveRow"))
            if (row->isVisibleTo(inbox.get())) rows.push_back(row);
        return rows;
    }
    // Waits for the list to show `count` rows and answers their names.
    std::vector<QString> ListedAfterDraw(std::size_t count) {
        std::vector<QString> names;
        WaitUntil([&] {
            names.clear();
            for (QAbstractButton* row : Rows()) names.push_back(row->accessibleName());
            return names.size() == count && (count > 0 || Shown("ArchiveEmpty", 50));
        }, 5'000);
        return names;
    }
    void Seed(const std::vector<std::string>& messages) {
        SqliteConnection connection = inbox->Store()->Open();
        SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
        for (const std::string& raw : messages)
            LocalMailWriter::StoreLocalMail(
                command, {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}, {}, false);
    }
    std::shared_ptr<TestItem> File(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = root.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return std::make_shared<TestItem>(QString::fromStdString(name), path);
    }
    QString ReportShown() {
        QLabel* report = Shown<QLabel>("ArchiveReport", 200);
        return report ? report->text() : QString("<hidden>");
    }
    void Click(const QString& name) {
        QAbstractButton* button = Shown<QAbstractButton>(name);
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    TempDirectory root;
    std::unique_ptr<Inbox> inbox;
    TestStorage* storage = nullptr;
};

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
        for (const NoticeRef& notice : inbox->Notices())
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
