// The quick and advanced search pages on the real window, offscreen, against Dovecot and the key store
// peer: the filters by account, period, sender and attachment, the headings, the pause that lets only
// the last of several keystrokes query the store, the reset, and a tapped result opened in the mail view.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "shell/ListView.h"
#include "search/InboxSearchPages.h"
#include "mail/tests/MaildirCorpus.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using testing::Account;
using testing::LiveWindow;
using testing::MailPeers;

std::string Mail(const std::string& from, const std::string& subject, std::int64_t ageSeconds, bool attached,
                  const std::string& id) {
    const QString date = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds).toString(Qt::RFC2822Date);
    std::string m = "From: " + from + "\r\nTo: someone@example.test\r\nSubject: " + subject +
                    "\r\nDate: " + date.toStdString() + "\r\nMessage-ID: <" + id + "@example.test>\r\nMIME-Version: 1.0\r\n";
    if (!attached) return m + "Content-Type: text/plain; charset=utf-8\r\n\r\nBonjour.\r\n";
    return m + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
               "Ci-joint.\r\n--b\r\nContent-Type: application/pdf; name=\"f.pdf\"\r\nContent-Disposition: attachment; "
               "filename=\"f.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--b--\r\n";
}

constexpr std::int64_t kDay = 86'400;

