// The "À propos" page on the real window, offscreen, against a fake signed manifest on loopback: the
// check on demand (once, the panel disabled meanwhile), "up to date" then a release, the browser asked
// for the release found only, and the marker file that turns the automatic check off.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include "about/InboxAbout.h"
#include "base/Files.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "signin/ProviderHttp.h"
#include "support/HttpsFake.h"
#include "support/KeyringPeer.h"
#include "support/ManifestSigner.h"
#include "support/TestCa.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
constexpr const char* kSite = "updates.example.test";

// One fake update site serves all the tests here, so its requests and its published manifest carry
// over from one test to the next; a test that counts requests clears them first.
struct Site {
    // Declared before the fake server, whose initializer asks this authority for the certificate;
    // members are built in declaration order.
    testing::TestCa authority;
    testing::HttpsFake fake{authority.Issue("updates", {std::string("DNS:") + kSite})};
    testing::ManifestSigner key;
    // Requests keep the real host name and port 443 in their address, while the route leads them
    // to the fake's own port. The certificate therefore has to name kSite and its authority has to
    // be trusted.
    Site() {
        ProviderHttp::TrustForTests(authority.AuthorityPem());
        ProviderHttp::RouteForTests(kSite, 443, fake.Port());
    }
    static Site& Get() {
        static Site site;
        return site;
    }
    // The platform name must equal the key under "files" in Publish, and the public key belongs to
    // the signer that signs there.
    UpdateChannel Channel() const { return {"linux-x64", key.PublicKey(), kSite, "", ""}; }
    void Publish(const std::string& version) {
        const nlohmann::json payload{
            {"product", "Tarnwick-Stable"},
            {"build", 9},
            {"version", version},
            {"files",
             {{"linux-x64",
               {{"sha256", std::string(64, 'a')},
                {"bytes", 1000},
                {"url", std::string("https://") + kSite + "/downloads/tarnwick-" + version + ".deb"}}}}}};
        fake.Answer("GET", "/updates/stable.json", 200, key.Manifest(payload.dump()));
    }
    // Counts every request the fake has received since the last ClearRequests, whatever its path.
    std::size_t Checks() const { return fake.Requests().size(); }
};

// The page's control of that name as shown (a redrawn page's old widgets wait for their deletion).
template <class T = QWidget>
T* Named(Inbox& inbox, const QString& name) {
    return testing::ShownChild<T>(inbox, name);
}

// Joins the text of the labels that are not hidden below root, one per line, so a hidden label
// cannot satisfy or spoil a search.
QString Texts(QWidget* root) {
    QString all;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root)) all += label->text() + "\n";
    return all;
}

struct AboutWindow : testing::LiveWindow {
    // Opens the window on the about page with the fake channel, no pause before an automatic
    // check, and a browser that only records addresses. The channel is set before the page is
    // shown, so a check started from it goes to the fake.
    Inbox& Open(std::vector<std::string> args = {}) {
        Inbox& w = Make(std::move(args));
        EXPECT_TRUE(Start(false));
        w.AboutFeature().updateChannel = Site::Get().Channel();
        w.AboutFeature().automaticCheckDelayMs = 0;
        std::vector<QString> opened;
        w.AboutFeature().openAddress = [this](const QString& address) {
            addresses.push_back(address);
            return true;
        };
        w.Go(kAbout);
        return w;
    }
    std::vector<QString> addresses;
};

