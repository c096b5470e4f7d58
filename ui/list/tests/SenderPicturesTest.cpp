// Sender pictures in the real window, offscreen, against Dovecot, with the window inside a main window
// as the program has it: a contact photo of the message's own book or of this computer wins, a site icon
// is asked for once per account and domain and only where the account's image rules allow it, never for
// the trash, the junk or a free-mail domain; sent mail keeps its initials; a badge whose row changed
// while its picture loaded shows the new row's; the cache keeps 384 keys; the rows paint the pictures.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QListView>
#include <QMainWindow>
#include <QTest>
#include <atomic>
#include <map>
#include <mutex>

#include "contacts/ContactPictures.h"
#include "list/SenderPictures.h"
#include "list/tests/ListWindow.h"
#include "mail/MailImages.h"
#include "reader/MailDocument.h"
#include "shell/ContactsView.h"
#include "support/ImageServer.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;

const std::string kUser = "pictures@example.test";

std::string Mail(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nTo: <pictures@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 09:00:00 +0000\r\nMessage-ID: <" + subject +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBonjour.\r\n";
}

std::string Png(QColor colour) {
    QImage image(96, 96, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64().toStdString();
}

ContactCard PhotoCard(const std::string& name, const std::string& address, QColor colour) {
    return ContactCard::Parse("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nEMAIL:" + address +
                              "\r\nPHOTO;ENCODING=b;TYPE=PNG:" + Png(colour) + "\r\nEND:VCARD\r\n");
}

// The site the icons come from: what it was asked, and how many answers ran at once at most.
struct IconSite {
    std::mutex lock;
    std::map<std::string, int> asked;
    std::atomic<int> running{0}, most{0};
    int Asked(const std::string& domain) {
        std::lock_guard hold(lock);
        return asked.count(domain) ? asked[domain] : 0;
    }
    std::optional<std::string> Answer(const std::string& domain) {
        {
            std::lock_guard hold(lock);
            ++asked[domain];
        }
        const int now = ++running;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
        QThread::msleep(20);
        --running;
        return "data:image/png;base64," + Png(Qt::blue);
    }
};

struct PicturesWindow : Window {
    QMainWindow host;
    std::shared_ptr<IconSite> site = std::make_shared<IconSite>();
    PicturesWindow()
        : Window(kUser, std::vector<std::string>{Mail("Ann Lee <ann@lee.org>", "Photo"),
                                                 Mail("Shop <news@shop.example>", "Icone"),
                                                 Mail("Bob <bob@gmail.com>", "Gratuit")}) {
        host.resize(1360, 900);
        host.setCentralWidget(inbox.get());
        host.show();
        Pictures().siteIcon = [site = site](const std::string& domain, std::stop_token) { return site->Answer(domain); };
    }
    ~PicturesWindow() {
        host.takeCentralWidget();
        inbox->setParent(nullptr);
    }
    SenderPictures& Pictures() { return inbox->Pictures(); }
    Header Row(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        EXPECT_NE(found, rows.end()) << subject;
        return found == rows.end() ? Header{} : *found;
    }
    // The row's picture once the search ended: its colour in the middle, or invalid for none.
    QColor Picture(const Header& row) {
        bool done = false;
        std::optional<QImage> picture;
        Pictures().SenderPicture(row, [&](std::optional<QImage> p) {
            picture = std::move(p);
            done = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return done; }, 10'000));
        return picture ? picture->pixelColor(picture->width() / 2, picture->height() / 2) : QColor();
    }
    void AddPerson(const ContactCard& card, std::optional<int> account) {
        Person person;
        person.Name = card.Get("FN");
        person.Address = card.Get("EMAIL");
        person.Account = account;
        person.Card = card;
        inbox->Contacts().People().push_back(person);
    }
};

Header Copy(Header row, int id, FolderSlot folder, std::string from = {}) {
    row.Id = id;
    row.Folder = folder;
    if (!from.empty()) row.Real->From = std::move(from);
    return row;
}

TEST(SenderPictures, PhotosLogosAndIconsByTheirRules) {
    PicturesWindow w;
    ASSERT_TRUE(w.Started());
    ASSERT_EQ(w.Shown().size(), 3u);
    const Header photo = w.Row("Photo"), shop = w.Row("Icone"), free = w.Row("Gratuit");
    w.AddPerson(PhotoCard("Ann Lee", "ann@lee.org", Qt::red), std::nullopt);
    w.AddPerson(PhotoCard("Otto", "otto@lee.org", Qt::green), 1);
    w.Pictures().RefreshSenderPictures(false);

    // Without a rule that allows remote images, no site is asked.
    EXPECT_EQ(w.Picture(shop), QColor());
    EXPECT_EQ(w.site->Asked("shop.example"), 0);
    w.inbox->Store()->SetImagePreference(photo.Account, std::nullopt, ImageChoice::All);
    // A key that gave nothing stays so until the cache is emptied (the rule change does that).
    EXPECT_EQ(w.Picture(shop), QColor());
    w.Pictures().RefreshSenderPictures(true);

    EXPECT_EQ(w.Picture(photo), QColor(Qt::red)) << "a photo of this computer's book";
    EXPECT_EQ(w.Picture(Copy(shop, 9001, FolderSlot::Trash, "a@trash.example")), QColor()) << "the trash asks no site";
    EXPECT_EQ(w.Picture(Copy(shop, 9002, FolderSlot::Junk, "a@junk.example")), QColor()) << "nor does the junk";
    EXPECT_EQ(w.site->Asked("trash.example") + w.site->Asked("junk.example"), 0);
    EXPECT_EQ(w.Picture(shop), QColor(Qt::blue));
    EXPECT_EQ(w.Picture(Copy(shop, 9010, FolderSlot::Trash)), QColor()) << "not even an icon already in";
    EXPECT_EQ(w.Picture(Copy(photo, 9003, FolderSlot::Trash)), QColor(Qt::red)) << "a photo shows in the trash";
    EXPECT_EQ(w.Picture(free), QColor());
    EXPECT_EQ(w.site->Asked("gmail.com"), 0) << "a free-mail site is never asked";
    EXPECT_EQ(w.Picture(Copy(photo, 9004, FolderSlot::Inbox, "Ann Lee <ann@lee.org>")), QColor());
    EXPECT_EQ(w.site->Asked("lee.org"), 0) << "an address with a display name gets nothing at all";

    EXPECT_EQ(w.Picture(shop), QColor(Qt::blue));
    EXPECT_EQ(w.Picture(Copy(shop, 9005, FolderSlot::Inbox, "sales@shop.example")), QColor(Qt::blue));
    EXPECT_EQ(w.site->Asked("shop.example"), 1) << "one request per account and domain";

    // A photo only in another account's book is not used; the message's own account's is.
    const Header otto = Copy(photo, 9006, FolderSlot::Inbox, "otto@lee.org");
    EXPECT_NE(w.Picture(otto), QColor(Qt::green));
    w.AddPerson(PhotoCard("Otto", "otto@lee.org", Qt::green), otto.Account);
    EXPECT_NE(w.Picture(otto), QColor(Qt::green)) << "the index is kept until a refresh";
    w.Pictures().RefreshSenderPictures(false);
    EXPECT_EQ(w.Picture(otto), QColor(Qt::green));
    EXPECT_EQ(w.Picture(shop), QColor(Qt::blue));
    EXPECT_EQ(w.site->Asked("shop.example"), 1) << "a refresh without clearing asks no site again";

    // The strictest protection refuses icons; after the rule change the site is asked again.
    w.inbox->Store()->SetImagePreference(photo.Account, std::nullopt, ImageChoice::Once);
    w.inbox->Store()->SetImagePreference(photo.Account, std::string("shop.example"), ImageChoice::Domain);
    w.Pictures().RefreshSenderPictures(true);
    EXPECT_EQ(w.Picture(shop), QColor(Qt::blue));
    EXPECT_EQ(w.site->Asked("shop.example"), 2);
    w.inbox->Store()->SetProtection(photo.Account, MailProtectionLevel::Strict);
    w.Pictures().RefreshSenderPictures(true);
    EXPECT_EQ(w.Picture(shop), QColor());
    EXPECT_EQ(w.site->Asked("shop.example"), 2);
    w.inbox->Store()->SetProtection(photo.Account, MailProtectionLevel::Standard);
    w.Pictures().RefreshSenderPictures(true);

    // A logo in the message's own document beats the site, also for free mail and in the trash.
    {
        MailDocument document;
        document.Text = "Bonjour.";
        document.Html = "<p>Bonjour.</p><img src=\"cid:logo@shop\">";
        document.Images->Add("cid:company-logo@gmail", "data:image/png;base64," + Png(Qt::yellow));
        w.inbox->Store()->StoreDocument(free, document);
    }
    EXPECT_EQ(w.Picture(free), QColor()) << "the message's key gave nothing before: it stays so";
    w.Pictures().RefreshSenderPictures(true);
    EXPECT_EQ(w.Picture(free), QColor(Qt::yellow));
    EXPECT_EQ(w.Picture(Copy(free, free.Id, FolderSlot::Trash)), QColor(Qt::yellow));
    EXPECT_EQ(w.site->Asked("gmail.com"), 0);

    // Sent mail and drafts show their initials: nothing is asked for them.
    EXPECT_TRUE(w.Pictures().RowPicture(Copy(shop, 9007, FolderSlot::Sent, "a@sent.example"), w.Rows()).isNull());
    EXPECT_TRUE(w.Pictures().RowPicture(Copy(shop, 9008, FolderSlot::Drafts, "a@draft.example"), w.Rows()).isNull());
    QTest::qWait(100);
    EXPECT_EQ(w.site->Asked("sent.example") + w.site->Asked("draft.example"), 0);

    // The rows paint what they find, once it is in.
    w.Rows()->viewport()->update();
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return !w.Pictures().RowPicture(shop, w.Rows()).isNull() && !w.Pictures().RowPicture(photo, w.Rows()).isNull();
    }, 10'000));
    w.Shot("sender-pictures-light");
    w.inbox->SetVariant(ThemeVariant::Dark);
    w.Shot("sender-pictures-dark");
    w.host.resize(700, 900);
    ASSERT_TRUE(WaitUntil([&] {
        QCoreApplication::processEvents();
        return w.inbox->width() <= 700;
    }));
    w.Shot("sender-pictures-narrow-dark");
    w.inbox->SetVariant(ThemeVariant::Light);
    w.Shot("sender-pictures-narrow-light");
}

TEST(SenderPictures, ABadgeShowsOnlyItsCurrentRowsPicture) {
    PicturesWindow w;
    ASSERT_TRUE(w.Started());
    const Header photo = w.Row("Photo"), shop = w.Row("Icone");
    w.AddPerson(PhotoCard("Ann Lee", "ann@lee.org", Qt::red), std::nullopt);
    w.inbox->Store()->SetImagePreference(photo.Account, std::nullopt, ImageChoice::All);
    w.Pictures().RefreshSenderPictures(true);
    ASSERT_EQ(w.Picture(photo), QColor(Qt::red));

    auto* badge = new SenderBadge(w.inbox.get());
    badge->resize(48, 48);
    badge->SetRow(shop);  // the icon is on its way
    const int before = badge->Generation();
    badge->SetRow(photo);  // the photo is decoded already
    EXPECT_GT(badge->Generation(), before);
    ASSERT_TRUE(WaitUntil([&] { return w.site->Asked("shop.example") == 1; }));
    QTest::qWait(200);
    ASSERT_FALSE(badge->Picture().isNull());
    EXPECT_EQ(badge->Picture().toImage().pixelColor(24, 24), QColor(Qt::red));

    // Sent mail: the badge keeps its initials.
    badge->SetRow(Copy(shop, 9100, FolderSlot::Sent));
    QTest::qWait(100);
    EXPECT_TRUE(badge->Picture().isNull());
    // A refresh of the window renews a badge bound to a row, and leaves a portrait's picture alone.
    auto* portrait = new SenderBadge(w.inbox.get());
    portrait->SetPicture(QPixmap::fromImage(QImage(8, 8, QImage::Format_RGB32)));
    badge->SetRow(shop);
    w.Pictures().RefreshSenderPictures(false);
    EXPECT_TRUE(WaitUntil([&] { return !badge->Picture().isNull(); }));
    EXPECT_FALSE(portrait->Picture().isNull());
}

TEST(SenderPictures, SiteIconsComeFromTheSiteThroughItsChecksOncePerDomain) {
    PicturesWindow w;
    ASSERT_TRUE(w.Started());
    testing::ImageServer server;
    w.Pictures().siteIcon = [client = server.Client(MailImages::kIconResponseBytes)](const std::string& domain,
                                                                                       std::stop_token token) {
        return MailImages::SiteIcon(domain, client, std::move(token));
    };
    const Header shop = w.Row("Icone");
    w.inbox->Store()->SetImagePreference(shop.Account, std::nullopt, ImageChoice::All);
    w.Pictures().RefreshSenderPictures(true);
    server.Clear();
    const char* const site = testing::ImageServer::kIcons;
    EXPECT_EQ(w.Picture(Copy(shop, 9201, FolderSlot::Trash, std::string("news@") + site)), QColor());
    EXPECT_TRUE(server.Targets().empty()) << "the trash asks the site nothing";
    EXPECT_TRUE(w.Picture(Copy(shop, 9202, FolderSlot::Inbox, std::string("news@") + site)).isValid());
    const std::vector<std::string> asked = server.Targets();
    ASSERT_FALSE(asked.empty());
    for (const std::string& target : asked) EXPECT_TRUE(target.starts_with(site)) << target;
    EXPECT_TRUE(w.Picture(Copy(shop, 9203, FolderSlot::Inbox, std::string("sales@") + site)).isValid());
    EXPECT_EQ(server.Targets(), asked) << "the domain's icon is fetched once";
}

TEST(SenderPictures, TheCacheKeepsAtMost384KeysAndOneTaskPerKey) {
    PicturesWindow w;
    ASSERT_TRUE(w.Started());
    AsyncSemaphore gate(2, 2);
    std::atomic<int> runs{0};
    const auto work = [&runs] {
        ++runs;
        return std::optional<QImage>();
    };
    const auto first = w.Pictures().CachedPicture("k0", gate, work);
    EXPECT_EQ(w.Pictures().CachedPicture("k0", gate, work), first) << "one task for concurrent requests";
    for (int i = 1; i < 384; ++i) w.Pictures().CachedPicture("k" + std::to_string(i), gate, work);
    EXPECT_EQ(w.Pictures().CachedKeys().size(), 384u);
    w.Pictures().CachedPicture("k384", gate, work);
    const std::vector<std::string> keys = w.Pictures().CachedKeys();
    EXPECT_EQ(keys.size(), 384u);
    EXPECT_EQ(keys.front(), "k1") << "the 385th key evicts the oldest";
    EXPECT_EQ(keys.back(), "k384");
    ASSERT_TRUE(WaitUntil([&] { return runs == 385 && gate.Available() == 2; }));
    EXPECT_TRUE(first->Finished);
}

}  // namespace
}  // namespace tarnwick
