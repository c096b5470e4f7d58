// The reader's web host takes an embedded web view and gives it its whole area. Kept to one test: the
// web engine starts its helper process for it.
#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <memory>

#include "layout/Skeleton.h"

namespace tarnwick {
namespace {

TEST(WebHostTest, HostsAWebViewOverItsWholeArea) {
    Skeleton* skeleton = nullptr;
    std::unique_ptr<QMainWindow> window(BuildSkeletonWindow(ThemeVariant::Dark, &skeleton));
    QWidget* host = skeleton->Part("Web");
    ASSERT_NE(host->layout(), nullptr);
    auto* view = new QWebEngineView(host);
    host->layout()->addWidget(view);
    // The document display gives the web row its height and hides the native letter.
    skeleton->Part("Plain")->hide();
    host->show();
    auto* grid = qobject_cast<QGridLayout*>(skeleton->Part("ReadingGrid")->layout());
    grid->setRowStretch(0, 0);
    grid->setRowStretch(2, 1);
    window->resize(1360, 900);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(view->parentWidget(), host);
    EXPECT_EQ(view->geometry(), host->rect());
    EXPECT_GT(host->height(), 600);
}

}  // namespace
}  // namespace tarnwick
