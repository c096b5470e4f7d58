// The availability panel's states from the window's state alone (no server): when it hides, which pair
// it proposes and how the drop-downs change it, what drops a preview, what the review's ticks enable,
// that an existing rule leaves only the one-time copy, that an edited account closes it, and the rule
// rows with their two buttons.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include "calendar/tests/AvailabilityWindow.h"
#include "shell/JobsView.h"
#include "store/AccountCache.h"

namespace tarnwick {
namespace {

using namespace organizer;
using testing::AvailabilityStandIn;

Profile Dav(const std::string& user) {
    Profile profile = testing::Plain(user + "@example.test");
    profile.Incoming.Login = user;
    return profile;
}

CalendarFile::BusySlot Slot(int day, int hour) {
    return {DateTime::Of(2027, 3, day, hour, 0, 0, DateKind::Utc), DateTime::Of(2027, 3, day, hour + 1, 0, 0, DateKind::Utc),
            std::string("Réunion"), std::nullopt};
}

// The preview a successful "Aperçu" leaves, with every slot ticked.
AvailabilityReview Reviewed(const CalendarPair& pair, std::vector<CalendarFile::BusySlot> found) {
    AvailabilityReview review;
    review.Pair = pair;
    review.Start = DateTime::Of(2027, 3, 1, 0, 0, 0, DateKind::Local);
    review.Source = "https://dav.example.test/a/home/";
    review.Target = "https://dav.example.test/b/home/";
    auto all = std::make_shared<std::set<std::size_t>>();
    for (std::size_t i = 0; i < found.size(); ++i) all->insert(i);
    review.Slots = std::make_shared<const std::vector<CalendarFile::BusySlot>>(std::move(found));
    review.Selected = std::move(all);
    return review;
}

class AvailabilityPanel : public ::testing::Test {
protected:
    // A switch's redraw is posted for after its click: it runs while this window still exists.
    void TearDown() override {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    void Open() {
        ASSERT_TRUE(a.Draw());
        auto* open = a.Find<QAbstractButton>("AvailabilityOpen");
        ASSERT_TRUE(open);
        open->click();
        ASSERT_TRUE(a.panel.AvailabilityPair);
        a.Draw();
    }
    AvailabilityStandIn a;
};

TEST_F(AvailabilityPanel, HiddenWithoutASpaceOrASecondCalDavAccount) {
    a.Account(Dav("one"));
    EXPECT_EQ(a.Draw(), nullptr);
    // A Google account, an account without its unlocked credentials and one whose calendar service is
    // off do not count.
    Profile google = testing::Plain("two@gmail.com");
    google.Incoming.Host = "imap.gmail.com";
    google.Outgoing.Host = "smtp.gmail.com";
    a.Account(google);
    a.Account(Dav("locked"), false);
    const int off = a.Account(Dav("off"));
    a.w.Service(off, false);
    EXPECT_EQ(a.Draw(), nullptr);
    const int chosen = a.Account(Dav("unchosen"));
    a.w.Service(chosen)->Chosen = false;
    EXPECT_EQ(a.Draw(), nullptr);
    a.Account(Dav("three"));
    EXPECT_NE(a.Draw(), nullptr);
    // Without a calendar space (the device does not sync calendars) nothing shows.
    a.device->Parts = SyncParts::Contacts;
    EXPECT_EQ(a.Draw(), nullptr);
    a.device.reset();
    EXPECT_EQ(a.Draw(), nullptr);
}

TEST_F(AvailabilityPanel, OpensOnTheFirstTwoAccountsAndTheSourceDropDownSwapsWithTheTarget) {
    a.Account(Dav("locked"), false);
    const int first = a.Account(Dav("first")), second = a.Account(Dav("second")), third = a.Account(Dav("third"));
    Open();
    EXPECT_EQ(a.panel.AvailabilityPair->A, first);
    EXPECT_EQ(a.panel.AvailabilityPair->B, second);
    EXPECT_FALSE(a.panel.AvailabilityPair->Details);
    EXPECT_EQ(a.panel.AvailabilityPair->Space, "space-1");
    ASSERT_TRUE(a.Find("AvailabilityPreview"));
    // The target list never holds the source.
    auto* to = a.Find<QComboBox>("AvailabilityTo");
    ASSERT_EQ(to->count(), 2);
    // Picking the target's calendar as the source swaps the two.
    a.Find<QComboBox>("AvailabilityFrom")->setCurrentIndex(1);
    EXPECT_EQ(a.panel.AvailabilityPair->A, second);
    EXPECT_EQ(a.panel.AvailabilityPair->B, first);
    a.Draw();
    a.Find<QComboBox>("AvailabilityTo")->setCurrentIndex(1);
    EXPECT_EQ(a.panel.AvailabilityPair->A, second);
    EXPECT_EQ(a.panel.AvailabilityPair->B, third);
    a.Draw();
    a.Find<QAbstractButton>("AvailabilityCancel")->click();
    EXPECT_FALSE(a.panel.AvailabilityPair);
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityOpen"));
}

TEST_F(AvailabilityPanel, ACalendarChangeOrTheDetailsSwitchDropsThePreview) {
    a.Account(Dav("first"));
    a.Account(Dav("second"));
    const int third = a.Account(Dav("third"));
    Open();
    // The switch keeps the pair with the new value and drops the preview.
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9)});
    a.Draw();
    ASSERT_TRUE(a.Find("AvailabilitySlots"));
    a.Find<QAbstractButton>("AvailabilityDetails")->click();
    EXPECT_TRUE(a.panel.AvailabilityPair->Details);
    EXPECT_FALSE(a.panel.AvailabilityPreview);
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityPreview"));
    // A new target is a new pair: details off, preview gone.
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9)});
    a.Draw();
    a.Find<QComboBox>("AvailabilityTo")->setCurrentIndex(1);
    EXPECT_EQ(a.panel.AvailabilityPair->B, third);
    EXPECT_FALSE(a.panel.AvailabilityPair->Details);
    EXPECT_FALSE(a.panel.AvailabilityPreview);
}

