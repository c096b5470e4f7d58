// The mail files page on the real window, offscreen, over an encrypted profile of two Dovecot accounts
// whose attached messages are downloaded (small ones, cached whole) or left on the server (large ones):
// the listing's loads, pages and account choice, the names of one server message fetched from its
// body structure (and never without a credential), the previews, and saves that equal what Python's
// email package decodes, refuse an existing name, can be cancelled, time out without progress and keep
// the window open meanwhile.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QTest>
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "base/Encoding.h"
#include "base/Errors.h"
#include "composer/InboxComposer.h"
#include "files/InboxMailFiles.h"
#include "files/PreviewImage.h"
#include "layout/TextBlock.h"
#include "shell/PageRouter.h"
#include "shell/tests/LiveWindow.h"
#include "shell/StartView.h"
#include "store/Sqlite.h"
#include "support/KeyringPeer.h"
#include "support/PythonMail.h"
#include "shell/InboxNotices.h"
#include "setup/InboxSetup.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

std::string Base64Lines(const std::string& bytes) {
    const std::string flat = Base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    std::string out;
    for (std::size_t i = 0; i < flat.size(); i += 76) out += flat.substr(i, 76) + "\r\n";
    return out;
}

struct Part {
    std::string Name, Type, Bytes;
};

// One message with a text body and attachments in base64; minute orders the messages (newest last).
std::string Message(const std::string& user, const std::string& subject, int minute, const std::vector<Part>& parts) {
    char date[64];
    std::snprintf(date, sizeof date, "Wed, 30 Dec 2026 %02d:%02d:00 +0100", 8 + minute / 60, minute % 60);
    std::string text = "From: Dana <dana@example.test>\r\nTo: " + user + "\r\nSubject: " + subject + "\r\nDate: " + date +
                       "\r\nMessage-ID: <" + std::to_string(minute) + "." + user +
                       ">\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                       "Content-Type: text/plain; charset=utf-8\r\n\r\nBonjour.\r\n";
    for (const Part& part : parts)
        text += "--b\r\nContent-Type: " + part.Type + "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: "
                "attachment; filename=\"" + part.Name + "\"\r\n\r\n" + Base64Lines(part.Bytes);
    return text + "--b--\r\n";
}

