// The preferences and signature pages on the real window, offscreen, on a profile of the store: the
// palette themes recolour the shared brushes and give them back, the demonstration profile keeps only
// the theme and the language, the stored values come back through the restore rules, and the signature
// page previews what is typed and saves it after the typing pause.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QThreadPool>
#include <QWebEngineView>

#include <unistd.h>

#include "settings/InboxSignature.h"
#include "base/Files.h"
#include "layout/MessageRowDelegate.h"
#include "layout/Skeleton.h"
#include "layout/Theme.h"
#include "layout/TipPlacement.h"
#include "layout/WidgetStyler.h"
#include "settings/AppearancePreferences.h"
#include "settings/InboxAppearance.h"
#include "composer/SendDelivery.h"
#include "composer/InboxComposer.h"
#include "router/InboxPages.h"
#include "shell/Inbox.h"
#include "shell/InboxNotices.h"
#include "shell/tests/TestApp.h"
#include "shell/StartView.h"
#include "store/AccountCache.h"
#include "store/ConnectionPool.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;

struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    std::filesystem::path Profile() const { return data.path() / "mail"; }

    // One account without a password (so no check starts) and the given preferences.
    void Seed(const std::vector<std::pair<std::string, int>>& preferences, int accounts = 1) const {
        AccountCache store(Profile());
        for (const char* name : {"alice", "bob"}) {
            if (accounts-- <= 0) break;
            tarnwick::Profile p;
            p.Address = std::string(name) + "@example.test";
            p.Incoming = Endpoint{"localhost", 1, false, p.Address};
            p.Outgoing = Endpoint{"localhost", 1, false, p.Address};
            p.Label = name;
            p.Color = "#0E7490";
            store.Save(p, nullptr);
        }
        for (const auto& [name, value] : preferences) store.SetPreference(name, value);
        ConnectionPool::ClearAll();
    }
    Inbox& Start(std::vector<std::string> args = {}) {
        // The web engine refuses to start its sandbox as root (the test machines).
        if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        App();
        inbox = std::make_unique<Inbox>(std::move(args), data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
        inbox->show();
        EXPECT_TRUE(WaitUntil([this] { return inbox->StartFeature().StartFinished(); }, 30'000));
        Settle();
        return *inbox;
    }
    // Lets the thread pool's answers arrive.
    void Settle() const {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    std::map<std::string, std::int32_t> Stored() const {
        Settle();
        return AccountCache(Profile()).LoadPreferences();
    }
    template <class T = QWidget>
    T* Find(const QString& name) const {
        return inbox->ScreenContent() ? inbox->ScreenContent()->findChild<T*>(name) : nullptr;
    }
    void Click(const QString& name) {
        auto* button = Find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        QCoreApplication::processEvents();
        Settle();
    }
    ~Window() {
        if (inbox) inbox->AppearanceFeature().ApplyTheme(0);  // the brushes are the process's: the next test starts plain
        inbox.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ConnectionPool::ClearAll();
    }
};

TEST(SettingsWindow, PaletteThemesRecolourTheBrushesAndGiveThemBack) {
    Window w;
    Inbox& inbox = w.Start();
    const QColor lightAccent = Theme::Color("Accent", ThemeVariant::Light);
    const QColor lightPaper = Theme::Color("Paper", ThemeVariant::Light);

    inbox.AppearanceFeature().ApplyTheme(3);  // Océan
    EXPECT_EQ(Theme::Color("Accent", ThemeVariant::Light), QColor("#0260A4"));
    EXPECT_EQ(inbox.Paint("Paper"), QColor("#FBFDFF")) << "the window paints with the new brushes";
    EXPECT_EQ(inbox.AppearanceFeature().SavedThemeColours().size(), 10u);
    EXPECT_EQ(inbox.Variant(), ThemeVariant::Light);

    inbox.AppearanceFeature().ApplyTheme(4);  // Lavande: the same light brushes, put back, then overwritten
    EXPECT_EQ(Theme::Color("Accent", ThemeVariant::Light), QColor("#7040AD"));
    ASSERT_EQ(inbox.AppearanceFeature().SavedThemeColours().size(), 10u);
    EXPECT_EQ(inbox.AppearanceFeature().SavedThemeColours()[5].second, lightAccent) << "recorded from the table, not from Océan";

    // The controls wear the brushes too, not only the table: a sheet names Lavande's accent, and none
    // does once the plain theme of the same variant has given the brushes back.
    const auto sheetsNaming = [&inbox](const QColor& colour) {
        int count = 0;
        for (const QWidget* widget : inbox.findChildren<QWidget*>())
            if (widget->styleSheet().contains(QStringLiteral("rgba(%1,%2,%3,")
                                                  .arg(colour.red()).arg(colour.green()).arg(colour.blue())))
                ++count;
        return count;
    };
    EXPECT_GT(sheetsNaming(QColor("#7040AD")), 0);

    inbox.AppearanceFeature().ApplyTheme(0);  // Clair
    EXPECT_EQ(Theme::Color("Accent", ThemeVariant::Light), lightAccent);
    EXPECT_EQ(Theme::Color("Paper", ThemeVariant::Light), lightPaper);
    EXPECT_TRUE(inbox.AppearanceFeature().SavedThemeColours().empty());
    EXPECT_EQ(sheetsNaming(QColor("#7040AD")), 0) << "given back to the controls as well";
    EXPECT_GT(sheetsNaming(lightAccent), 0);

    inbox.AppearanceFeature().ApplyTheme(5);  // Minuit recolours the dark brushes
    EXPECT_EQ(inbox.Variant(), ThemeVariant::Dark);
    EXPECT_EQ(Theme::Color("Paper", ThemeVariant::Dark), QColor("#192139"));
    EXPECT_EQ(Theme::Color("Accent", ThemeVariant::Light), lightAccent);
    inbox.AppearanceFeature().ApplyTheme(1);
    EXPECT_EQ(Theme::Color("Paper", ThemeVariant::Dark), QColor("#FF172239"));
}

TEST(SettingsWindow, DemonstrationProfileKeepsOnlyThemeAndLanguage) {
    Window w;
    w.Seed({}, 0);
    Inbox& inbox = w.Start();
    ASSERT_FALSE(inbox.StoreBound());
    inbox.Go(kAppearance);
    w.Click("Theme5");
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().ThemeIndex, 5);
    ASSERT_NE(w.Find("Theme5"), nullptr) << "the page was drawn again";
    EXPECT_TRUE(w.Find("Theme5")->property("selected").toBool());
    w.Click("MailTwoColumns");
    EXPECT_TRUE(inbox.replacesList);
    w.Click("compact");
    w.Find<QComboBox>("TextSize")->setCurrentIndex(2);
    inbox.Go(kAdvanced);
    inbox.AppearanceFeature().RememberAppearance("mail.sendDelay", 30);
    EXPECT_EQ(w.Stored(), (std::map<std::string, std::int32_t>{{"theme", 5}}));
}

TEST(SettingsWindow, StoredValuesComeBackThroughTheRulesAndChangesAreSaved) {
    Window w;
    w.Seed({{"theme", 9}, {"textSize", 5}, {"mail.sendDelay", 90}, {"read_delay", 7}, {"noAvatar", 1},
            {"mail.twoColumns", 1}});
    Inbox& inbox = w.Start();
    ASSERT_TRUE(inbox.StoreBound());
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().ThemeIndex, 2);
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().TextSize, 2);
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().SendDelaySeconds, 60);
    EXPECT_EQ(inbox.Composer().Delivery().DelaySeconds(), 60) << "the delivery waits as long as the page says";
    EXPECT_TRUE(inbox.replacesList);
    EXPECT_EQ(inbox.Layout().Part("Body")->font().pixelSize(), 18);
    EXPECT_TRUE(WidgetStyler::HasClass(inbox.Layout().Part("Rows"), "noAvatar"));

    inbox.Go(kAppearance);
    EXPECT_EQ(w.Find<QComboBox>("ReadDelay")->currentIndex(), -1) << "7 s is not one of the choices";
    auto* sample = w.Find("MessageListPreview");
    ASSERT_NE(sample, nullptr);
    EXPECT_TRUE(WidgetStyler::HasClass(sample, "noAvatar"));
    EXPECT_TRUE(WidgetStyler::HasClass(sample, "hideAccountBadge"));

    w.Click("noAvatar");  // "Afficher les initiales" on again
    w.Click("compact");   // "Affichage compact" on
    EXPECT_FALSE(WidgetStyler::HasClass(inbox.Layout().Part("Rows"), "noAvatar"));
    EXPECT_TRUE(WidgetStyler::HasClass(sample, "compact"));
    w.Find<QComboBox>("ReadDelay")->setCurrentIndex(9);  // Jamais
    w.Click("ConfirmKeyboardTrash");
    w.Find<QComboBox>("TextSize")->setCurrentIndex(0);
    inbox.Go(kAdvanced);
    QWidget* sendChecks = inbox.AppearanceFeature().SendReviewSettings();
    sendChecks->findChild<QAbstractButton*>("ReviewBcc")->click();
    QWidget* sendDelay = inbox.AppearanceFeature().SendTiming();
    sendDelay->findChild<QComboBox*>("SendDelay")->setCurrentIndex(5);
    EXPECT_EQ(inbox.Composer().Delivery().Review(), (SendReview{true, true, false}));
    EXPECT_EQ(inbox.Composer().Delivery().DelaySeconds(), 5);
    delete sendChecks;
    delete sendDelay;
    const auto stored = w.Stored();
    EXPECT_EQ(stored.at("noAvatar"), 0);
    EXPECT_EQ(stored.at("compact"), 1);
    EXPECT_EQ(stored.at("read_delay"), -1);
    EXPECT_EQ(stored.at("mail.confirmKeyboardTrash"), 0);
    EXPECT_EQ(stored.at("textSize"), 0);
    EXPECT_EQ(stored.at("mail.review.Bcc"), 0);
    EXPECT_EQ(stored.at("mail.sendDelay"), 5);
    EXPECT_EQ(stored.at("theme"), 9) << "restoring never writes";
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().ReadDelaySeconds, -1);
    EXPECT_EQ(inbox.Layout().Part("Body")->font().pixelSize(), 14);
}