TEST_F(AvailabilityPanel, TicksDecideWhichJobButtonsAreEnabled) {
    a.Account(Dav("first"));
    a.Account(Dav("second"));
    Open();
    // No slot: 0 of 0, nothing to copy, following still possible.
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {});
    a.Draw();
    EXPECT_EQ(a.Find<QLabel>("AvailabilityCount")->text(), "Créneaux sélectionnés · 0 / 0");
    EXPECT_FALSE(a.Find("AvailabilityCopy")->isEnabled());
    EXPECT_TRUE(a.Find("AvailabilityFollow")->isEnabled());

    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9), Slot(3, 9), Slot(4, 14)});
    a.Draw();
    auto boxes = a.Slots();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0]->isChecked());
    EXPECT_FALSE(boxes[0]->text().contains("Réunion"));  // details off: times only
    EXPECT_EQ(a.Find<QLabel>("AvailabilityCount")->text(), "Créneaux sélectionnés · 3 / 3");
    EXPECT_TRUE(a.Find("AvailabilityFollow")->isEnabled());
    boxes[1]->click();
    EXPECT_EQ(a.Find<QLabel>("AvailabilityCount")->text(), "Créneaux sélectionnés · 2 / 3");
    EXPECT_FALSE(a.Find("AvailabilityFollow")->isEnabled());
    EXPECT_TRUE(a.Find("AvailabilityCopy")->isEnabled());
    boxes[0]->click();
    boxes[2]->click();
    EXPECT_FALSE(a.Find("AvailabilityCopy")->isEnabled());
    // The ticks are the preview's own: a redraw shows them as left, and the review stays the one shown.
    EXPECT_TRUE(a.panel.AvailabilityPreview->Selected->empty());
    a.Draw();
    EXPECT_FALSE(a.Slots()[1]->isChecked());
    EXPECT_FALSE(a.Find("AvailabilityCopy")->isEnabled());
}

TEST_F(AvailabilityPanel, DetailsShowTheTitleAndTheLabelOfAnonymousSlots) {
    a.Account(Dav("first"));
    a.Account(Dav("second"));
    Open();
    a.Find<QAbstractButton>("AvailabilityDetails")->click();
    CalendarFile::BusySlot anonymous = Slot(3, 9);
    anonymous.Title.reset();
    CalendarFile::BusySlot placed = Slot(4, 9);
    placed.Place = "Salle 2";
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9), anonymous, placed});
    a.Draw();
    const auto boxes = a.Slots();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0]->text().endsWith(" · Réunion")) << boxes[0]->text().toStdString();
    EXPECT_TRUE(boxes[1]->text().endsWith(" · Indisponible")) << boxes[1]->text().toStdString();
    EXPECT_TRUE(boxes[2]->text().endsWith(" · Réunion · Salle 2")) << boxes[2]->text().toStdString();
    EXPECT_EQ(boxes[0]->accessibleName(), boxes[0]->text());
    EXPECT_EQ(a.Find<QAbstractButton>("AvailabilityFollow")->accessibleName(),
              "Suivre aussi le titre et le lieu des futurs rendez-vous");
}

TEST_F(AvailabilityPanel, AnExistingRuleEvenPausedLeavesOnlyTheOneTimeCopy) {
    const int first = a.Account(Dav("first")), second = a.Account(Dav("second"));
    const auto rule = a.w.window.Store()->StartAvailability("space-1", first, second, "https://dav.example.test/a/",
                                                            "https://dav.example.test/b/", "Indisponible", false);
    a.w.window.Store()->StopAvailability(rule, true);
    bool read = false;
    a.panel.RefreshRules([&] { read = true; });
    ASSERT_TRUE(WaitUntil([&] { return read; }));
    Open();
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9)});
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityCopy"));
    EXPECT_FALSE(a.Find("AvailabilityFollow"));
    // The other direction has no rule yet.
    a.Find<QComboBox>("AvailabilityFrom")->setCurrentIndex(1);
    a.panel.AvailabilityPreview = Reviewed(*a.panel.AvailabilityPair, {Slot(2, 9)});
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityFollow"));
}