std::string Png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor("#0E7490"));
    QPainter painter(&image);
    painter.fillRect(width / 4, height / 4, width / 2, height / 2, QColor("#F59E0B"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string Noise(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string Json(std::size_t size) {
    std::string text = "{\"rows\":[";
    for (int i = 0; text.size() < size - 40; ++i) text += "{\"n\":" + std::to_string(i) + ",\"v\":\"valeur\"},";
    return text + "{}]}\n";
}

// The seeded mail: on alice (IMAP, its messages stay on the server) 70 small messages and two large
// ones; on bob (POP3, whose messages are downloaded whole) 48 small ones and one with a text and an image.
struct Corpus {
    std::vector<std::string> special;  // notes and image (downloaded), data and archive (server)
    static constexpr int kDownloaded = 49;
    Corpus() {
        const MailPeers& peers = MailPeers::Get();
        for (int n = 0; n < 70; ++n)
            peers.dovecot.Deliver("alice@example.test", "INBOX",
                                  Message("alice@example.test", "Lot " + std::to_string(n), n,
                                          {{"lot-" + std::to_string(n) + ".txt", "text/plain", "lot " + std::to_string(n) + "\n"}}));
        for (int n = 0; n < 48; ++n)
            peers.dovecot.Deliver("bob@example.test", "INBOX",
                                  Message("bob@example.test", "Paire " + std::to_string(n), 100 + n,
                                          {{"paire-" + std::to_string(n) + ".csv", "text/csv", "a;b\n1;2\n"}}));
        special = {Message("bob@example.test", "Notes", 200,
                           {{"notes.txt", "text/plain; charset=utf-8", "Réunion à 9 h\nOrdre du jour : budget\n"},
                            {"big.png", "image/png", Png(2400, 1600)}}),
                   Message("alice@example.test", "Données", 201, {{"data.json", "application/json", Json(300'000)}}),
                   Message("alice@example.test", "Archive", 202, {{"archive.bin", "application/octet-stream", Noise(400'000, 7)}})};
        peers.dovecot.Deliver("bob@example.test", "INBOX", special[0]);
        peers.dovecot.Deliver("alice@example.test", "INBOX", special[1]);
        peers.dovecot.Deliver("alice@example.test", "INBOX", special[2]);
    }
};

const Corpus& Mail() {
    static const Corpus corpus;
    return corpus;
}

int Downloaded(Inbox& inbox) {
    SqliteConnection c = inbox.Store()->Open();
    SqliteStatement s = c.Prepare("SELECT count(*) FROM messages WHERE typeof(raw)<>'null'");
    return s.Step() ? static_cast<int>(s.Int64(0)) : 0;
}

std::int32_t MessageId(Inbox& inbox, const std::string& subject) {
    SqliteConnection c = inbox.Store()->Open();
    SqliteStatement s = c.Prepare("SELECT id FROM messages WHERE subject=$s");
    s.Bind("$s", subject);
    return s.Step() ? static_cast<std::int32_t>(s.Int64(0)) : 0;
}

// The profile is made once: a first window's check fetches the mail, its cache downloads the small
// messages; every test opens its own window on it.
const fs::path& SeededRoot() {
    static TempDirectory root;
    static const bool ready = [] {
        Mail();
        LiveWindow w(root.path());
        w.Seed({{Account("alice"), "secret"}, {Account("bob", true), "secret"}});
        Inbox& inbox = w.Make();
        if (!w.Start()) return false;
        const bool cached = WaitUntil([&] { return Downloaded(inbox) >= Corpus::kDownloaded; }, 90'000);
        if (!cached)
            std::cerr << "downloaded " << Downloaded(inbox) << " stored " << inbox.Store()->Keys(0).size() << " + "
                      << inbox.Store()->Keys(1).size() << "\n";
        return cached;
    }();
    EXPECT_TRUE(ready);
    return root.path();
}

const std::vector<std::string>& Special() { return Mail().special; }

template <class T = QWidget>
T* Shown(QWidget* root, const QString& name) {
    for (T* widget : root->findChildren<T*>(name))
        if (widget->isVisible()) return widget;
    return nullptr;
}

struct FilesWindow : LiveWindow {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    TempDirectory saves;
    FilesWindow() : LiveWindow(SeededRoot()) {
        Inbox& window = Make();
        window.MailFiles().clock = clock;
        window.MailFiles().chooseDestination = [this](const QString& name) { return Destination(name); };
        EXPECT_TRUE(Start());
    }
    std::function<QString(const QString&)> destination;
    QString Destination(const QString& name) {
        return destination ? destination(name) : QString::fromStdString((saves.path() / name.toStdString()).string());
    }
    InboxMailFiles& Files() const { return inbox->MailFiles(); }
    QWidget* Page() const { return Shown(inbox.get(), "MailFilesPage"); }
    // Opens a page and waits for its loads and indexing to end.
    void Open(int page) {
        const int shown = Files().Shown();
        inbox->Go(page);
        Settle(shown);
    }
    void Settle(int shownBefore) {
        ASSERT_TRUE(WaitUntil([&] {
            QWidget* page = Page();
            auto* bar = page ? page->findChild<QProgressBar*>() : nullptr;
            return page && Files().Shown() > shownBefore && bar && bar->isHidden();
        }, 60'000));
        QTest::qWait(50);
    }
    // Runs a click and waits for the load it starts.
    void Click(const QString& name) {
        const int shown = Files().Shown();
        auto* button = Shown<QAbstractButton>(Page(), name);
        ASSERT_TRUE(button) << name.toStdString();
        button->click();
        ASSERT_TRUE(WaitUntil([&] { return Files().Shown() > shown; }));
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        QWidget* page = Page();
        if (!page) return names;
        for (auto* label : page->findChildren<TextBlock*>("FileName"))
            if (label->isVisibleTo(page)) names.push_back(label->text().toStdString());
        return names;
    }
    bool Enabled(const QString& name) const {
        auto* button = Shown<QAbstractButton>(Page(), name);
        return button && button->isEnabled();
    }
    QString Label(const QString& name) const {
        auto* label = Page() ? Page()->findChild<QLabel*>(name) : nullptr;
        return label ? label->text() : QString();
    }
    void Search(const QString& text) {
        auto* box = Shown<QLineEdit>(Page(), "FilesQuery");
        ASSERT_TRUE(box);
        const int shown = Files().Shown();
        box->setText(text);
        clock->Advance(InboxMailFiles::kSearchPause);
        ASSERT_TRUE(WaitUntil([&] { return Files().Shown() > shown; }));
    }
    // The preview button of the row with this name.
    QAbstractButton* PreviewButton(const std::string& name) const {
        for (auto* button : Page()->findChildren<QAbstractButton*>("PreviewAttachment"))
            if (button->accessibleName().toStdString() == "Aperçu · " + name) return button;
        return nullptr;
    }
    QAbstractButton* SaveButton(const std::string& name) const {
        for (auto* button : Page()->findChildren<QAbstractButton*>("SaveAttachment"))
            if (button->accessibleName().toStdString() == "Enregistrer · " + name && button->isVisible()) return button;
        return nullptr;
    }
    bool Noticed(const std::string& text) const {
        const auto captions = Captions();
        return std::find(captions.begin(), captions.end(), text) != captions.end();
    }
    // A progress caption of a save: "Enregistrement… 10 % · name", the percentage in the window's culture.
    bool Saving(const std::string& percent, const std::string& name) const {
        for (const std::string& caption : Captions())
            if (caption.rfind("Enregistrement… " + percent, 0) == 0 && caption.ends_with(" · " + name)) return true;
        return false;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target && inbox->isAncestorOf(target) ? target : inbox.get(), static_cast<Qt::Key>(key), modifiers);
    }
    std::size_t SavedEntries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(saves.path()), fs::directory_iterator{}));
    }
};

TEST(MailFilesPage, LoadsPagesAccountsAndSearchesWithOnlyTheLatestLoadShown) {
    FilesWindow w;
    const int before = w.Files().Loads();
    w.Open(pages::kMailFiles);
    // The first load, and the indexing reloads at most twice (after its first and its last pass).
    EXPECT_LE(w.Files().Loads() - before, 3);
    // 122 attachments of both accounts, newest first, 50 a page.
    std::vector<std::string> first = w.Names();
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first[0], "archive.bin");
    EXPECT_FALSE(w.Enabled("FilesPrevious"));
    EXPECT_TRUE(w.Enabled("FilesNext"));
    w.Click("FilesNext");
    const std::vector<std::string> second = w.Names();
    EXPECT_EQ(second.size(), 50u);
    w.Click("FilesNext");
    EXPECT_EQ(w.Names().size(), 22u);
    EXPECT_EQ(w.Label("FilesPage"), QStringLiteral("Page 3"));
    EXPECT_FALSE(w.Enabled("FilesNext"));
    // Back from page 3: page 2's rows again.
    w.Click("FilesPrevious");
    EXPECT_EQ(w.Names(), second);
    EXPECT_EQ(w.Label("FilesPage"), QStringLiteral("Page 2"));

    // Bob's 50 attachments: page 1 again, and nothing beyond (the probe after the last row is empty).
    auto* accounts = Shown<QComboBox>(w.Page(), "FilesAccount");
    ASSERT_TRUE(accounts);
    ASSERT_EQ(accounts->count(), 3);
    int shown = w.Files().Shown();
    accounts->setCurrentIndex(2);
    ASSERT_TRUE(WaitUntil([&] { return w.Files().Shown() > shown; }));
    EXPECT_EQ(w.Names().size(), 50u);
    EXPECT_EQ(w.Label("FilesPage"), QStringLiteral("Page 1"));
    EXPECT_FALSE(w.Enabled("FilesNext"));
    EXPECT_FALSE(w.Enabled("FilesPrevious"));
    accounts->setCurrentIndex(0);
    ASSERT_TRUE(WaitUntil([&] { return w.Files().Shown() > shown + 1; }));

    // Three quick letters: one load after the pause.
    auto* box = Shown<QLineEdit>(w.Page(), "FilesQuery");
    ASSERT_TRUE(box);
    const int loads = w.Files().Loads();
    shown = w.Files().Shown();
    box->setFocus();
    QTest::keyClicks(box, "lot");
    EXPECT_EQ(w.Files().Loads(), loads);
    w.clock->Advance(159ms);
    EXPECT_EQ(w.Files().Loads(), loads);
    w.clock->Advance(1ms);
    EXPECT_EQ(w.Files().Loads(), loads + 1);
    ASSERT_TRUE(WaitUntil([&] { return w.Files().Shown() == shown + 1; }));
    EXPECT_EQ(w.Names().size(), 50u);  // "lot-0.txt" to "lot-69.txt" and their subjects

    // A load overtaken by a newer one shows nothing when its answer comes.
    QTest::keyClicks(box, "-6");
    w.clock->Advance(160ms);
    EXPECT_EQ(w.Files().Loads(), loads + 2);
    QTest::keyClicks(box, "9");
    QTest::qWait(400);  // the older load's answer arrives and is dropped
    EXPECT_EQ(w.Files().Shown(), shown + 1);
    w.clock->Advance(160ms);
    ASSERT_TRUE(WaitUntil([&] { return w.Files().Shown() == shown + 2; }));
    EXPECT_EQ(w.Names(), std::vector<std::string>{"lot-69.txt"});

    w.Search("introuvable");
    EXPECT_TRUE(w.Names().empty());
    auto* hint = Shown(w.Page(), "FilesRows");
    ASSERT_TRUE(hint);
    bool noResult = false;
    for (auto* label : hint->findChildren<QLabel*>()) noResult |= label->text() == QStringLiteral("Aucun résultat.");
    EXPECT_TRUE(noResult);

    // Ctrl+K selects the search box's text.
    box->clearFocus();
    w.Key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(box->hasFocus());
    EXPECT_EQ(box->selectedText(), box->text());
    w.Search("");
}

TEST(MailFilesPage, OneServerMessageGetsItsNamesFromTheServerAndNeverWithoutACredential) {
    FilesWindow w;
    Inbox& inbox = *w.inbox;
    const std::int32_t id = MessageId(inbox, "Archive");
    ASSERT_NE(id, 0);
    const auto forget = [&] {
        SqliteConnection c = inbox.Store()->Open();
        SqliteStatement s = c.Prepare("DELETE FROM attachment_index_v1 WHERE message_id=$id");
        s.Bind("$id", id);
        s.Step();
    };
    forget();
    std::optional<Header> row;
    for (const MailFile& file : inbox.Store()->Files(0, "Archive", std::nullopt, nullptr))
        if (file.Source.Id == id) row = file.Source;
    ASSERT_TRUE(row);
    inbox.SetupFeature().filesMessage = row;
    inbox.Router().State().FilesMessage = true;

    // Shown first as one row without a name, then one row per attachment once the structure came.
    std::vector<std::vector<std::string>> seen;
    inbox.Go(pages::kMessageFiles);
    ASSERT_TRUE(WaitUntil([&] {
        const auto names = w.Names();
        if (!names.empty() && (seen.empty() || seen.back() != names)) seen.push_back(names);
        return names == std::vector<std::string>{"archive.bin"};
    }, 30'000));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), std::vector<std::string>{"Nom disponible après la relève"});
    EXPECT_EQ(w.Label("FilesSubject"), QStringLiteral("Archive"));

    // Without the account's credential: the row stays so, and no structure is asked for.
    forget();
    MailPeers::Get().dovecot.RecordClientLines("alice@example.test");
    MailPeers::Get().dovecot.ClearClientLines("alice@example.test");
    inbox.StartFeature().ForgetSecret(0);
    const int shown = w.Files().Shown();
    inbox.Draw();
    ASSERT_TRUE(WaitUntil([&] { return w.Files().Shown() > shown; }));
    QTest::qWait(500);
    EXPECT_EQ(w.Names(), std::vector<std::string>{"Nom disponible après la relève"});
    for (const std::string& line : MailPeers::Get().dovecot.ClientLines("alice@example.test"))
        EXPECT_EQ(line.find("BODYSTRUCTURE"), std::string::npos) << line;
    QAbstractButton* save = w.SaveButton("");
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->isEnabled()) << "a row without a name cannot be saved";
    // With the credential again, a new drawing fetches them.
    inbox.StartFeature().RememberSecret(0, AccountSecret(nullptr, nullptr, "secret", "secret"));
    inbox.Draw();
    ASSERT_TRUE(WaitUntil([&] { return w.Names() == std::vector<std::string>{"archive.bin"}; }, 30'000));
    // The page's back button returns to the message.
    Shown<QAbstractButton>(w.Page(), "FilesBack")->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == pages::kMessage; }));
}

TEST(MailFilesPage, PreviewsTextsAndImagesInTheOverlay) {
    FilesWindow w;
    Inbox& inbox = *w.inbox;
    w.Open(pages::kMailFiles);
    w.Search("notes");
    std::vector<std::string> both = w.Names();
    std::sort(both.begin(), both.end());
    ASSERT_EQ(both, (std::vector<std::string>{"big.png", "notes.txt"}));
    QAbstractButton* notes = w.PreviewButton("notes.txt");
    ASSERT_TRUE(notes);
    notes->click();
    QPlainTextEdit* text = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (text = Shown<QPlainTextEdit>(w.Page(), "AttachmentText")) != nullptr; }));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Réunion à 9 h\nOrdre du jour : budget\n"));
    EXPECT_TRUE(w.Files().PreviewOpen());
    EXPECT_FALSE(Shown(w.Page(), "FilesList"));

    // A second preview while one is open does nothing.
    w.PreviewButton("big.png")->click();
    QTest::qWait(200);
    EXPECT_EQ(Shown<QLabel>(w.Page(), "AttachmentTitle")->text(), QStringLiteral("notes.txt"));
    // Escape closes it and gives the focus back to its row.
    w.Key(Qt::Key_Escape);
    EXPECT_FALSE(w.Files().PreviewOpen());
    EXPECT_EQ(inbox.Page(), pages::kMailFiles);
    ASSERT_TRUE(WaitUntil([&] { return Shown(w.Page(), "FilesList") != nullptr; }));
    EXPECT_TRUE(notes->hasFocus());

    // A PNG larger than the window is shrunk; "Taille réelle" shows it at its pixel size.
    w.PreviewButton("big.png")->click();
    PreviewImage* image = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (image = Shown<PreviewImage>(w.Page(), "AttachmentImage")) != nullptr; }));
    QTest::qWait(50);
    EXPECT_EQ(image->Image().size(), QSize(2400, 1600));
    EXPECT_EQ(image->accessibleName(), QStringLiteral("big.png"));
    EXPECT_LT(image->Drawn().width(), 1360);
    EXPECT_NEAR(image->Drawn().width() * 1600.0 / image->Drawn().height(), 2400.0, 10.0);
    auto* zoom = Shown<QAbstractButton>(w.Page(), "AttachmentZoom");
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->toolTip(), QStringLiteral("Taille réelle"));
    zoom->click();
    EXPECT_TRUE(image->Actual());
    EXPECT_EQ(image->size(), QSize(2400, 1600));
    EXPECT_EQ(zoom->toolTip(), QStringLiteral("Ajuster à la fenêtre"));
    auto* scroller = Shown<QScrollArea>(w.Page(), "AttachmentScroller");
    EXPECT_EQ(scroller->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    zoom->click();
    EXPECT_FALSE(image->Actual());
    Shown<QAbstractButton>(w.Page(), "CloseAttachmentPreview")->click();
    ASSERT_TRUE(WaitUntil([&] { return !w.Files().PreviewOpen(); }));

    // A preview that outlives its 120 s: "Aperçu indisponible", and its late answer changes nothing.
    w.PreviewButton("notes.txt")->click();
    w.clock->Advance(InboxMailFiles::kPreviewLimit);
    QLabel* late = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (late = Shown<QLabel>(w.Page(), "AttachmentMessage")) != nullptr; }));
    EXPECT_EQ(late->text(), QStringLiteral("Aperçu indisponible"));
    QTest::qWait(300);
    EXPECT_FALSE(Shown(w.Page(), "AttachmentText"));
    w.Key(Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return !w.Files().PreviewOpen(); }));

    // A JSON file of 300 KB (on the server) is over the preview's limit.
    w.Search("data");
    w.PreviewButton("data.json")->click();
    QLabel* message = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (message = Shown<QLabel>(w.Page(), "AttachmentMessage")) != nullptr; }, 30'000));
    EXPECT_EQ(message->text(), QStringLiteral("Aperçu indisponible"));
    w.Key(Qt::Key_Escape);
    EXPECT_FALSE(w.Files().PreviewOpen());

    // A server file of an account without its credential is not read.
    inbox.StartFeature().ForgetSecret(0);
    w.PreviewButton("data.json")->click();
    ASSERT_TRUE(WaitUntil([&] { return (message = Shown<QLabel>(w.Page(), "AttachmentMessage")) != nullptr; }));
    EXPECT_EQ(message->text(), QStringLiteral("Reconnectez ce compte avant de continuer."));
    w.Key(Qt::Key_Escape);
    inbox.StartFeature().RememberSecret(0, AccountSecret(nullptr, nullptr, "secret", "secret"));
}

