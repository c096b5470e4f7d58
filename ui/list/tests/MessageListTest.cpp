// The message list on the real window, offscreen, against the key store peer and Dovecot: a profile
// whose store was filled by synchronising mail the test wrote into Dovecot, paged forward and back,
// filtered by tab and search, with a conversation opened and stepped through.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <cstdlib>

#include "base/Files.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "shell/Inbox.h"
#include "shell/tests/TestApp.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/KeyringPeer.h"
#include "support/TestCa.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using namespace pages;

// One user per scenario, so each store is synchronised from a mailbox of its own.
const std::vector<testing::DovecotPeer::User> kUsers = {
    {"pages@example.test", "secret"}, {"tabs@example.test", "secret"}, {"talks@example.test", "secret"},
    {"search@example.test", "secret"}, {"look@example.test", "secret"}};

struct Peers {
    testing::TestCa authority;
    testing::TestCa::Issued certificate = authority.Issue("localhost", {"DNS:localhost"});
    testing::DovecotPeer dovecot{certificate, kUsers};
    Peers() { TlsTrust::TrustForTests(authority.AuthorityPem()); }
    static Peers& Get() {
        static Peers peers;
        return peers;
    }
};

Profile Account(const std::string& user) {
    Profile p;
    p.Address = user;
    p.Incoming = Endpoint{"localhost", Peers::Get().dovecot.ImapsPort(), false, user};
    p.Outgoing = Endpoint{"localhost", 465, false, user};
    p.Label = "Alice";
    p.Color = "#0E7490";
    return p;
}

// 3 February 2025 08:00 UTC.
constexpr std::int64_t kFirstDate = 1738569600;

// Message n: one minute newer than n - 1; every third starts a conversation the next two answer; the
// senders' names go beyond ASCII, every seventh has only an address.
std::string Message(int n) {
    const int root = n - n % 3;
    const std::string number = std::to_string(n);
    std::string m;
    m += n % 7 == 0 ? "From: <p" + number + "@example.test>\r\n"
                    : std::string("From: =?UTF-8?Q?") + (n % 4 == 0 ? "=C3=89lodie_N=C3=BC=C3=B1ez"
                                                         : n % 4 == 1 ? "S=C3=A9bastien_Roy"
                                                         : n % 4 == 2 ? "Zo=C3=A9_Ch=C3=A2teau"
                                                                      : "Marc_Keller") +
                          "?= <p" + number + "@example.test>\r\n";
    m += "To: Alice <alice@example.test>\r\n";
    m += "Subject: " + std::string(n % 3 == 0 ? "" : "Re: ") + "Rapport trimestriel " + std::to_string(root) + "\r\n";
    const int minutes = n % 60, hours = 8 + n / 60;
    char date[80];
    std::snprintf(date, sizeof date, "Date: Mon, 3 Feb 2025 %02d:%02d:00 +0000\r\n", hours, minutes);
    m += date;
    m += "Message-ID: <m" + number + "@example.test>\r\n";
    if (n != root) m += "In-Reply-To: <m" + std::to_string(root) + "@example.test>\r\nReferences: <m" + std::to_string(root) + "@example.test>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    m += "Bonjour, voici le point " + number + " du rapport : budget validé, réunion jeudi.\r\n";
    return m;
}

