// The router on the real window (offscreen, no store): every page number lands in "Screen" where it
// belongs, the workspace menus mark their page, Back follows the window width, the local drafts page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGridLayout>
#include <QLabel>

#include "base/Errors.h"
#include "base/Files.h"
#include "layout/Skeleton.h"
#include "layout/WidgetStyler.h"
#include "router/InboxPages.h"
#include "shell/Inbox.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

using namespace pages;

struct Window {
    TempDirectory data;
    std::unique_ptr<Inbox> inbox;
    explicit Window(std::vector<std::string> args = {}) {
        App();
        inbox = std::make_unique<Inbox>(std::move(args), data.path(), data.path());
        inbox->setMinimumSize(1, 1);  // any size, and never the one the shown arrangement would set
        inbox->resize(1360, 900);
    }
    QWidget* Part(std::string_view name) const { return inbox->Layout().Part(name); }
    // The texts of the labels the current page shows.
    QStringList Texts() const {
        QStringList texts;
        if (QWidget* content = inbox->ScreenContent())
            for (auto* label : content->findChildren<QLabel*>()) texts << label->text();
        return texts;
    }
    QAbstractButton* Link(const QString& name) const {
        for (auto* button : inbox->ScreenContent()->findChildren<QAbstractButton*>())
            if (button->accessibleName() == name) return button;
        return nullptr;
    }
};

TEST(InboxPages, EveryPageNumberDrawsWhereItBelongs) {
    Window w({"--view", "11"});  // the demonstration: the list pages need no store
    auto* grid = qobject_cast<QGridLayout*>(w.Part("Panels")->layout());
    for (int page = 0; page <= 34; ++page) {
        if (!PageRouter::Exists(page)) {
            EXPECT_THROW(w.inbox->Go(page), ArgumentOutOfRangeException) << page;
            EXPECT_EQ(w.inbox->Page(), page) << "the router keeps the number it was given";
            continue;
        }
        w.inbox->Go(page);
        ASSERT_EQ(w.inbox->Page(), page);
        const bool list = page == kList || page == kMessage;
        EXPECT_EQ(w.Part("Screen")->isHidden(), list) << page;
        for (std::string_view module : PageRouter::ModuleNames()) {
            const auto lit = PageRouter::ActiveModules(page);
            EXPECT_EQ(WidgetStyler::HasClass(w.Part(module), "active"),
                      std::find(lit.begin(), lit.end(), module) != lit.end())
                << page << " " << module;
        }
        EXPECT_EQ(w.Part("MailMenu")->isHidden(), page == kContacts || page == kCalendar) << page;
        if (list) continue;
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(w.Part("Screen")), &row, &column, &rows, &columns);
        EXPECT_EQ(column, page <= kCustomise && page >= kWelcome ? 0 : 1) << page;
        EXPECT_EQ(columns, page <= kCustomise && page >= kWelcome ? 3 : 2) << page;
        ASSERT_NE(w.inbox->ScreenContent(), nullptr) << page;
        // Every page names itself: its own heading, or the menu's on page 0. The set-up steps after the
        // welcome carry the headings of their forms (their own tests read them).
        if (page >= kProviders && page <= kCustomise) continue;
        const std::string_view title = PageRouter::TitleOf(page, false);
        // The welcome page is the wizard's first ("Bienvenue sur" Tarnwick); the quick search heads its form with "Recherche", a message's files page with "Pièces jointes",
        // the calendar its period beside the command that returns to today.
        const QString heading = page == kCloud          ? QString("Tarnwick Cloud")
                                : page == kWelcome      ? w.inbox->T("Bienvenue sur")
                                : page == kCalendar     ? w.inbox->T("Aujourd’hui")
                                : page == kQuickSearch  ? w.inbox->T("Recherche")
                                : page == kMessageFiles ? w.inbox->T("Pièces jointes")
                                                        : w.inbox->T(title);
        EXPECT_TRUE(w.Texts().contains(heading)) << page << " " << heading.toStdString();
    }
    EXPECT_TRUE(w.Texts().contains("Archives locales"));
    w.inbox->Go(kStatus);
    EXPECT_TRUE(w.Texts().contains("Vérifiez la dernière relève de chaque boîte. Simulation locale."))
        << "without a store the status page is the simulated account health";
}

