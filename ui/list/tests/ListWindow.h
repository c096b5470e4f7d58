#pragma once
// The window of the list tests: a profile whose store was filled by synchronising mail the test wrote
// into Dovecot, shown offscreen; and the helpers that look at what it draws.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Files.h"
#include "layout/Skeleton.h"
#include "mail/AccountCacheSync.h"
#include "mail/MailTransport.h"
#include "mail/MailWire.h"
#include "mail/tests/MaildirCorpus.h"
#include "shell/Inbox.h"
#include "shell/tests/DovecotPeers.h"
#include "shell/tests/TestApp.h"
#include "shell/tests/WindowWaits.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/DovecotPeer.h"
#include "support/TestCa.h"

namespace tarnwick::testing_list {

using testing::ChecksEnded;
using testing::ListGeneration;
using testing::ListLoading;
using testing::Receiving;
using testing::ShownRows;
using testing::StartFinished;

namespace fs = std::filesystem;

// One user per scenario, so each store is synchronised from a mailbox of its own.
inline const std::vector<testing::DovecotPeer::User> kUsers = {
    {"pages@example.test", "secret"},  {"tabs@example.test", "secret"},   {"talks@example.test", "secret"},
    {"search@example.test", "secret"}, {"look@example.test", "secret"},   {"focus@example.test", "secret"},
    {"shots@example.test", "secret"},  {"drawer@example.test", "secret"}, {"scope0@example.test", "secret"},
    {"scope1@example.test", "secret"}, {"scope2@example.test", "secret"}, {"reader@example.test", "secret"},
    {"images@example.test", "secret"}, {"images2@example.test", "secret"}, {"find@example.test", "secret"},
    {"loading@example.test", "secret"}, {"contacts@example.test", "secret"}, {"pictures@example.test", "secret"}};

using Peers = testing::DovecotPeers<kUsers>;

inline Profile Account(const std::string& user) {
    return testing::LoopbackAccount(user, Peers::Get().dovecot.ImapsPort(), "Alice");
}

// 3 February 2025 08:00 UTC.
constexpr std::int64_t kFirstDate = 1738569600;

// Message n: one minute newer than n - 1; every third starts a conversation the next two answer; the
// senders' names go beyond ASCII, every seventh has only an address.
inline std::string Message(int n) {
    const int root = n - n % 3;
    const std::string number = std::to_string(n);
    std::string m;
    m += n % 7 == 0 ? "From: <p" + number + "@example.test>\r\n"
                    : std::string("From: =?UTF-8?Q?") +
                          (n % 4 == 0   ? "=C3=89lodie_N=C3=BC=C3=B1ez"
                           : n % 4 == 1 ? "S=C3=A9bastien_Roy"
                           : n % 4 == 2 ? "Zo=C3=A9_Ch=C3=A2teau"
                                        : "Marc_Keller") +
                          "?= <p" + number + "@example.test>\r\n";
    m += "To: Alice <alice@example.test>\r\n";
    m += "Subject: " + std::string(n % 3 == 0 ? "" : "Re: ") + "Rapport trimestriel " + std::to_string(root) +
         "\r\n";
    const int minutes = n % 60, hours = 8 + n / 60;
    char date[80];
    std::snprintf(date, sizeof date, "Date: Mon, 3 Feb 2025 %02d:%02d:00 +0000\r\n", hours, minutes);
    m += date;
    m += "Message-ID: <m" + number + "@example.test>\r\n";
    if (n != root)
        m += "In-Reply-To: <m" + std::to_string(root) + "@example.test>\r\nReferences: <m" +
             std::to_string(root) + "@example.test>\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    m += "Bonjour, voici le point " + number + " du rapport : budget validé, réunion jeudi.\r\n";
    return m;
}

// A profile with the user's account, its store filled by synchronising the user's Dovecot mailbox.
struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    fs::path Profile() const { return data.path() / "mail"; }