// A profile with the user's account, its store filled by synchronising the user's Dovecot mailbox.
struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    fs::path Profile() const { return data.path() / "mail"; }

    Window(const std::string& user, int count, bool conversations = false) {
        App();
        testing::SeedMaildir(Peers::Get().dovecot, user, "INBOX", count, "m", Message);
        // Dovecot dates a message by its file: one minute apart, as their Date lines say.
        for (const auto& file : fs::directory_iterator(Peers::Get().dovecot.Root() / "mail" / user / "Maildir" / "cur")) {
            const std::string name = file.path().filename();
            const auto from = name.find(".m"), to = name.find(".seed");
            if (from == std::string::npos || to == std::string::npos) continue;
            const int n = std::stoi(name.substr(from + 2, to - from - 2));
            const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(kFirstDate + 60 * n));
            fs::last_write_time(file.path(), fs::file_time_type::clock::from_sys(when));
        }
        {
            AccountCache store(Profile());
            const AccountSecret secret(nullptr, nullptr, "secret", "secret");
            store.Save(Account(user), nullptr);
            store.Save(Account(user), &secret);
            AccountCacheSync sync(store);
            MailTransport transport(Account(user), secret);
            transport.SyncFolders(sync, 0, {}, {});
            if (conversations) store.SetPreference(AccountCache::ConversationSetting(0), 1);
        }
        ConnectionPool::ClearAll();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
        inbox->setMinimumSize(0, 0);
        inbox->resize(1360, 900);
        inbox->show();
    }
    ~Window() {
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
    QWidget* Part(std::string_view name) const { return inbox->Layout().Part(name); }
    template <class T>
    T* Part(std::string_view name) const {
        return inbox->Layout().Part<T>(name);
    }
    // A size the window's minimum allows once the layout for it is applied (the minimum of the wide
    // layout could hold the window wider on the way down).
    void Resize(int width, int height) {
        for (int i = 0; i < 3 && inbox->size() != QSize(width, height); ++i) {
            inbox->resize(width, height);
            QCoreApplication::processEvents();
        }
    }
    QListView* Rows() const { return Part<QListView>("Rows"); }
    std::vector<Header> Shown() const { return inbox->ShownRows(); }
    QString PageText() const { return Part<QLabel>("Page")->text(); }
    // Clicks a button and waits for the load it starts.
    bool Click(std::string_view name) {
        const int before = inbox->LoadGeneration();
        QTest::mouseClick(Part<QAbstractButton>(name), Qt::LeftButton);
        return Settled(before);
    }
    bool Settled(int before) {
        return WaitUntil([&] { return inbox->LoadGeneration() > before && !inbox->Loading(); });
    }
    bool Started() {
        return WaitUntil([&] { return inbox->StartFinished() && inbox->LoadGeneration() > 0 && !inbox->Loading(); });
    }
    // Saves the window as a PNG under $TARNWICK_SHOTS, when that is set (for looking at the list).
    void Shot(const std::string& name) const {
        const char* dir = std::getenv("TARNWICK_SHOTS");
        if (!dir) return;
        QCoreApplication::processEvents();
        QImage picture(inbox->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        inbox->render(&picture);
        picture.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }
};

std::vector<int> Ids(const std::vector<Header>& rows) {
    std::vector<int> ids;
    for (const Header& r : rows) ids.push_back(r.Id);
    return ids;
}

TEST(MessageList, PagesForwardAndBackAndADeletedBoundaryRowLosesNothing) {
    Window w("pages@example.test", 100);
    ASSERT_TRUE(w.Started());
    EXPECT_EQ(w.inbox->Page(), kList);
    const std::vector<Header> first = w.Shown();
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front().Subject, "Rapport trimestriel 99") << "newest first";
    EXPECT_EQ(w.PageText(), "Page 1");
    EXPECT_TRUE(w.Part("Next")->isEnabled());
    EXPECT_FALSE(w.Part("Prev")->isEnabled());
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0) << "the first row is selected";
    ASSERT_TRUE(w.inbox->ReaderMessage());
    EXPECT_EQ(w.inbox->ReaderMessage()->Id, first.front().Id) << "and open in the reader";
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("All"), "active"));
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Nav0"), "active"));

    // A synchronisation removes the page's last row before the user pages on: the next page starts right
    // after it all the same.
    w.inbox->Store()->Open().Execute("DELETE FROM messages WHERE id=" + std::to_string(first.back().Id));
    ASSERT_TRUE(w.Click("Next"));
    const std::vector<Header> second = w.Shown();
    ASSERT_EQ(second.size(), 50u);
    ASSERT_TRUE(second.front().Real);
    EXPECT_EQ(second.front().Real->MessageId, "<m49@example.test>") << "the row after the deleted one";
    EXPECT_EQ(second.back().Real->MessageId, "<m0@example.test>");
    EXPECT_EQ(w.PageText(), "Page 2");
    EXPECT_TRUE(w.Part("Prev")->isEnabled());

    ASSERT_TRUE(w.Click("Prev"));
    std::vector<Header> again = w.Shown();
    ASSERT_EQ(again.size(), 50u);
    EXPECT_EQ(again.front().Id, first.front().Id);
    EXPECT_NE(again.back().Id, first.back().Id) << "the deleted row is gone, the next one moved up";
    EXPECT_FALSE(w.Part("Prev")->isEnabled());
    // Prev on the first page loads the first page again.
    w.Part("Prev")->setEnabled(true);
    ASSERT_TRUE(w.Click("Prev"));
    EXPECT_EQ(Ids(w.Shown()), Ids(again));
    EXPECT_EQ(w.PageText(), "Page 1");
    w.Shot("pages-1360");
    for (auto [width, height] : {std::pair{900, 800}, {700, 600}, {390, 844}}) {
        w.Resize(width, height);
        w.Shot("pages-" + std::to_string(width));
        if (w.inbox->width() != width) {
            std::function<void(QWidget*, int)> dump = [&](QWidget* x, int depth) {
                if (x->isHidden() || depth > 7) return;
                if (x->minimumSizeHint().width() > 300 || x->minimumWidth() > 300)
                    std::cerr << std::string(depth * 2, ' ') << x->metaObject()->className() << " " << x->objectName().toStdString()
                              << " hint " << x->minimumSizeHint().width() << " min " << x->minimumWidth() << " w " << x->width() << "\n";
                for (QObject* c : x->children())
                    if (auto* cw = qobject_cast<QWidget*>(c)) dump(cw, depth + 1);
            };
            dump(w.inbox.get(), 0);
        }
    }
}

