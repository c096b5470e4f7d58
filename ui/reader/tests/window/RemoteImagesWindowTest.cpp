// Remote images in the reader of the real window, offscreen, against Dovecot and the local HTTPS image
// server: nothing loads by itself until the user asks or a standing permission applies; a permission
// writes its rule and fills the profile's image cache, which a second message then uses without a
// request; a batch over the byte budget keeps only what fits; junk never loads images by itself; a
// redirect to a private address is never followed.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QWebEngineView>
#include <algorithm>

#include "shell/ListView.h"
#include "reader/InboxReader.h"
#include "reader/InboxImages.h"
#include "list/tests/ListWindow.h"
#include "reader/tests/window/FrameScript.h"
#include "mail/MailImages.h"
#include "reader/MailHtml.h"
#include "reader/ReaderFrame.h"
#include "support/ImageServer.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace testing_list;
using testing::ImageServer;

// One mailbox per test.
const std::string kImagesUser = "images@example.test";
const std::string kBudgetUser = "images2@example.test";

std::string Html(const std::string& subject, const std::string& from, const std::string& html) {
    return "From: " + from + "\r\nTo: <images@example.test>\r\nSubject: " + subject +
           "\r\nDate: Mon, 3 Feb 2025 09:00:00 +0000\r\nMessage-ID: <" + subject +
           "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
}

std::string Images(const std::vector<std::string>& paths) {
    // A serif paragraph keeps the message in the web view.
    std::string html = "<p style=\"font-family:serif\">Les photos du lac.</p>";
    for (const std::string& path : paths) html += "<img src=\"https://images.example.com" + path + "\" width=\"40\" height=\"40\">";
    return html;
}

ImageServer& Server() {
    static ImageServer* server = new ImageServer();
    return *server;
}

