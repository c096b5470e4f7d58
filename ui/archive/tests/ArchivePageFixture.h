/*
 * Gives the archive tests a started window, mail text to import and files or streams whose timing
 * they control. The fixture writes a profile to a temporary directory, opens the window on it and
 * puts a TestStorage in the page. A test then hands over items made by File or built by hand,
 * presses buttons through Click and reads the outcome with Rows, ListedAfterDraw and ReportShown.
 * Seed fills the store without going through an import. Teardown ends the window before the
 * background work, the connections and the directory it used.
 */
#pragma once
// The local archive page's test fixture: the real window offscreen over a real encrypted profile with
// one account that never signs in, and the test's own storage provider in place of the file dialogs.
#include <gtest/gtest.h>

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
#include "archive/tests/TestStorage.h"
#include "base/Crypto.h"
#include "base/Encoding.h"
#include "base/Files.h"
#include "base/ForwardReader.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

namespace tarnwick::testing_archive {

using namespace pages;
using ::tarnwick::testing::TestStorage;

inline std::string Mime(const std::string& subject, const std::string& date = "Tue, 05 Mar 2024 10:00:00 +0000",
                 const std::string& body = "Bonjour.\n") {
    std::string text = "From: Alice <alice@example.test>\nTo: bob@example.test\n";
    if (!subject.empty()) text += "Subject: " + subject + "\n";
    if (!date.empty()) text += "Date: " + date + "\n";
    if (subject.empty()) text += "Message-Id: <" + body.substr(0, 8) + "@example.test>\n";
    return text + "\n" + body;
}

// Mbox(2, "m") gives subjects m0 and m1. The default body ends with a newline, which puts the next
// "From " separator at the start of a line; a count of 0 gives an empty string.
inline std::string Mbox(int count, const std::string& prefix) {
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
    // The opened hook runs first, even when reader then supplies the stream. An item built without
    // a path needs a reader, because the fallback dereferences path_.
    std::unique_ptr<DataStream> OpenRead() override {
        if (opened) opened();
        if (reader) return reader();
        return std::make_unique<FileStream>(*path_, FileStream::Mode::Read);
    }
    std::unique_ptr<DataStream> OpenWrite() override {
        // The caller owns and destroys the stream it gets, while the test reads memory afterwards,
        // so this wrapper only forwards to the item's MemoryStream. It holds a reference: the item
        // must outlive the stream.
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

// A stream that gives its first part, then waits for the test before the rest.
class HeldStream final : public ForwardReader {
public:
    HeldStream(std::string first, std::string rest) : first_(std::move(first)), rest_(std::move(rest)) {}
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        // Both flags are guarded by lock and neither is set back to false: once opened, the gate
        // holds up no later read, and waiting tells that a read has reached the gate at some time.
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
    // Shared so that a test can keep its own copy and open the gate after the stream itself has
    // been handed over.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Reads from first_ never block. With "abc" and a two-byte buffer the calls give 2 bytes, then
    // 1, and the third stops at the gate. After that rest_ is served, and 0 marks the end once it
    // is used up.
    std::size_t Read(std::span<std::uint8_t> buffer) override {
        std::string* from = &first_;
        if (first_.empty()) {
            std::unique_lock hold(gate->lock);
            gate->waiting = true;
            // The predicate covers a gate opened before this read arrived, as well as spurious
            // wake-ups.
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

// The constructor returns with the window shown and the store bound, so a test body can use Seed
// and Archive at once.
class ArchivePageFixture : public ::testing::Test {
protected:
    ArchivePageFixture() {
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
        // The block above has already destroyed the cache that wrote the profile; clearing the
        // pool here drops its pooled connections before the window opens the same directory.
        ConnectionPool::ClearAll();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, root.path(), root.path());
        inbox->setMinimumSize(1, 1);
        inbox->resize(1360, 900);
        auto owned = std::make_unique<TestStorage>();
        // The page takes ownership on the next line, so the plain pointer is taken first for the
        // tests to use.
        storage = owned.get();
        Archive().storage = std::move(owned);
        inbox->show();
        // Seed and the page need the bound store, hence the wait. EXPECT is used because the
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(WaitUntil([this] { return inbox->StartFeature().StartFinished() && inbox->StoreBound(); }, 30'000));
    }
    // The window goes first so that no new work starts from it. waitForDone then waits without a
    // limit, so a read still held at a closed gate on that pool would block here; the gate has to
    // be opened before the test ends. Events posted by the finished work are processed next, and
    // root is removed last, as a member destroyed after this body.
    ~ArchivePageFixture() override {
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
        // findChildren also returns rows of hidden parents; isVisibleTo keeps those that would
        // show with the window.
        for (auto* row : inbox->findChildren<QAbstractButton*>("ArchiveRow"))
            if (row->isVisibleTo(inbox.get())) rows.push_back(row);
        return rows;
    }
    // Waits for the list to show `count` rows and answers their names.
    std::vector<QString> ListedAfterDraw(std::size_t count) {
        std::vector<QString> names;
        WaitUntil([&] {
            // The lambda runs repeatedly, so each try starts from an empty list. On a timeout the
            // names of the last try are returned, and the test's comparison shows what was listed.
            names.clear();
            for (QAbstractButton* row : Rows()) names.push_back(row->accessibleName());
            // No rows is also what a list still loading looks like, so a count of 0 is accepted
            // only with the ArchiveEmpty widget shown.
            return names.size() == count && (count > 0 || Shown("ArchiveEmpty", 50));
        }, 5'000);
        return names;
    }
    // Writes straight to the store with one prepared statement reused for each message. Nothing
    // here redraws the page, so a list already on screen needs a refresh to show the new rows.
    void Seed(const std::vector<std::string>& messages) {
        SqliteConnection connection = inbox->Store()->Open();
        SqliteStatement command = connection.Prepare(LocalArchive::InsertSql);
        for (const std::string& raw : messages)
            LocalMailWriter::StoreLocalMail(
                command, {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}, {}, false);
    }
    std::shared_ptr<TestItem> File(const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = root.path() / name;
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the item is returned. Binary mode keeps line ends as given, and a repeated
        // name replaces the earlier file.
        std::ofstream(path, std::ios::binary) << bytes;
        return std::make_shared<TestItem>(QString::fromStdString(name), path);
    }
    QString ReportShown() {
        QLabel* report = Shown<QLabel>("ArchiveReport", 200);
        // The marker tells a missing report apart from one shown with empty text.
        return report ? report->text() : QString("<hidden>");
    }
    void Click(const QString& name) {
        QAbstractButton* button = Shown<QAbstractButton>(name);
        // A failed ASSERT leaves only this helper; the calling test goes on after it.
        ASSERT_TRUE(button) << name.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    TempDirectory root;
    std::unique_ptr<Inbox> inbox;
    // Owned by the archive page and valid only while inbox lives.
    TestStorage* storage = nullptr;
};

}  // namespace tarnwick::testing_archive