TEST(MessageList, TabsFilterAndAFullLastPageLeadsToAnEmptyOne) {
    Window w("tabs@example.test", 100);
    ASSERT_TRUE(w.Started());
    // 100 messages: the odd ones are unread, 1, 11, 21 ... are starred.
    ASSERT_TRUE(w.Click("Unread"));
    std::vector<Header> unread = w.Shown();
    ASSERT_EQ(unread.size(), 50u);
    for (const Header& r : unread) EXPECT_TRUE(r.Unread) << r.Subject;
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Unread"), "active"));
    EXPECT_FALSE(WidgetStyler::HasClass(w.Part("All"), "active"));
    EXPECT_TRUE(w.Part("Next")->isEnabled()) << "exactly 50 rows may have more after them";
    ASSERT_TRUE(w.Click("Next"));
    EXPECT_TRUE(w.Shown().empty());
    EXPECT_EQ(w.PageText(), "Aucun résultat");
    EXPECT_FALSE(w.Part("Empty")->isHidden());
    EXPECT_TRUE(w.Part("Prev")->isEnabled());
    EXPECT_FALSE(w.Part("Next")->isEnabled());

    ASSERT_TRUE(w.Click("Stars"));
    const std::vector<Header> starred = w.Shown();
    EXPECT_EQ(starred.size(), 10u);
    for (const Header& r : starred) EXPECT_TRUE(r.Favorite) << r.Subject;
    EXPECT_TRUE(w.Part("Empty")->isHidden());
    EXPECT_EQ(w.PageText(), "Page 1") << "a tab starts from the first page";
    EXPECT_TRUE(WidgetStyler::HasClass(w.Part("Nav1"), "active")) << "the inbox's starred tab is the favourites entry";
}

// The runs of the row painter's gold in a picture of the list.
int GoldPixels(const QImage& image) {
    int gold = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(0xFF, 0xD7, 0x00)) ++gold;
    return gold;
}

QImage Grab(QWidget* w) {
    QImage picture(w->size(), QImage::Format_ARGB32);
    picture.fill(Qt::white);
    w->render(&picture);
    return picture;
}