TEST(InboxPages, WorkspaceMenusMarkTheirPage) {
    Window w;
    w.inbox->Go(kRuleDetail);
    QAbstractButton* rules = w.Link("Règles");
    ASSERT_NE(rules, nullptr);
    EXPECT_TRUE(rules->findChild<QLabel*>()->font().bold()) << "the rule sub-page marks its menu entry";
    EXPECT_FALSE(w.Link("Comptes")->findChild<QLabel*>()->font().bold());
    EXPECT_TRUE(w.Texts().contains("Paramètres")) << "a settings page puts the settings first";
    EXPECT_TRUE(w.Texts().contains("OUTILS"));

    w.inbox->Go(kAbout);
    EXPECT_TRUE(w.Texts().contains("Tarnwick")) << "a tools page puts the tools first";
    EXPECT_TRUE(w.Texts().contains("PARAMÈTRES"));

    EXPECT_NE(w.Link("Tarnwick Cloud"), nullptr);
    w.inbox->Pages().profileConflicts = [] { return 2; };
    w.inbox->Draw();
    EXPECT_NE(w.Link("Tarnwick Cloud (2)"), nullptr);

    // A click on an entry opens its page once the click has returned.
    w.Link("Sauvegarde")->click();
    EXPECT_TRUE(WaitUntil([&] { return w.inbox->Page() == kBackup; }));
    EXPECT_TRUE(w.Texts().contains("Sauvegarde"));
}

TEST(InboxPages, BackFromASettingsPageFollowsTheWidth) {
    for (auto [width, back] : {std::pair{929, kMenu}, {930, kWelcome}}) {
        Window w;  // no store: the list request shows the welcome page
        w.inbox->resize(width, 800);
        w.inbox->Go(kAppearance);
        EXPECT_EQ(w.Link("Rubriques") != nullptr, width < 930) << "the phone bar's menu button";
        w.inbox->BackPage();
        EXPECT_EQ(w.inbox->Page(), back) << width;
    }
}

TEST(InboxPages, CrossingThePhoneWidthRedrawsThePage) {
    Window w;
    w.inbox->Go(kAppearance);
    EXPECT_EQ(w.Link("Rubriques"), nullptr);
    for (auto [width, phoneBar] : {std::pair{900, true}, {1200, false}, {1100, false}}) {
        QWidget* before = w.inbox->ScreenContent();
        w.inbox->resize(width, 800);
        w.inbox->LayoutPanels();
        EXPECT_EQ(w.Link("Rubriques") != nullptr, phoneBar) << width;
        EXPECT_EQ(w.inbox->ScreenContent() != before, width != 1100) << "redrawn only when the form changes";
    }
}

TEST(InboxPages, ASettingsPageWithoutTheSideBarFillsTheWindow) {
    // Without the fixed side bar its column is empty; the list's column under the page keeps its own
    // width, and the room beyond it went to the empty column as a blank strip beside the page.
    for (const int width : {390, 500, 700, 929}) {
        Window w({"--view", "19"});
        w.inbox->resize(width, 900);
        w.inbox->show();
        w.inbox->Go(kAppearance);
        QCoreApplication::processEvents();
        EXPECT_EQ(w.Part("Screen")->geometry(), QRect(0, 0, width, 900)) << width;
    }
}

TEST(InboxPages, LocalDraftsListTheDraftsOfThisDevice) {
    Window w;
    int reopened = -1;
    w.inbox->Pages().localDrafts = [] {
        return std::vector<LocalDraftRow>{{"", "lea@example.test", 7}, {"Facture", "lea@example.test", 8}};
    };
    w.inbox->Pages().reopenDraft = [&](int id) { reopened = id; };
    w.inbox->Go(kLocalDrafts);
    const QStringList texts = w.Texts();
    EXPECT_TRUE(texts.contains("Brouillons"));
    EXPECT_TRUE(texts.contains("Sans objet")) << "an empty subject";
    EXPECT_TRUE(texts.contains("Facture"));
    for (auto* button : w.inbox->ScreenContent()->findChildren<QAbstractButton*>())
        for (auto* label : button->findChildren<QLabel*>())
            if (label->text() == "Facture") button->click();
    EXPECT_EQ(reopened, 8);
}

}  // namespace
}  // namespace tarnwick
