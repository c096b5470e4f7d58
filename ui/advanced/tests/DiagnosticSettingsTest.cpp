// The "Diagnostic local" section on the real window against the key store: the period switch, its end
// when the period file goes while the section is shown, and the preview of the local log.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLoggingCategory>
#include <QTest>
#include <QTimer>

#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/DiagnosticWindow.h"
#include "shell/App.h"
#include "shell/Inbox.h"
#include "shell/PageNumbers.h"
#include "shell/tests/LiveWindow.h"
#include "shell/tests/ShownWidget.h"
#include "shell/tests/TestApp.h"
#include "support/KeyringPeer.h"

TARNWICK_USE_KEYRING();

namespace tarnwick {
namespace {

using namespace pages;
using testing::LiveWindow;

// Finds the control as shown now; the period switch is replaced after each change, so an earlier
// pointer to it must not be used again.
template <class T = QWidget>
T* Shown(Inbox& inbox, const QString& name) {
    return testing::ShownChild<T>(inbox, name);
}

TEST(DiagnosticSettings, ThePeriodSwitchAndTheLogPreview) {
    LiveWindow w;
    w.Seed({{testing::Account("alice"), "secret"}});
    Inbox& inbox = w.Make();
    ASSERT_TRUE(w.Start());
    inbox.Go(kAdvanced);
    auto* toggle = Shown<QAbstractButton>(inbox, "AdvancedDiagnostics");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_FALSE(toggle->isChecked());
    // The switch carries the period's detail text as its accessible description, which lets the
    // test read it without searching for a label.
    EXPECT_EQ(toggle->accessibleDescription(), "Désactivé");
    QTest::mouseClick(toggle, Qt::LeftButton);
    // The click only queues the redraw, so the new switch appears once the event loop has run.
    ASSERT_TRUE(WaitUntil([&] {
        auto* on = Shown<QAbstractButton>(inbox, "AdvancedDiagnostics");
        return on && on->isChecked() && on->accessibleDescription().startsWith("Actif jusqu’au ");
    }));
    ASSERT_TRUE(inbox.Diagnostics().Until());

    // The period file goes: the next look of the section turns the switch off.
    std::filesystem::remove(inbox.Diagnostics().File());
    // The timer belongs to the holder and not to the switch, so it is still the same one after the
    // switch was replaced.
    auto* timer = Shown(inbox, "DiagnosticsSwitch")->findChild<QTimer*>("PeriodCheck");
    ASSERT_TRUE(timer && timer->isActive());
    // Shortens the 30 s interval to 10 ms; the look itself is the section's own.
    timer->start(10);
    ASSERT_TRUE(WaitUntil([&] {
        auto* off = Shown<QAbstractButton>(inbox, "AdvancedDiagnostics");
        return off && !off->isChecked();
    }));

    // The entry is logged right before the press, so it shows up only if the preview waits for
    // pending writes. The subject goes in as a separate argument and must not be readable in the
    // preview.
    inbox.Log().Diagnostic("preview check", nullptr, std::string_view("a private subject"));
    QTest::mouseClick(Shown<QAbstractButton>(inbox, "PreviewDiagnostics"), Qt::LeftButton);
    // This label can be kept across presses: a redraw replaces the switch only, not the preview.
    auto* preview = Shown<QLabel>(inbox, "DiagnosticPreview");
    ASSERT_TRUE(preview);
    ASSERT_TRUE(WaitUntil([&] { return preview->text().contains("preview check"); })) << preview->text().toStdString();
    EXPECT_FALSE(preview->text().contains("a private subject"));
    QTest::mouseClick(Shown<QAbstractButton>(inbox, "PreviewDiagnostics"), Qt::LeftButton);
    // The second press has to empty the label as well as hide it.
    EXPECT_TRUE(WaitUntil([&] { return !preview->isVisibleTo(&inbox) && preview->text().isEmpty(); }));
}

TEST(DiagnosticSettings, TheWebEngineSpeaksOnlyInADiagnosticsPeriod) {
    // The three cases: no flags yet, flags that already end in a space (no second one is added),
    // and a log level given by the user, which is kept.
    for (const auto& [given, expected] : std::vector<std::pair<QByteArray, QByteArray>>{
             {"", "--log-level=3"}, {"--no-sandbox ", "--no-sandbox --log-level=3"}, {"--log-level=0", "--log-level=0"}})
        EXPECT_EQ(App::QuietChromiumFlags(given), expected) << given.toStdString();

    // The environment belongs to the whole process and making a window changes this variable, so
    // the value found is put back for later tests.
    const QByteArray before = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const bool period : {false, true}) {
        SCOPED_TRACE(period ? "in a period" : "outside a period");
        LiveWindow w;
        // Set on the profile before the window is made, so the window finds the period already
        // running.
        if (period) DiagnosticWindow(w.Profile()).Set(true);
        w.Make();
        // The graphics context's start-up notes and the pages' console.
        for (const char* category : {"qt.webenginecontext", "js"}) {
            // A new category has info and warnings enabled by default, so finding them off outside
            // a period shows that the window's setup silenced them.
            const QLoggingCategory log(category);
            EXPECT_EQ(log.isInfoEnabled(), period) << category;
            EXPECT_EQ(log.isWarningEnabled(), period) << category;
        }
        if (!period) {
            EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--log-level=3"));
        }
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before);
}

}  // namespace
}  // namespace tarnwick
