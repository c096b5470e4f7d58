#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "shell/Background.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

// Runs the event loop until `ready` or five seconds passed.
template <class F>
void SpinUntil(F ready) {
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Background, ResultsAndFailuresComeBackOnTheUiThreadUnlessCancelledOrGone) {
    App();
    QObject context;
    QThread* worker = nullptr;
    QThread* answered = nullptr;
    int value = 0;
    RunInBackground<int>(
        &context, [&] { worker = QThread::currentThread(); return 42; },
        [&](int v) { value = v; answered = QThread::currentThread(); }, {});
    SpinUntil([&] { return value != 0; });
    EXPECT_EQ(value, 42);
    EXPECT_NE(worker, QThread::currentThread()) << "the work ran on the pool";
    EXPECT_EQ(answered, QThread::currentThread()) << "the answer came back to the UI thread";

    std::string failure;
    RunInBackground<int>(
        &context, []() -> int { throw std::runtime_error("disque plein"); }, {},
        [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                failure = x.what();
            }
        });
    SpinUntil([&] { return !failure.empty(); });
    EXPECT_EQ(failure, "disque plein");

    // A replaced render: its token is cancelled before the answer arrives, so nothing is drawn.
    std::stop_source render;
    std::atomic<bool> started{false}, release{false};
    bool drawn = false;
    RunInBackground<int>(
        &context,
        [&] {
            started = true;
            while (!release) QThread::msleep(1);
            return 1;
        },
        [&](int) { drawn = true; }, {}, render.get_token());
    SpinUntil([&] { return started.load(); });
    render.request_stop();
    release = true;
    // A gone context: the answer is dropped too.
    bool late = false;
    auto gone = std::make_unique<QObject>();
    RunInBackground<int>(gone.get(), [] { return 2; }, [&](int) { late = true; }, {});
    gone.reset();
    int after = 0;
    RunInBackground<int>(&context, [] { QThread::msleep(50); return 3; }, [&](int v) { after = v; }, {});
    SpinUntil([&] { return after != 0; });
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(drawn);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace tarnwick
