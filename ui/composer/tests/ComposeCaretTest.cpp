// The composer body's caret: drawn in the body's ink where the text box puts its caret, and only while
// the box has the focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

#include "composer/ComposeCaret.h"
#include "composer/MessageEditor.h"
#include "shell/tests/TestApp.h"

namespace tarnwick {
namespace {

// The pixels of the caret's column in a grab of the box.
std::vector<QRgb> CaretColumn(ComposeTextBox& box) {
    const QImage shot = box.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect at = box.cursorRect();
    std::vector<QRgb> column;
    for (int y = at.top() + 2; y < at.bottom() - 2; ++y) column.push_back(shot.pixel(at.left(), y) | 0xFF000000u);
    return column;
}

TEST(ComposeCaret, DrawsInTheBodysInkWhileTheBoxHasTheFocus) {
    App();
    ComposeTextBox box;
    box.setStyleSheet("QPlainTextEdit { background: #FFFFFF; color: #202124; border: none; }");
    box.setPlainText("Bonjour");
    auto* caret = new ComposeCaret(&box);
    box.resize(300, 120);
    box.show();
    QApplication::setActiveWindow(&box);
    box.setFocus();
    ASSERT_TRUE(WaitUntil([&] { return box.hasFocus() && caret->Shown(); }));
    box.moveCursor(QTextCursor::End);
    ASSERT_GT(box.cursorRect().height(), 8);
    const std::vector<QRgb> focused = CaretColumn(box);
    ASSERT_FALSE(focused.empty());
    for (const QRgb pixel : focused) EXPECT_EQ(pixel, ComposeCaret::kInk);

    box.clearFocus();
    ASSERT_TRUE(WaitUntil([&] { return !caret->Shown(); }));
    // The last letter's edge may tint the column; a caret would darken it.
    for (const QRgb pixel : CaretColumn(box)) EXPECT_GT(qGray(pixel), 200) << "no caret without the focus";
    QApplication::setActiveWindow(nullptr);
}

}  // namespace
}  // namespace tarnwick
