// The remote-image cards of the advanced settings page on the real window, offscreen: the protection
// level saves the account's key and the page follows it (no permission card under strict protection),
// the all-senders switch stores its rule, and each permitted domain has a row that removes it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>

#include "shell/tests/LiveWindow.h"
#include "store/AccountCache.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::Account;
using testing::LiveWindow;

struct ImageSettings : LiveWindow {
    // Waits for the pool's jobs, delivers what they posted, then carries out pending deleteLater
    // calls, which processEvents leaves alone when called outside an event loop. Without that last
    // step a replaced widget could still be found by name. The rounds repeat because a delivered
    // answer can start another job.
    void Settle() const {
        for (int i = 0; i < 3; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // The cards of the page, light and dark, as PNG under $TARNWICK_SHOTS when that is set.
    void Shot(const std::string& name) const {
        const char* dir = std::getenv("TARNWICK_SHOTS");
        QWidget* level = Find("MailProtectionLevel");
        if (!dir || !level) return;
        for (ThemeVariant variant : {ThemeVariant::Light, ThemeVariant::Dark}) {
            inbox->SetVariant(variant, true);
            Settle();
            // Looked up again after each change of variant, so a page pointer from before the
            // change is never rendered.
            QWidget* page = inbox->ScreenContent()->findChild<QWidget*>("AdvancedPage");
            if (!page) return;
            // A new QImage holds undefined pixels, hence the transparent fill before rendering.
            // Rendering the page widget itself also takes in what the scroll area would cut off.
            QImage picture(page->size(), QImage::Format_ARGB32_Premultiplied);
            picture.fill(Qt::transparent);
            page->render(&picture);
            picture.save(QString::fromStdString(std::string(dir) + "/" + name + (variant == ThemeVariant::Dark ? "-dark" : "") + ".png"));
        }
        inbox->SetVariant(ThemeVariant::Light, true);
        Settle();
    }
    // Settles first, so the search sees the page as it stands after the last action. The pointer
    // may not outlive the next redraw: call Find again after anything that draws the page anew.
    // Returns null when there is no screen or no child of that name and type.
    template <class T = QWidget>
    T* Find(const QString& name) const {
        Settle();
        QWidget* page = inbox->ScreenContent();
        return page ? page->findChild<T*>(name) : nullptr;
    }
};

TEST(ImageSettingsWindow, LevelAndPermissionsAreStoredPerAccount) {
    ImageSettings w;
    w.Seed({{Account("alice"), "secret"}});
    {
        // The rules are written before the window exists, and the scope ends this store before the
        // pool is cleared and the window opens the same profile.
        AccountCache store(w.Profile());
        store.SetImagePreference(0, "news.example.com", ImageChoice::Domain);
        store.SetImagePreference(0, "shop.example.org", ImageChoice::Domain);
    }
    ConnectionPool::ClearAll();
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    inbox.Go(kAdvanced);

    auto* level = w.Find<QComboBox>("MailProtectionLevel");
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->currentIndex(), 1) << "Standard without a stored level";
    ASSERT_NE(w.Find("ImagePrivacy"), nullptr);
    ASSERT_NE(w.Find<QAbstractButton>("Remove@news.example.com"), nullptr);
    w.Shot("image-settings");
    w.Find<QAbstractButton>("Remove@news.example.com")->click();
    // Read straight after the click with no settling, so the removal must reach the store within
    // the click itself.
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"shop.example.org"}));
    EXPECT_EQ(w.Find("Remove@news.example.com"), nullptr) << "the page was drawn again";

    auto* everyone = w.Find<QAbstractButton>("AllSendersImages");
    ASSERT_NE(everyone, nullptr);
    EXPECT_FALSE(everyone->isChecked());
    everyone->click();
    // "*" is the rule for all senders. It stands beside the domain rules, so switching it off
    // again leaves shop.example.org permitted.
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"*", "shop.example.org"}));
    // The same pointer serves for both clicks because no events are processed between them.
    everyone->click();
    EXPECT_EQ(inbox.Store()->ImageRules(0), (std::vector<std::string>{"shop.example.org"}));

    w.Find<QComboBox>("MailProtectionLevel")->setCurrentIndex(2);
    w.Settle();
    // The domain had its own rule just before, yet the policy answers Once: the strict level
    // overrides a stored permission.
    EXPECT_EQ(inbox.Store()->ImagePolicy(0, std::string("shop.example.org")),
              std::make_pair(MailProtectionLevel::Strict, ImageChoice::Once));
    EXPECT_EQ(w.Find("ImagePrivacy"), nullptr) << "no permissions to use under strict protection";
    EXPECT_EQ(w.Find<QComboBox>("MailProtectionLevel")->currentIndex(), 2);
    // Written to the store behind the page's back, so the page has to be opened again to read it.
    // Leaving strict protection brings the permission card back.
    inbox.Store()->SetProtection(0, MailProtectionLevel::Basic);
    inbox.Go(kAdvanced);
    EXPECT_EQ(w.Find<QComboBox>("MailProtectionLevel")->currentIndex(), 0);
    EXPECT_NE(w.Find("ImagePrivacy"), nullptr);
}

}  // namespace
}  // namespace tarnwick
