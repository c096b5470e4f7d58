// The organizer job guard on the stand-in window's skeleton: the progress card in "JobSlot", its stop
// request, its lines in reading mode and while counting, and FinishJob freeing every source.
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "calendar/tests/OrganizerWindow.h"
#include "shell/JobsView.h"

namespace tarnwick {
namespace {

// Starts a job on the window's JobsView with a shared ImportStatus, changes that status, and reads
// the card back from "JobSlot". The status is the link between test and card: fields are set
// first, then Changed() makes the card redraw. The helpers look widgets up by name at each call
// and dereference Slot() unchecked.
class JobGuard : public ::testing::Test {
protected:
    QWidget* Slot() { return window.Layout().Part("JobSlot"); }
    QString Text(const char* name) { return Slot()->findChild<QLabel*>(name)->text(); }
    QPushButton* Stop() { return Slot()->findChild<QPushButton*>("StopJob"); }

    testing::OrganizerWindow window;
};

TEST_F(JobGuard, ACardShowsTheJobUntilItFinishes) {
    JobsView& jobs = window.Jobs();
    auto status = std::make_shared<ImportStatus>();
    status->Total = 3;
    status->Moving = true;
    jobs.JobSources = {{0, 0}, {-1, 0}};
    jobs.StartJob(status, true, -1);
    // isHidden() reads the widget's own flag, so the check does not depend on the window being on
    // screen.
    EXPECT_FALSE(Slot()->isHidden());
    ASSERT_TRUE(Slot()->findChild<QProgressBar*>("ImportProgress"));
    EXPECT_EQ(Text("JobStatus"), "Vérification des carnets…");
    EXPECT_EQ(Stop()->text(), "Arrêter");
    status->Done = 2;
    status->Changed();
    // 2 of 3 is 66.67 percent; the card cuts the fraction off instead of rounding up to 67.
    EXPECT_EQ(Text("JobPercent"), "66 %");
    EXPECT_EQ(Text("JobCounts"), "2 / 3 contacts");
    EXPECT_EQ(Text("JobStatus"), "Déplacement · Sur ce PC");
    EXPECT_TRUE(jobs.BusySource(0, 0));
    // An empty list is blocked too, so the running job alone is enough, whichever sources are
    // asked for.
    EXPECT_TRUE(jobs.ContactJobBlocked(std::vector<int>{}));

    QTest::mouseClick(Stop(), Qt::LeftButton);
    EXPECT_TRUE(status->StopRequested);
    EXPECT_EQ(Text("JobStatus"), "Arrêt en cours…");
    EXPECT_TRUE(Stop()->isHidden());

    // Cleared so that the emptiness check below covers FinishJob alone, which posts no notice when
    // given no text.
    window.notices.clear();
    jobs.FinishJob(std::nullopt, false);
    EXPECT_TRUE(jobs.JobSources.empty());
    EXPECT_FALSE(jobs.ActiveJob());
    EXPECT_TRUE(Slot()->isHidden());
    EXPECT_FALSE(Slot()->findChild<QProgressBar*>("ImportProgress"));
    EXPECT_TRUE(window.notices.empty());
    EXPECT_FALSE(jobs.BusySource(0, 0));
}

TEST_F(JobGuard, AFileBeingReadKeepsItsReadingCard) {
    JobsView& jobs = window.Jobs();
    auto status = std::make_shared<ImportStatus>();
    jobs.StartJob(status, false, 2);
    const auto reading = [&] {
        EXPECT_EQ(Text("JobStatus"), "Lecture du fichier…");
        EXPECT_EQ(Text("JobCounts"), "Import");
        EXPECT_EQ(Text("JobPercent"), "");
        EXPECT_EQ(Slot()->findChild<QProgressBar*>("ImportProgress")->maximum(), 0);  // indeterminate
        EXPECT_TRUE(Stop()->isHidden());
        EXPECT_EQ(Stop()->text(), "Arrêter l’import");
    };
    reading();
    // 10 of 40 would read 25 % on a counting card; the second reading() shows that this job's card
    // ignores the totals.
    status->Total = 40;
    status->Done = 10;
    status->Changed();
    reading();
    jobs.FinishJob(std::string("Import impossible."), true);
    EXPECT_EQ(window.notices, std::vector<std::string>{"! Import impossible."});
}

}  // namespace
}  // namespace tarnwick
