// The window at 1360×900 in both themes, against the reviewed pictures in golden/: same size, and each
// named region of about the same colour. Fonts and anti-aliasing may move single pixels; a region that
// moves, vanishes or changes colour does not pass.
#include <QApplication>
#include <QImage>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "layout/Skeleton.h"
#include "layout/Theme.h"

namespace tarnwick {
namespace {

QString Golden(ThemeVariant variant) {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    return QString::fromLocal8Bit(source ? source : ".") +
           QStringLiteral("/ui/layout/tests/golden/skeleton-%1.png").arg(Theme::Name(variant).toLower());
}

QColor Mean(const QImage& image, const QRect& r) {
    double red = 0, green = 0, blue = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2) {
            QColor c = image.pixelColor(x, y);
            red += c.red(), green += c.green(), blue += c.blue(), ++n;
        }
    return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
}

int Distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

class ScreenshotTest : public ::testing::TestWithParam<ThemeVariant> {};

TEST_P(ScreenshotTest, MatchesTheReviewedPicture) {
    ThemeVariant variant = GetParam();
    Skeleton* skeleton = nullptr;
    std::unique_ptr<QMainWindow> window(BuildSkeletonWindow(variant, &skeleton));
    window->resize(1360, 900);
    window->show();
    QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage golden(Golden(variant));
    ASSERT_FALSE(golden.isNull()) << Golden(variant).toStdString();
    golden = golden.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(1360, 900));
    ASSERT_EQ(golden.size(), shot.size());

    for (const char* name : {"SideBar", "MailHeader", "Left", "Reader", "Bar", "ReadingGrid", "SearchBox", "Compose",
                             "MailTabs", "Pagination", "FolderTree", "AccountFooter", "ThemeSwitch", "From"}) {
        QWidget* w = skeleton->Part(name);
        QRect r(w->mapTo(window.get(), QPoint(0, 0)), w->size());
        ASSERT_TRUE(shot.rect().contains(r)) << name;
        EXPECT_LT(Distance(Mean(shot, r), Mean(golden, r)), 24) << name;
    }
    // The colours that must be exact: the side bar, the window, and the letter that stays light.
    auto pixel = [&](const char* name, QPoint at) {
        QWidget* w = skeleton->Part(name);
        return shot.pixelColor(w->mapTo(window.get(), at)).rgb();
    };
    EXPECT_EQ(pixel("SideBar", QPoint(100, 500)), Theme::Color("Side", variant).rgb());
    EXPECT_EQ(pixel("Left", QPoint(190, 400)), Theme::Color("Paper", variant).rgb());
    EXPECT_EQ(pixel("ReadingGrid", QPoint(300, 500)), qRgb(0xFF, 0xFF, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Themes, ScreenshotTest, ::testing::Values(ThemeVariant::Light, ThemeVariant::Dark),
                         [](const auto& info) { return Theme::Name(info.param).toStdString(); });

}  // namespace
}  // namespace tarnwick