TEST(MailFilesPage, SavedFilesEqualWhatPythonDecodesOnBothRoutes) {
    FilesWindow w;
    w.Open(pages::kMailFiles);
    const std::vector<testing::PythonReading> readings = testing::ReadWithPython(Special());
    ASSERT_EQ(readings.size(), 3u);
    int saved = 0;
    for (const auto& reading : readings)
        for (const auto& leaf : reading.Leaves) {
            if (leaf.Disposition != "attachment") continue;
            w.Search(QString::fromStdString(leaf.FileName));
            QAbstractButton* save = w.SaveButton(leaf.FileName);
            ASSERT_TRUE(save) << leaf.FileName;
            w.ClearNotices();
            save->click();
            ASSERT_TRUE(WaitUntil([&] { return w.Noticed("Téléchargement terminé."); }, 30'000)) << leaf.FileName;
            EXPECT_EQ(ReadAllText(w.saves.path() / leaf.FileName), leaf.Data) << leaf.FileName;
            ASSERT_TRUE(WaitUntil([&] { return save->isEnabled(); }));
            ++saved;
        }
    EXPECT_EQ(saved, 4);
    EXPECT_EQ(w.SavedEntries(), 4u);  // no temporary file left

    // The same name again: refused, the file left as it is.
    w.Search("data.json");
    w.ClearNotices();
    ASSERT_TRUE(w.SaveButton("data.json"));
    w.SaveButton("data.json")->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Noticed("Ce fichier existe déjà. Choisissez un autre nom."); }));
    EXPECT_EQ(ReadAllText(w.saves.path() / "data.json"), readings[1].Leaves.back().Data);
    EXPECT_EQ(w.Files().RunningSaves(), 0);

    // A server file of an account without its credential: no dialog, a notice.
    w.inbox->StartFeature().ForgetSecret(0);
    w.destination = [](const QString&) {
        ADD_FAILURE() << "no dialog without a credential";
        return QString();
    };
    w.ClearNotices();
    w.SaveButton("data.json")->click();
    ASSERT_TRUE(WaitUntil([&] { return w.Noticed("Reconnectez ce compte avant de continuer."); }));
    w.inbox->StartFeature().RememberSecret(0, AccountSecret(nullptr, nullptr, "secret", "secret"));
}