TEST(SettingsWindow, CommandLineThemeLeavesTheStoredOne) {
    Window w;
    w.Seed({{"theme", 4}});
    Inbox& inbox = w.Start({"--dark"});
    EXPECT_EQ(inbox.AppearanceFeature().Preferences().ThemeIndex, 1);
    EXPECT_EQ(inbox.Variant(), ThemeVariant::Dark);
    EXPECT_EQ(w.Stored().at("theme"), 4);
}

TEST(SettingsWindow, SignaturePagePreviewsAndSavesAfterThePause) {
    Window w;
    w.Seed({});
    Inbox& inbox = w.Start();
    ASSERT_TRUE(inbox.StoreBound());
    inbox.Go(kSignatures);
    auto* preview = w.Find<QLabel>("SignaturePreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->text(), "Aucune signature");

    auto* editor = w.Find<QPlainTextEdit>("SignatureContent");
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, "Alice <B>");
    EXPECT_EQ(inbox.Signatures().SignatureStatus(), "Enregistrement…");
    EXPECT_EQ(w.Find<QLabel>("SignaturePreview")->text(), "Alice <B>") << "plain text shows at once, as text";
    EXPECT_TRUE(WaitUntil([&] { return inbox.Signatures().SignatureStatus() == "Enregistrée sur ce PC"; }));
    EXPECT_EQ(AccountCache(w.Profile()).GetSignature(0), (SignatureSettings{"Alice <B>", "", false, true, false}));
    EXPECT_EQ(inbox.Composer().signatureFor(0, false), (SignatureBlock{"\n\nAlice <B>", std::nullopt}));
    EXPECT_EQ(inbox.Composer().signatureFor(0, true), std::nullopt);

    // HTML mode starts from the escaped text, saved at once, and previews in the private web view.
    w.Click("Segment1");
    EXPECT_TRUE(WaitUntil([&] { return w.Find("SignatureFormats") != nullptr; }));
    w.Settle();
    EXPECT_EQ(AccountCache(w.Profile()).GetSignature(0).Html, "Alice &lt;B&gt;");
    EXPECT_TRUE(AccountCache(w.Profile()).GetSignature(0).UseHtml);
    EXPECT_NE(w.Find<QWebEngineView>("SignatureWebPreview"), nullptr);

    // A format button without a selection inserts its placeholder in the tags and selects it.
    editor = w.Find<QPlainTextEdit>("SignatureContent");
    QTextCursor end = editor->textCursor();
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    w.Click("FormatGras");
    EXPECT_EQ(editor->toPlainText(), "Alice &lt;B&gt;<strong>Texte</strong>");
    EXPECT_EQ(editor->textCursor().selectedText(), "Texte");
    w.Click("SignatureReplies");
    EXPECT_TRUE(WaitUntil([&] { return AccountCache(w.Profile()).GetSignature(0).Replies; }));
    // Leaving the page saves what the pause had not saved yet.
    inbox.Go(kAppearance);
    w.Settle();
    EXPECT_EQ(AccountCache(w.Profile()).GetSignature(0).Html, "Alice &lt;B&gt;<strong>Texte</strong>");
    const auto block = inbox.Composer().signatureFor(0, true);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->Plain, "\n\nAlice <B>Texte");
    EXPECT_EQ(block->Html, "Alice &lt;B&gt;<strong>Texte</strong>");
}