    Window(const std::string& user, int count, bool conversations = false)
        : Window(std::vector<std::pair<std::string, int>>{{user, count}}, conversations) {}
    // The user's INBOX given these messages (whole sources, oldest first) instead of the numbered ones.
    Window(const std::string& user, const std::vector<std::string>& messages)
        : Window(std::vector<std::pair<std::string, int>>{{user, 0}}, false, [&](const std::string& to) {
              for (const std::string& message : messages) Peers::Get().dovecot.Deliver(to, "INBOX", message);
          }) {}
    // One account per user, in order, each user's mailbox given count messages first (or what fill puts
    // there).
    Window(const std::vector<std::pair<std::string, int>>& users, bool conversations,
           const std::function<void(const std::string&)>& fill = {}) {
        App();
        for (const auto& [user, count] : users) fill ? fill(user) : Seed(user, count);
        {
            AccountCache store(Profile());
            const AccountSecret secret(nullptr, nullptr, "secret", "secret");
            for (const auto& [user, count] : users) {
                store.Save(Account(user), nullptr);
                store.Save(Account(user), &secret);
            }
            AccountCacheSync sync(store);
            for (std::size_t i = 0; i < users.size(); ++i) {
                MailTransport transport(Account(users[i].first), secret);
                transport.SyncFolders(sync, static_cast<int>(i), {}, {});
                if (conversations)
                    store.SetPreference(AccountCache::ConversationSetting(static_cast<int>(i)), 1);
            }
        }
        ConnectionPool::ClearAll();
        inbox = std::make_unique<Inbox>(std::vector<std::string>{}, data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->show();
    }
    // Writes count messages into the user's INBOX, dated one minute apart from kFirstDate as their Date
    // lines say (Dovecot dates a message by its file).
    static void Seed(const std::string& user, int count) {
        testing::SeedMaildir(Peers::Get().dovecot, user, "INBOX", count, "m", Message);
        for (const auto& file :
             fs::directory_iterator(Peers::Get().dovecot.Root() / "mail" / user / "Maildir" / "cur")) {
            const std::string name = file.path().filename();
            const auto from = name.find(".m"), to = name.find(".seed");
            if (from == std::string::npos || to == std::string::npos) continue;
            const int n = std::stoi(name.substr(from + 2, to - from - 2));
            const auto when =
                std::chrono::system_clock::time_point(std::chrono::seconds(kFirstDate + 60 * n));
            fs::last_write_time(file.path(), fs::file_time_type::clock::from_sys(when));
        }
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
        for (int i = 0; i < 8 && inbox->size() != QSize(width, height); ++i) {
            inbox->resize(width, height);
            QCoreApplication::processEvents();
        }
    }
    QListView* Rows() const { return Part<QListView>("Rows"); }
    std::vector<Header> Shown() const { return ShownRows(*inbox); }
    QString PageText() const { return Part<QLabel>("Page")->text(); }
    // Clicks a button and waits for the load it starts.
    bool Click(std::string_view name) {
        const int before = ListGeneration(*inbox);
        QTest::mouseClick(Part<QAbstractButton>(name), Qt::LeftButton);
        return Settled(before);
    }
    bool Settled(int before) {
        return WaitUntil([&] { return ListGeneration(*inbox) > before && !ListLoading(*inbox); });
    }
    // The start sequence, its first page and the start-up check with the reload it ends with.
    bool Started() {
        return WaitUntil([&] {
            return StartFinished(*inbox) && ListGeneration(*inbox) > 0 && !ListLoading(*inbox) && !Receiving(*inbox) &&
                   (inbox->Unlocked().empty() || ChecksEnded(*inbox) > 0);
        });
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

inline std::vector<int> Ids(const std::vector<Header>& rows) {
    std::vector<int> ids;
    for (const Header& r : rows) ids.push_back(r.Id);
    return ids;
}

// The runs of the row painter's gold in a picture of the list.
inline int GoldPixels(const QImage& image) {
    int gold = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(0xFF, 0xD7, 0x00)) ++gold;
    return gold;
}

inline QImage Grab(QWidget* w) {
    QImage picture(w->size(), QImage::Format_ARGB32);
    picture.fill(Qt::white);
    w->render(&picture);
    return picture;
}

}  // namespace tarnwick::testing_list