TEST(AboutPage, ChecksOnDemandOnceAndOffersTheReleaseFound) {
    Site& site = Site::Get();
    site.fake.ClearRequests();
    // Older than the window's own kVersion, 1.0.1, so the check must end with "up to date".
    site.Publish("1.0.0");
    AboutWindow window;
    Inbox& inbox = window.Open();
    ASSERT_TRUE(Named(inbox, "AboutPage"));
    QTest::mouseClick(Named<QAbstractButton>(inbox, "CheckUpdates"), Qt::LeftButton);
    // No waiting here: the click itself must set the busy flag, before the check on the thread
    // pool can answer.
    EXPECT_TRUE(inbox.AboutFeature().UpdateBusy());
    ASSERT_TRUE(Named(inbox, "UpdatePanel"));
    EXPECT_FALSE(Named(inbox, "UpdatePanel")->isEnabled()) << "disabled while the check runs";
    // A direct call, because a click on the disabled panel would be swallowed by Qt and would not
    // reach the guard inside CheckUpdates.
    inbox.AboutFeature().CheckUpdates(false);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.AboutFeature().UpdateBusy(); }));
    EXPECT_EQ(site.Checks(), 1u) << "the second press ran no check of its own";
    EXPECT_TRUE(Texts(Named(inbox, "AboutPage")).contains("L’application est à jour."));
    EXPECT_FALSE(inbox.AboutFeature().FoundUpdate());

    site.Publish("1.4.0");
    QTest::mouseClick(Named<QAbstractButton>(inbox, "CheckUpdates"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.AboutFeature().UpdateBusy() && inbox.AboutFeature().FoundUpdate(); }));
    // The page is looked up again after each check, since a redraw replaces its widgets.
    const QString texts = Texts(Named(inbox, "AboutPage"));
    EXPECT_TRUE(texts.contains("Version 1.4.0 disponible")) << texts.toStdString();
    EXPECT_FALSE(texts.contains("L’application est à jour."));

    // A copy that differs from the release found by its address alone, to show that a changed
    // address is enough for a refusal.
    AppUpdate other = *inbox.AboutFeature().FoundUpdate();
    other.Url += "?elsewhere";
    inbox.AboutFeature().InstallUpdate(other);
    EXPECT_FALSE(inbox.AboutFeature().UpdateBusy()) << "only the release found last is fetched";
    QTest::mouseClick(Named<QAbstractButton>(inbox, "DownloadUpdate"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.AboutFeature().UpdateBusy() && !window.addresses.empty(); }));
    // The whole list is compared, so this also proves that the "?elsewhere" address never reached
    // the browser.
    EXPECT_EQ(window.addresses, std::vector<QString>{QString("https://") + kSite + "/downloads/tarnwick-1.4.0.deb"});

    // The server answers 200, but the body is no signed manifest: the check must end with the
    // failure status and not stay busy.
    site.fake.Answer("GET", "/updates/stable.json", 200, "{}");
    inbox.AboutFeature().CheckUpdates(false);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.AboutFeature().UpdateBusy(); }));
    EXPECT_EQ(inbox.AboutFeature().UpdateStatus(), "Vérification impossible.");
}

TEST(AboutPage, TheMarkerFileTurnsTheAutomaticCheckOffButNotTheManualOne) {
    Site& site = Site::Get();
    site.Publish("1.4.0");
    AboutWindow window;
    Inbox& inbox = window.Open();
    auto* automatic = Named<QAbstractButton>(inbox, "AutomaticUpdates");
    ASSERT_TRUE(automatic);
    // No marker file exists yet, and its absence means that automatic checks are on.
    EXPECT_TRUE(automatic->isChecked());
    QTest::mouseClick(automatic, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(inbox.AboutFeature().UpdateMarker()); }));
    EXPECT_EQ(ReadAllText(inbox.AboutFeature().UpdateMarker()), "1");
    // The switch is fetched anew on each try because the page may have been redrawn, which leaves
    // the earlier pointer stale.
    ASSERT_TRUE(WaitUntil([&] {
        auto* again = Named<QAbstractButton>(inbox, "AutomaticUpdates");
        return again && !again->isChecked();
    }));

    site.fake.ClearRequests();
    inbox.AboutFeature().CheckUpdates(true);
    // That nothing happens can only be seen by letting time pass; with the pause set to 0 a check
    // would have started well within 300 ms.
    QTest::qWait(300);
    EXPECT_EQ(site.Checks(), 0u);
    EXPECT_FALSE(inbox.AboutFeature().FoundUpdate());
    // The same marker file is still there, and a check the user asks for must ignore it.
    inbox.AboutFeature().CheckUpdates(false);
    ASSERT_TRUE(WaitUntil([&] { return !inbox.AboutFeature().UpdateBusy(); }));
    EXPECT_EQ(site.Checks(), 1u);

    QTest::mouseClick(Named<QAbstractButton>(inbox, "AutomaticUpdates"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(inbox.AboutFeature().UpdateMarker()); }));
    site.fake.ClearRequests();
    inbox.AboutFeature().CheckUpdates(true);
    // Both conditions are needed: before the automatic check starts the window is not busy either,
    // so the flag alone could end the wait too early.
    ASSERT_TRUE(WaitUntil([&] { return site.Checks() == 1u && !inbox.AboutFeature().UpdateBusy(); }));
}

TEST(AboutPage, NoAutomaticCheckInTheDemonstration) {
    Site& site = Site::Get();
    site.fake.ClearRequests();
    AboutWindow window;
    // The arguments put the window in its demonstration mode on page 27. The automatic check must
    // then stay away although the channel works and the pause is 0.
    Inbox& inbox = window.Open({"--view", "27"});
    inbox.AboutFeature().CheckUpdates(true);
    QTest::qWait(300);
    EXPECT_EQ(site.Checks(), 0u);
}

}  // namespace
}  // namespace tarnwick