struct SearchWindow {
    LiveWindow w;
    SearchWindow() {
        // The mailboxes are the program's: they are filled once for every test.
        static const bool filled = [] {
            Fill();
            return true;
        }();
        (void)filled;
        w.Seed({{Account("alice"), "secret"}, {Account("bob"), "secret"}, {Account("carol"), "secret"}},
               {{"read_delay", -1}});
        w.Make();
    }
    struct Item {
        std::string From, Subject;
        std::int64_t Age;  // seconds before now, as the server dates the message
        bool Attached;
    };
    // Writes the user's INBOX straight into Dovecot's maildir, each file dated as its item says.
    static void Put(const std::string& user, const std::string& tag, const std::vector<Item>& items) {
        namespace fs = std::filesystem;
        const auto& d = MailPeers::Get().dovecot;
        testing::SeedMaildir(d, user, "INBOX", static_cast<int>(items.size()), tag, [&](int n) {
            const Item& item = items[static_cast<std::size_t>(n)];
            return Mail(item.From, item.Subject, item.Age, item.Attached, tag + std::to_string(n));
        });
        const auto now = std::chrono::system_clock::now();
        for (const auto& file : fs::directory_iterator(d.Root() / "mail" / user / "Maildir" / "cur")) {
            const std::string name = file.path().filename();
            const auto from = name.find("." + tag), to = name.find(".seed");
            if (from == std::string::npos || to == std::string::npos) continue;
            const int n = std::stoi(name.substr(from + 1 + tag.size(), to - from - 1 - tag.size()));
            const auto when = now - std::chrono::seconds(items[static_cast<std::size_t>(n)].Age);
            fs::last_write_time(file.path(), fs::file_time_type::clock::from_sys(
                                                 std::chrono::time_point_cast<std::chrono::system_clock::duration>(when)));
        }
    }
    static void Fill() {
        Put("alice@example.test", "a",
            {{"Dana <dana@example.test>", "Facture du lac", 2 * 3600, true},
             {"Éric <eric@example.test>", "Sortie au lac", 3 * kDay, false},
             {"Dana <dana@example.test>", "Photos du lac", 20 * kDay, true},
             {"Fanny <fanny@example.test>", "Ancien lac", 100 * kDay, false}});
        Put("bob@example.test", "b", {{"Dana <dana@example.test>", "Lac gelé", 3600, false}});
        std::vector<Item> zebras;
        for (int i = 0; i < 50; ++i) zebras.push_back({"Gil <gil@example.test>", "Zèbre " + std::to_string(i), (i == 0 ? 40 : 1) * kDay, false});
        Put("carol@example.test", "c", zebras);
    }
    Inbox& inbox() { return *w.inbox; }
    template <class T>
    T* Find(const char* name) {
        QWidget* page = inbox().ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
    QString Heading() {
        auto* heading = Find<QLabel>("SearchHeading");
        return heading ? heading->text() : QString();
    }
    // Waits for the heading a change leads to (a heading is only ever replaced by the newest run).
    bool Shows(const QString& heading) {
        return WaitUntil([&] { return Heading() == heading && inbox().SearchPages().SearchGeneration() > 0; });
    }
    std::size_t ResultRows() { return inbox().ScreenContent()->findChildren<QAbstractButton*>("SearchResult").size(); }
};

TEST(SearchPages, TheAdvancedSearchFiltersByAccountPeriodSenderAndAttachment) {
    SearchWindow s;
    Inbox& inbox = s.inbox();
    ASSERT_TRUE(s.w.Start());

    // Entered from the list of a real profile: no sample word, every inbox message.
    inbox.Go(pages::kAdvancedSearch);
    ASSERT_NE(s.Find<QLineEdit>("SearchText"), nullptr);
    EXPECT_EQ(s.Find<QLineEdit>("SearchText")->text(), "");
    QStringList texts;
    for (QLabel* label : inbox.ScreenContent()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Recherche avancée"));
    EXPECT_TRUE(texts.contains("Recherchez parmi les messages disponibles sur cet appareil."));
    EXPECT_TRUE(s.Shows("50 premiers résultats"));

    s.Find<QLineEdit>("SearchText")->setText("lac");
    ASSERT_TRUE(s.Shows("5 résultat(s)"));
    s.Find<QComboBox>("SearchAccount")->setCurrentIndex(1);
    ASSERT_TRUE(s.Shows("4 résultat(s)"));
    s.Find<QComboBox>("SearchPeriod")->setCurrentIndex(2);
    ASSERT_TRUE(s.Shows("2 résultat(s)"));
    s.Find<QLineEdit>("SearchSender")->setText("DANA");
    ASSERT_TRUE(s.Shows("1 résultat(s)"));
    s.Find<QLineEdit>("SearchSender")->clear();
    s.Find<QComboBox>("SearchPeriod")->setCurrentIndex(3);
    ASSERT_TRUE(s.Shows("3 résultat(s)"));
    s.Find<QCheckBox>("SearchAttached")->click();
    ASSERT_TRUE(s.Shows("2 résultat(s)"));
    EXPECT_EQ(s.ResultRows(), 2u);

    // Five keystrokes in a row query the store once.
    const int queries = inbox.SearchPages().SearchQueries();
    for (const char* typed : {"F", "Fa", "Fac", "Fact", "Factu"}) s.Find<QLineEdit>("SearchText")->setText(typed);
    ASSERT_TRUE(s.Shows("1 résultat(s)"));
    EXPECT_EQ(inbox.SearchPages().SearchQueries(), queries + 1);

    // The state stays while the page is left.
    inbox.Go(pages::kList);
    inbox.Go(pages::kAdvancedSearch);
    EXPECT_EQ(s.Find<QLineEdit>("SearchText")->text(), "Factu");
    EXPECT_TRUE(s.Find<QCheckBox>("SearchAttached")->isChecked());
    EXPECT_EQ(s.Find<QComboBox>("SearchPeriod")->currentIndex(), 3);
    ASSERT_TRUE(s.Shows("1 résultat(s)"));

    // Reset: an empty form that searches without filters.
    s.Find<QAbstractButton>("SearchReset")->click();
    ASSERT_TRUE(WaitUntil([&] { return s.Find<QLineEdit>("SearchText") && s.Find<QLineEdit>("SearchText")->text().isEmpty(); }));
    EXPECT_FALSE(s.Find<QCheckBox>("SearchAttached")->isChecked());
    EXPECT_EQ(s.Find<QComboBox>("SearchAccount")->currentIndex(), 0);
    EXPECT_EQ(s.Find<QComboBox>("SearchPeriod")->currentIndex(), 0);
    ASSERT_TRUE(s.Shows("50 premiers résultats"));
    // 49 of the 50 zebras are from the last 30 days.
    s.Find<QLineEdit>("SearchText")->setText("zèbre");
    ASSERT_TRUE(s.Shows("50 premiers résultats"));
    s.Find<QComboBox>("SearchPeriod")->setCurrentIndex(3);
    ASSERT_TRUE(s.Shows("49 résultat(s)"));

    // A tapped result opens in the mail view, the results as the list.
    s.Find<QLineEdit>("SearchText")->setText("gelé");
    ASSERT_TRUE(s.Shows("1 résultat(s)"));
    s.Find<QAbstractButton>("SearchResult")->click();
    EXPECT_EQ(inbox.Page(), pages::kMessage);
    ASSERT_TRUE(inbox.List().ReaderMessage());
    EXPECT_EQ(inbox.List().ReaderMessage()->Subject, "Lac gelé");
    ASSERT_EQ(inbox.List().ShownRows().size(), 1u);
    EXPECT_EQ(inbox.List().CurrentQuery(), "gelé");
    EXPECT_EQ(inbox.Layout().Part<QLabel>("BoxTitle")->text(), "Résultats");
    EXPECT_EQ(inbox.Layout().Part<QLabel>("Page")->text(), "Recherche");
    EXPECT_FALSE(inbox.Layout().Part("Prev")->isEnabled());
    EXPECT_FALSE(inbox.Layout().Part("Next")->isEnabled());
}

TEST(SearchPages, TheQuickSearchKeepsItsTextIntoTheFilters) {
    SearchWindow s;
    Inbox& inbox = s.inbox();
    ASSERT_TRUE(s.w.Start());
    inbox.SearchPages().SetSearchText("");
    inbox.Go(pages::kQuickSearch);
    ASSERT_NE(s.Find<QLineEdit>("SearchText"), nullptr);
    EXPECT_EQ(s.Find<QLineEdit>("SearchSender"), nullptr) << "the quick form has no sender filter";
    EXPECT_EQ(s.Find<QComboBox>("SearchPeriod"), nullptr);
    s.Find<QLineEdit>("SearchText")->setText("sortie");
    ASSERT_TRUE(s.Shows("1 résultat(s)"));
    s.Find<QAbstractButton>("SearchFilters")->click();
    ASSERT_TRUE(WaitUntil([&] { return inbox.Page() == pages::kAdvancedSearch; }));
    EXPECT_EQ(s.Find<QLineEdit>("SearchText")->text(), "sortie");
    ASSERT_TRUE(s.Shows("1 résultat(s)"));

    // A store that cannot answer: its sentence takes the results' place, the form stays.
    QThreadPool::globalInstance()->waitForDone();
    ConnectionPool::ClearAll();
    {
        std::ofstream broken(s.w.Profile() / "accounts.sqlite3", std::ios::binary | std::ios::trunc);
        broken << std::string(8192, 'x');
    }
    s.Find<QLineEdit>("SearchText")->setText("sorties");
    ASSERT_TRUE(WaitUntil([&] { return s.Find<QLabel>("SearchFailure") != nullptr; }));
    EXPECT_FALSE(s.Find<QLabel>("SearchFailure")->text().isEmpty());
    EXPECT_EQ(s.Find<QLabel>("SearchHeading"), nullptr);
    EXPECT_TRUE(s.Find<QLineEdit>("SearchText")->isEnabled());
}

}  // namespace
}  // namespace tarnwick