TEST(SettingsWindow, LanguagePickerRedrawsTheWindowInTheLanguageAndKeepsIt) {
    Window w;
    w.Seed({}, 0);
    Inbox& inbox = w.Start();
    inbox.Go(kAppearance);
    inbox.Notify("Bonjour");
    auto* picker = w.Find<QComboBox>("LanguagePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->accessibleName(), "Langue");
    picker->setCurrentIndex(1);
    EXPECT_TRUE(WaitUntil([&] { return inbox.Language() == 1; }));
    w.Settle();
    EXPECT_EQ(w.Find<QComboBox>("LanguagePicker")->currentIndex(), 1) << "the page is drawn again";
    EXPECT_EQ(w.Find<QComboBox>("LanguagePicker")->accessibleName(), "Language");
    QStringList texts;
    for (auto* label : inbox.ScreenContent()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Appearance"));
    auto* sample = w.Find<QListView>("MessageListPreview");
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->model()->index(0, 0).data(MessageRowDelegate::HeaderRole).value<Header>().Subject,
              "Saturday by the lake")
        << "the preview reads as the list it stands for";
    EXPECT_EQ(inbox.Layout().Part<QComboBox>("Account")->itemText(0), "All mailboxes");
    EXPECT_TRUE(inbox.NoticesFeature().Notices().empty() || inbox.NoticesFeature().Notices().front()->Dismissing) << "the French card goes";
    EXPECT_EQ(w.Stored().at("language"), 1);
    inbox.ApplyLanguage(2);
    const QString pageText = inbox.Layout().Part<QLabel>("Page")->text();
    EXPECT_TRUE(pageText.startsWith("Pagina ") || pageText == "Nessun risultato") << pageText.toStdString();

    // Read back when the window starts again.
    inbox.AppearanceFeature().ApplyStoredAppearance({{"language", 4}});
    EXPECT_EQ(inbox.Language(), 4);
    inbox.AppearanceFeature().ApplyStoredAppearance({{"language", 8}});
    EXPECT_EQ(inbox.Language(), 0);
}

TEST(SettingsWindow, TipsOpenTowardsTheMiddleOfTheWindowExceptTheStars) {
    Window w;
    Inbox& inbox = w.Start();
    // Inside the offscreen screen (800 x 600), which would push a tip beyond it back in.
    inbox.resize(790, 590);
    inbox.move(0, 0);
    inbox.Go(kAppearance);
    QWidget* theme = w.Find("Theme0");
    ASSERT_NE(theme, nullptr);
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), theme->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(theme, &help);
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
    ASSERT_NE(tip, nullptr);
    const QRect control(theme->mapToGlobal(QPoint(0, 0)), theme->size());
    const QRect window(inbox.mapToGlobal(QPoint(0, 0)), inbox.size());
    EXPECT_EQ(tip->pos(), TipPlacement::ByWindow(control, window, tip->size()));

    // A control named "Star" keeps its own placement (the reader's star: to its left).
    QToolTip::hideText();
    QWidget panel;
    panel.setGeometry(0, 0, 400, 300);
    auto* star = new QWidget(&panel);
    star->setObjectName("Star");
    star->setGeometry(300, 200, 30, 30);
    star->setToolTip("Favori");
    TipPlacement::Left(star, QPoint(-6, 0));
    panel.show();
    QHelpEvent starHelp(QEvent::ToolTip, QPoint(2, 2), star->mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(star, &starHelp);
    tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
    ASSERT_NE(tip, nullptr);
    // Beside the star, centred on it (the window rule would have put it below); the star's own guess of
    // the tip's width may be a frame pixel or two off.
    const QPoint left = TipPlacement::LeftOf(star, tip->size(), QPoint(-6, 0));
    EXPECT_EQ(tip->y(), left.y());
    EXPECT_NEAR(tip->x(), left.x(), 3);
    QToolTip::hideText();
}

TEST(SettingsWindow, ChoosingAnotherAccountSavesTheChangeForTheAccountItWasMadeFor) {
    Window w;
    w.Seed({}, 2);
    Inbox& inbox = w.Start();
    ASSERT_EQ(inbox.Accounts().size(), 2u);
    inbox.Go(kSignatures);
    w.Find<QPlainTextEdit>("SignatureContent")->setPlainText("Alice");
    ASSERT_TRUE(inbox.Signatures().SignatureUnsaved());
    // Before the typing pause ends, the page is drawn again for the second account.
    inbox.Pages().settingsAccount = 1;
    inbox.Draw();
    w.Find<QPlainTextEdit>("SignatureContent")->setPlainText("Bob");
    EXPECT_TRUE(WaitUntil([&] { return !inbox.Signatures().SignatureUnsaved(); }));
    w.Settle();
    AccountCache store(w.Profile());
    EXPECT_EQ(store.GetSignature(0).Text, "Alice");
    EXPECT_EQ(store.GetSignature(1).Text, "Bob");
    EXPECT_EQ(inbox.Composer().signatureFor(0, false)->Plain, "\n\nAlice");
    EXPECT_EQ(inbox.Composer().signatureFor(1, false)->Plain, "\n\nBob");
}

// With TARNWICK_SETTINGS_SHOTS set to a folder, a picture of the whole Apparence page in each theme and
// of the signature page in HTML mode, wide and narrow, for review.
TEST(SettingsWindow, PagesInEachTheme) {
    const QString folder = qEnvironmentVariable("TARNWICK_SETTINGS_SHOTS");
    Window w;
    w.Seed({});
    Inbox& inbox = w.Start();
    for (int width : {1360, 760}) {
        inbox.resize(width, 900);
        for (int theme = 0; theme < AppearancePreferences::kThemes; ++theme) {
            inbox.AppearanceFeature().ApplyTheme(theme);
            inbox.Go(kAppearance);
            w.Settle();
            QWidget* page = inbox.ScreenContent();
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(w.Find(QStringLiteral("Theme%1").arg(theme))->property("selected").toBool());
            // The picker's open list has the page's face and ink, not the style's light grey.
            QAbstractItemView* list = w.Find<QComboBox>("LanguagePicker")->view();
            list->ensurePolished();
            EXPECT_EQ(list->palette().color(QPalette::Base), inbox.Paint("Paper")) << theme;
            EXPECT_EQ(list->palette().color(QPalette::Text), inbox.Paint("Ink")) << theme;
            // The whole page, also the part below the scroll area's fold.
            if (QWidget* whole = w.Find("AppearancePage")) page = whole;
            if (!folder.isEmpty())
                page->grab().save(folder + QStringLiteral("/appearance-%1-%2.png").arg(theme).arg(width));
        }
        inbox.AppearanceFeature().ApplyTheme(width == 1360 ? 0 : 1);
        inbox.Go(kSignatures);
        w.Click("Segment1");
        w.Find<QPlainTextEdit>("SignatureContent")->setPlainText("<strong>Alice</strong><br><em>Paris</em>");
        EXPECT_TRUE(WaitUntil([&] { return w.Find<QWebEngineView>("SignatureWebPreview") != nullptr; }));
        if (folder.isEmpty()) continue;
        QTest::qWait(1500);  // for the picture only: the web view has painted its page by then
        inbox.grab().save(folder + QStringLiteral("/signature-%1.png").arg(width));
    }
}

TEST(SettingsWindow, PreviewPageKeepsTheFragmentInsideTheSandbox) {
    const QString page = InboxSignature::PreviewPage("<b>x</b>\"><script>alert(1)</script><img src=\"https://t.example/p.png\">");
    EXPECT_TRUE(page.startsWith("<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none';"));
    EXPECT_TRUE(page.contains("<iframe sandbox=\"\" srcdoc=\""));
    EXPECT_FALSE(page.contains("<script")) << "scripts never reach the frame";
    EXPECT_FALSE(page.contains("https://t.example")) << "remote images are blocked";
    EXPECT_EQ(page.count("\"></iframe>"), 1) << "the fragment cannot close the srcdoc attribute";
    EXPECT_TRUE(page.endsWith("\"></iframe>"));
}

}  // namespace
}  // namespace tarnwick