TEST_F(AvailabilityPanel, AJobButtonWaitsForTheRunningJobAndIgnoresAPanelThatMovedOn) {
    a.Account(Dav("first"));
    a.Account(Dav("second"));
    Open();
    // A contact import holds the window's one job.
    auto import = std::make_shared<ImportStatus>();
    a.w.window.Jobs().StartJob(import, true, -1);
    a.Find<QAbstractButton>("AvailabilityPreview")->click();
    EXPECT_EQ(a.w.window.notices.back(), "! Attendez la fin de l’opération en cours.");
    EXPECT_TRUE(a.panel.AvailabilityPair);
    EXPECT_FALSE(a.running);
    a.w.window.Jobs().FinishJob(std::nullopt, false);
    // A follow run using one of the accounts counts as well.
    a.w.window.Jobs().FollowingCalendars.insert(a.panel.AvailabilityPair->B);
    a.Find<QAbstractButton>("AvailabilityPreview")->click();
    EXPECT_EQ(a.w.window.notices.size(), 2u);
    a.w.window.Jobs().FollowingCalendars.clear();
    // A button of a panel drawn before the pair changed does nothing at all.
    QAbstractButton* stale = a.Find<QAbstractButton>("AvailabilityPreview");
    a.panel.AvailabilityPair->Details = true;
    stale->click();
    EXPECT_EQ(a.w.window.notices.size(), 2u);
    EXPECT_FALSE(a.w.window.Jobs().ActiveJob());
    EXPECT_TRUE(a.leases->Asked.empty());
}

TEST_F(AvailabilityPanel, AnyAccountEditClosesThePanel) {
    a.Account(Dav("first"));
    const int second = a.Account(Dav("second"));
    Open();
    EXPECT_TRUE(a.Find("AvailabilityPreview"));
    a.w.window.MutableStore()->UpdateAppearance(second, "Travail", "#0E7490");
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityOpen"));
    EXPECT_FALSE(a.Find("AvailabilityPreview"));
    // So does another calendar space.
    Open();
    a.device = testing::CalendarDevice("space-2");
    a.Draw();
    EXPECT_TRUE(a.Find("AvailabilityOpen"));
}

TEST_F(AvailabilityPanel, RowsShowTheModeTheAccountsAndThePause) {
    const int first = a.Account(Dav("first")), second = a.Account(Dav("second"));
    auto store = a.w.window.Store();
    const auto details = store->StartAvailability("space-1", first, second, "https://dav.example.test/a/",
                                                  "https://dav.example.test/b/", "Indisponible", true);
    const auto plain = store->StartAvailability("space-1", second, first, "https://dav.example.test/b/",
                                                "https://dav.example.test/a/", "Indisponible", false);
    store->StopAvailability(plain, true);
    bool read = false;
    a.panel.RefreshRules([&] { read = true; });
    ASSERT_TRUE(WaitUntil([&] { return read; }));
    const auto rules = a.panel.AvailabilityRules();
    ASSERT_EQ(rules.size(), 2u);

    std::unique_ptr<QWidget> active(a.panel.AvailabilityRow(rules[0].Paused ? rules[1] : rules[0]));
    std::unique_ptr<QWidget> paused(a.panel.AvailabilityRow(rules[0].Paused ? rules[0] : rules[1]));
    bool titled = false;
    for (QLabel* label : active->findChildren<QLabel*>())
        titled = titled || label->text() == "Titre, lieu et disponibilités · first@example.test → second@example.test";
    EXPECT_TRUE(titled);
    EXPECT_FALSE(active->findChild<QAbstractButton*>("AvailabilityRetry"));
    EXPECT_TRUE(active->findChild<QAbstractButton*>("AvailabilityStop"));
    bool told = false;
    for (QLabel* label : paused->findChildren<QLabel*>())
        told = told || label->text() == "Suivi en pause. Vérifiez les calendriers avant de le réactiver.";
    EXPECT_TRUE(told);
    EXPECT_TRUE(paused->findChild<QAbstractButton*>("AvailabilityRetry"));

    // "Arrêter le suivi" removes the row at once, and the rule from the store.
    const int draws = a.w.window.draws;
    paused->findChild<QAbstractButton*>("AvailabilityStop")->click();
    EXPECT_EQ(a.panel.AvailabilityRules().size(), 1u);
    EXPECT_GT(a.w.window.draws, draws);
    ASSERT_TRUE(WaitUntil([&] { return store->AvailabilityRules("space-1", std::nullopt).size() == 1; }));
    // Rules of another space are not this device's rows.
    a.device = testing::CalendarDevice("space-2");
    EXPECT_TRUE(a.panel.AvailabilityRules().empty());
}

}  // namespace
}  // namespace tarnwick