// A copy that writes a little, reports 10 %, then waits for the test: a pulse reports 50 %, a stop of
// its token ends it.
struct HeldCopy {
    std::mutex lock;
    std::condition_variable changed;
    int pulses = 0;
    std::atomic<bool> started = false;
    void Install(InboxMailFiles& files) {
        files.copyAttachment = [this](const AccountCache&, const MailFile&, std::ostream& out, const AttachmentServer*,
                                      std::stop_token stop, const AttachmentCopy::Progress& progress) {
            out << "partie";
            out.flush();
            progress(0.1);
            started = true;
            std::unique_lock hold(lock);
            std::stop_callback wake(stop, [this] {
                std::lock_guard g(lock);
                changed.notify_all();
            });
            int seen = 0;
            while (!stop.stop_requested()) {
                changed.wait(hold);
                if (pulses > seen) {
                    seen = pulses;
                    progress(0.5);
                }
            }
            throw OperationCanceledException();
        };
    }
    void Pulse() {
        std::lock_guard g(lock);
        ++pulses;
        changed.notify_all();
    }
};

TEST(MailFilesPage, ASaveCanBeCancelledTimesOutWithoutProgressAndKeepsTheWindowOpen) {
    FilesWindow w;
    Inbox& inbox = *w.inbox;
    inbox.Composer().ProtectDrafts(&inbox);
    HeldCopy held;
    held.Install(w.Files());
    w.Open(pages::kMailFiles);
    w.Search("notes.txt");

    // Cancelled from its notice: "Téléchargement annulé.", no temporary file.
    w.SaveButton("notes.txt")->click();
    ASSERT_TRUE(WaitUntil([&] { return held.started.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return w.Saving("10", "notes.txt"); })) << w.Captions().size();
    EXPECT_EQ(w.Files().RunningSaves(), 1);
    EXPECT_EQ(w.SavedEntries(), 1u);  // the ".partial" file while it runs
    // The window refuses to close meanwhile.
    EXPECT_FALSE(inbox.close());
    EXPECT_TRUE(inbox.isVisible());
    EXPECT_TRUE(w.Noticed("Opération en cours. Attendez la fin ou arrêtez-la avant de quitter."));
    NoticeRef card;
    for (const NoticeRef& n : inbox.NoticesFeature().Notices())
        if (n->Kind == kNoticeProgress) card = n;
    ASSERT_TRUE(card);
    inbox.NoticesFeature().NoticeModel().Close(card);
    ASSERT_TRUE(WaitUntil([&] { return w.Noticed("Téléchargement annulé."); }));
    EXPECT_EQ(w.SavedEntries(), 0u);
    EXPECT_EQ(w.Files().RunningSaves(), 0);

    // No progress for 180 s fails the save; progress postpones the limit (the store's copy reports it).
    held.started = false;
    w.ClearNotices();
    w.SaveButton("notes.txt")->click();
    ASSERT_TRUE(WaitUntil([&] { return held.started.load() && w.Saving("10", "notes.txt"); }));
    w.clock->Advance(170s);
    held.Pulse();
    ASSERT_TRUE(WaitUntil([&] { return w.Saving("50", "notes.txt"); }));
    w.clock->Advance(170s);
    QTest::qWait(100);
    EXPECT_EQ(w.Files().RunningSaves(), 1);
    w.clock->Advance(10s);
    ASSERT_TRUE(WaitUntil([&] { return w.Noticed("Échec de l’enregistrement. Actualisez les fichiers et réessayez."); }));
    EXPECT_EQ(w.SavedEntries(), 0u);
    EXPECT_EQ(w.Files().RunningSaves(), 0);
}

