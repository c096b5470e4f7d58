// The notice simulation: how notices look, without any mail work behind them. A progress card moves
// over about three seconds while seven sample notices (two of them errors) queue under the window's
// limit of visible cards.
#include <QTimer>
#include <memory>

#include "shell/InboxNotices.h"
#include "shell/WindowServices.h"

namespace tarnwick {

namespace {
constexpr int kSteps = 40;
constexpr int kStepMs = 75;
}  // namespace

void InboxNotices::PreviewNotices() {
    WindowServices& w = window_;
    const std::string prefix = w.T("Simulation").toStdString() + " · ";
    for (const NoticeRef& notice : Notices())
        if (notice->Caption.starts_with(prefix)) return;
    const std::string moving = prefix + w.T("Déplacement en cours…").toStdString();
    auto progress = std::make_shared<MailActivityScope>(*this, moving);
    for (int i = 2; i <= 8; ++i) Notify(prefix + std::to_string(i) + " / 8", i == 3 || i == 7);
    // The card goes with the last step, or with the window (the scope's guard).
    auto step = std::make_shared<std::function<void(int)>>();
    *step = [progress, moving, step, &w](int s) {
        if (s > kSteps) {
            progress->Dispose();
            *step = nullptr;  // ends the cycle of the function holding itself
            return;
        }
        progress->Update(moving, true, static_cast<double>(s) / kSteps);
        QTimer::singleShot(kStepMs, &w.Surface(), [step, s] {
            if (*step) (*step)(s + 1);
        });
    };
    (*step)(0);
}

}  // namespace tarnwick