struct ImagesWindow : Window {
    ImagesWindow(const std::string& user, const std::vector<std::pair<std::string, std::string>>& messages)  // (folder, source)
        : Window(std::vector<std::pair<std::string, int>>{{user, 0}}, false, [&](const std::string& to) {
              for (const auto& [folder, message] : messages) Peers::Get().dovecot.Deliver(to, folder, message);
          }) {
        inbox->Images().loadImages = [](const MailHtml& html, const AccountCache* cache, int account, std::stop_token token) {
            return MailImages::LoadForReader(html.Remote(), cache, account, Server().Client(), ImageClock::now(), token);
        };
        Server().Clear();
    }
    Header Open(const std::string& subject) {
        const std::vector<Header> rows = Shown();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const Header& r) { return r.Subject == subject; });
        EXPECT_NE(found, rows.end()) << subject;
        Rows()->setCurrentIndex(Rows()->model()->index(static_cast<int>(found - rows.begin()), 0));
        EXPECT_TRUE(WaitUntil([&] { return inbox->Reader().DocumentReady(); }, 60'000)) << subject;
        return *found;
    }
    QString Script(const QString& script) { return FrameScript(*inbox, script); }
    bool FrameHasImage() {
        return Script("document.querySelector('iframe').srcdoc.includes('data:image/png;base64,iVBOR')") == "true";
    }
    // Waits for a download to end and the frame drawn again.
    bool Downloaded() {
        return WaitUntil([&] { return !inbox->Images().ImagesLoading() && inbox->Reader().DocumentReady(); }, 60'000);
    }
    QString ImageLabel() const { return Part<QLabel>("ImageLabel")->text(); }
    std::int64_t CachedRows() const {
        return AccountCache(Profile()).Open().ScalarInt("SELECT count(*) FROM remote_images_v1").value_or(-1);
    }
    void Choose(const char* rule) {
        QMenu* menu = inbox->Images().ImageMenu();
        ASSERT_TRUE(menu);
        inbox->Images().BuildImageMenu(menu);
        auto* option = menu->findChild<QAbstractButton*>(rule);
        ASSERT_TRUE(option) << rule;
        option->click();
    }
};

TEST(RemoteImagesWindow, ShowImagesLoadsAndRedrawsAndAPermissionFillsTheCache) {
    ImagesWindow w(kImagesUser, {{"INBOX", Html("Photos", "Zoé <zoe@example.test>", Images({"/a.png", "/b.png"}))},
                    {"INBOX", Html("Encore", "Zoé <zoe@example.test>", Images({"/a.png", "/b.png"}))},
                    {"INBOX", Html("Ailleurs", "Paul <paul@elsewhere.test>", Images({"/c.png"}))},
                    {"INBOX", Html("Natif", "Zoé <zoe@example.test>",
                                   "<p>Photo</p><img src=\"https://images.example.com/d.png\" alt=\"A\">")}});
    ASSERT_TRUE(w.Started());

    // Nothing is fetched by itself: the button offers the images, the menu the permissions.
    w.Open("Ailleurs");
    QTest::qWait(300);
    EXPECT_TRUE(Server().Targets().empty());
    EXPECT_TRUE(w.Part("RemoteImages")->isVisible());
    EXPECT_TRUE(w.Part("ImageRule")->isVisible());
    EXPECT_EQ(w.ImageLabel(), QStringLiteral("Afficher les images"));
    EXPECT_EQ(w.inbox->Images().ReaderChoice(), ImageChoice::Once);
    EXPECT_EQ(w.inbox->Images().ReaderDomain(), "elsewhere.test");
    EXPECT_FALSE(w.FrameHasImage());
    w.Shot("images-offered");
    if (std::getenv("TARNWICK_SHOTS")) {
        w.inbox->SetVariant(ThemeVariant::Dark);
        w.Resize(1000, 900);
        QTest::qWait(200);
        w.Shot("images-offered-1000-dark");
        w.inbox->SetVariant(ThemeVariant::Light);
        w.Resize(1360, 900);
        QTest::qWait(200);
    }

    // "Afficher les images": this message only, downloaded, drawn again, kept out of the cache.
    QTest::mouseClick(w.Part<QAbstractButton>("RemoteImages"), Qt::LeftButton);
    ASSERT_TRUE(w.Downloaded());
    ASSERT_TRUE(w.inbox->Images().ReaderImages());
    EXPECT_EQ(w.inbox->Images().ReaderImages()->size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return w.FrameHasImage(); }));
    EXPECT_TRUE(w.Part("ImageLabel")->isHidden()) << "all arrived: the button only opens the menu";
    EXPECT_TRUE(w.Part("RemoteImages")->isVisible());
    EXPECT_EQ(w.Part("RemoteImages")->accessibleName(), QStringLiteral("Options des images distantes"));
    EXPECT_EQ(Server().Targets(), (std::vector<std::string>{"images.example.com/c.png"}));
    EXPECT_EQ(w.CachedRows(), 0) << "a one-off look leaves nothing behind";
    EXPECT_EQ(w.inbox->Images().RememberedSets(), 0u);
    w.Shot("images-shown");

    // The permission menu writes the rules.
    w.Open("Photos");
    Server().Clear();
    EXPECT_FALSE(w.FrameHasImage());
    if (const char* dir = std::getenv("TARNWICK_SHOTS")) {
        QMenu* menu = w.inbox->Images().ImageMenu();
        ASSERT_TRUE(menu);
        menu->popup(w.Part("ImageRule")->mapToGlobal(QPoint(0, w.Part("ImageRule")->height())));
        QTest::qWait(200);
        menu->grab().save(QString::fromStdString(std::string(dir) + "/images-menu.png"));
        menu->close();
    }
    w.Choose("RuleDomain");
    EXPECT_EQ(w.inbox->Store()->ImageRules(0), (std::vector<std::string>{"example.test"}));
    EXPECT_EQ(w.inbox->Images().ReaderChoice(), ImageChoice::Domain);
    ASSERT_TRUE(w.Downloaded());
    EXPECT_TRUE(WaitUntil([&] { return w.FrameHasImage(); }));
    EXPECT_EQ(Server().Targets().size(), 2u);
    EXPECT_EQ(w.CachedRows(), 2);
    EXPECT_EQ(w.inbox->Images().RememberedSets(), 1u);
    w.Choose("RuleAll");
    EXPECT_EQ(w.inbox->Store()->ImageRules(0), (std::vector<std::string>{"*", "example.test"}));
    w.Choose("RuleDomain");
    EXPECT_EQ(w.inbox->Store()->ImageRules(0), (std::vector<std::string>{"example.test"})) << "all senders removed";

    // A second message of the permitted domain loads by itself, from the cache: no request.
    Server().Clear();
    w.Open("Encore");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Images().ReaderImages() && w.inbox->Images().ReaderImages()->size() == 2; }, 60'000));
    ASSERT_TRUE(w.Downloaded());
    EXPECT_TRUE(WaitUntil([&] { return w.FrameHasImage(); }));
    EXPECT_TRUE(Server().Targets().empty());
    // And the first again, from the images this window kept.
    w.Open("Photos");
    EXPECT_TRUE(w.inbox->Images().ReaderImages());
    EXPECT_TRUE(WaitUntil([&] { return w.FrameHasImage(); }));
    EXPECT_TRUE(Server().Targets().empty());

    // A newsletter drawn natively is built again with its picture.
    Server().Clear();
    w.Open("Natif");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Images().ReaderImages() && w.inbox->Images().ReaderImages()->size() == 1; }, 60'000));
    ASSERT_TRUE(w.Downloaded());
    EXPECT_FALSE(w.inbox->Reader().Frame());
    ASSERT_TRUE(WaitUntil([&] {
        return w.inbox->Reader().NativeView() && w.inbox->Reader().NativeView()->findChildren<QLabel*>(QStringLiteral("pictureAlt")).isEmpty();
    }));
    EXPECT_EQ(Server().Targets(), (std::vector<std::string>{"images.example.com/d.png"}));

    // Back to "on request": the rule goes, the next message waits again.
    w.Choose("RuleOnce");
    EXPECT_TRUE(w.inbox->Store()->ImageRules(0).empty());
}