// Pictures of the two pages and of a text and an image preview, wide and phone-wide, light and dark,
// for review: written only when TARNWICK_SCREENS names a folder.
TEST(MailFilesPage, Screens) {
    const char* folder = std::getenv("TARNWICK_SCREENS");
    if (!folder) GTEST_SKIP() << "TARNWICK_SCREENS names no folder";
    FilesWindow w;
    Inbox& inbox = *w.inbox;
    const auto shoot = [&](const std::string& name) {
        QTest::qWait(150);
        QImage picture(inbox.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        inbox.render(&picture);
        EXPECT_TRUE(picture.save(QString::fromStdString((fs::path(folder) / (name + ".png")).string()), "PNG"));
    };
    Header notes;
    for (const MailFile& file : inbox.Store()->Files(1, "Notes", std::nullopt, nullptr)) notes = file.Source;
    for (const bool dark : {false, true})
        for (const QSize size : {QSize(1360, 900), QSize(390, 844)}) {
            const std::string tag = std::string(dark ? "dark" : "light") + (size.width() > 400 ? "-wide" : "-narrow");
            inbox.resize(size);
            inbox.SetVariant(dark ? ThemeVariant::Dark : ThemeVariant::Light);
            w.Open(pages::kMailFiles);
            shoot("files-" + tag);
            w.Search("notes");
            w.PreviewButton("notes.txt")->click();
            ASSERT_TRUE(WaitUntil([&] { return Shown(w.Page(), "AttachmentText") != nullptr; }));
            shoot("text-" + tag);
            w.Key(Qt::Key_Escape);
            w.PreviewButton("big.png")->click();
            ASSERT_TRUE(WaitUntil([&] { return Shown(w.Page(), "AttachmentImage") != nullptr; }));
            shoot("image-" + tag);
            w.Key(Qt::Key_Escape);
            w.Search("");
            inbox.SetupFeature().filesMessage = notes;
            inbox.Router().State().FilesMessage = true;
            w.Open(pages::kMessageFiles);
            shoot("message-" + tag);
            inbox.Go(pages::kList);
        }
}

}  // namespace
}  // namespace tarnwick