TEST(MessageList, TypingSearchesOnceAfterThePauseAndHighlightsTheTerm) {
    Window w("search@example.test", 60);
    ASSERT_TRUE(w.Started());
    auto* query = w.Part<QLineEdit>("Query");
    const int before = w.inbox->LoadGeneration();
    QTest::keyClicks(query, "ZOÉ");
    EXPECT_EQ(w.inbox->LoadGeneration(), before) << "no search while typing";
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.inbox->LoadGeneration(), before + 1) << "one search for the whole word";
    EXPECT_EQ(w.inbox->CurrentQuery(), "ZOÉ");
    EXPECT_EQ(w.inbox->property("SearchHighlight").toString(), "ZOÉ");
    const std::vector<Header> found = w.Shown();
    EXPECT_EQ(found.size(), 13u) << "every fourth sender but those with only an address, letter case ignored beyond ASCII";
    for (const Header& r : found) EXPECT_EQ(r.Sender, "Zoé Château");
    w.Rows()->viewport()->update();
    EXPECT_GT(GoldPixels(Grab(w.Rows()->viewport())), 100) << "the senders' matches are drawn on gold";
    w.Shot("search-1360");

    // Enter searches at once; a term in the subject, one in the addresses the previews show, one that
    // occurs nowhere.
    for (auto [term, rows] : {std::pair{"trimestriel 57", 3u}, {"P5", 11u}, {"été", 0u}}) {
        query->setText(QString::fromUtf8(term));
        const int typed = w.inbox->LoadGeneration();
        QTest::keyClick(query, Qt::Key_Return);
        ASSERT_TRUE(w.Settled(typed)) << term;
        EXPECT_FALSE(w.inbox->searchTimer.isActive()) << "Enter cancels the pause";
        EXPECT_EQ(w.Shown().size(), rows) << term;
        w.Rows()->viewport()->update();
        EXPECT_EQ(GoldPixels(Grab(w.Rows()->viewport())) > 0, rows > 0) << term;
    }
    EXPECT_EQ(w.PageText(), "Aucun résultat");
    // Clearing the field shows the whole folder again, without highlights.
    query->clear();
    ASSERT_TRUE(w.Settled(w.inbox->LoadGeneration()));
    EXPECT_EQ(w.Shown().size(), 50u);
    EXPECT_EQ(w.inbox->property("SearchHighlight").toString(), "");
}

TEST(MessageList, AConversationOpensInTheListAndStepsThroughItsReplies) {
    Window w("talks@example.test", 90, true);
    ASSERT_TRUE(w.Started());
    std::vector<Header> heads = w.Shown();
    ASSERT_EQ(heads.size(), 30u) << "three messages to a conversation";
    const Header head = heads.front();
    EXPECT_EQ(head.ConversationSize, 3);
    EXPECT_GT(head.ConversationHead, 0);

    // A click on the row's count opens the conversation.
    const QRect item = w.Rows()->visualRect(w.Rows()->model()->index(0, 0));
    const MessageRowLook look =
        MessageRowDelegate::Look(w.Rows(), head, true, false, false, w.inbox->Variant());
    const MessageRowGeometry g = MessageRowDelegate::Arrange(head, look, item, w.Rows()->font(), 0);
    ASSERT_FALSE(g.count.isEmpty());
    int before = w.inbox->LoadGeneration();
    QTest::mouseClick(w.Rows()->viewport(), Qt::LeftButton, {}, g.count.center());
    ASSERT_TRUE(w.Settled(before));
    std::vector<Header> open = w.Shown();
    ASSERT_EQ(open.size(), 32u) << "its two replies follow the head";
    EXPECT_TRUE(open[0].Expanded);
    EXPECT_TRUE(open[1].IsReplyRow());
    EXPECT_TRUE(open[2].IsReplyRow());
    EXPECT_FALSE(open[3].IsReplyRow());
    EXPECT_EQ(w.inbox->ExpandedHead(), head.ConversationHead);
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0) << "the head stays selected";
    w.Shot("conversation-1360");

    // Stepping goes through the replies and stops at the conversation's end.
    w.inbox->StepConversation(+1);
    EXPECT_EQ(w.inbox->ReaderMessage()->Id, open[1].Id);
    w.inbox->StepConversation(+1);
    EXPECT_EQ(w.inbox->ReaderMessage()->Id, open[2].Id);
    w.inbox->StepConversation(+1);
    EXPECT_EQ(w.inbox->ReaderMessage()->Id, open[2].Id) << "the next row is another conversation";
    w.inbox->StepConversation(-1);
    EXPECT_EQ(w.inbox->ReaderMessage()->Id, open[1].Id);

    // The reader's conversation button closes it again, back on the head.
    before = w.inbox->LoadGeneration();
    emit w.inbox->Layout().ToggleConversation(w.Part("ThreadToggle"), {});
    ASSERT_TRUE(w.Settled(before));
    EXPECT_EQ(w.Shown().size(), 30u);
    EXPECT_EQ(w.inbox->ExpandedHead(), 0);
    EXPECT_EQ(w.Rows()->currentIndex().row(), 0);
}

}  // namespace
}  // namespace tarnwick