TEST(RemoteImagesWindow, BudgetRedirectsAndJunkKeepImagesOut) {
    std::string redirected = "<p style=\"font-family:serif\">Redirigé.</p><img src=\"https://images.example.com/to?u=https://inside.example.com/a.png\">";
    ImagesWindow w(kBudgetUser, {{"INBOX", Html("Lourd", "Zoé <zoe@example.test>",
                                   Images({"/big/1.png", "/big/2.png", "/big/3.png", "/big/4.png", "/big/5.png", "/big/6.png"}))},
                    {"INBOX", Html("Détour", "Zoé <zoe@example.test>", redirected)},
                    {"Junk", Html("Indésirable", "Zoé <zoe@example.test>", Images({"/d.png"}))}});
    // Images of every sender are allowed, even so junk waits.
    AccountCache(w.Profile()).SetImagePreference(0, std::nullopt, ImageChoice::All);
    ASSERT_TRUE(w.Started());

    // Four images of 4 MB fit in the batch's 18 MB; the others stay missing and the button offers again.
    w.Open("Lourd");
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Images().ImagesLoading(); }, 10'000)) << "a standing permission loads by itself";
    ASSERT_TRUE(w.Downloaded());
    ASSERT_TRUE(w.inbox->Images().ReaderImages());
    EXPECT_EQ(w.inbox->Images().ReaderImages()->size(), 4u);
    EXPECT_EQ(w.ImageLabel(), QStringLiteral("Réessayer les images"));
    EXPECT_TRUE(w.Part("ImageLabel")->isVisible());
    EXPECT_EQ(w.inbox->Images().RememberedSets(), 0u) << "an incomplete set is not kept";

    // A redirect to a private address is refused: no image, no request there.
    Server().Clear();
    w.Open("Détour");
    ASSERT_TRUE(w.Downloaded());
    ASSERT_TRUE(WaitUntil([&] { return w.inbox->Images().ReaderImages().has_value(); }));
    EXPECT_TRUE(w.inbox->Images().ReaderImages()->empty());
    for (const std::string& target : Server().Targets()) EXPECT_FALSE(target.starts_with("inside.")) << target;
    for (const std::string& address : Server().Opened()) EXPECT_NE(address, "10.0.0.7");

    // Junk: no download, no permission button, whatever the stored permissions.
    w.inbox->List().Navigate(FolderSlot::Junk, ListTab::All, 1);
    ASSERT_TRUE(w.Settled(w.inbox->List().LoadGeneration() - 1));
    Server().Clear();
    w.Open("Indésirable");
    QTest::qWait(500);
    EXPECT_FALSE(w.inbox->Images().ImagesLoading());
    EXPECT_FALSE(w.inbox->Images().ReaderImages());
    EXPECT_TRUE(Server().Targets().empty());
    EXPECT_TRUE(w.Part("ImageRule")->isHidden());
    EXPECT_EQ(w.inbox->Images().ReaderChoice(), ImageChoice::Once);
    EXPECT_TRUE(w.Part("RemoteImages")->isVisible());
    w.Shot("images-junk");
}

}  // namespace
}  // namespace tarnwick
