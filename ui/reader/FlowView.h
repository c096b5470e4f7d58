#pragma once
// The native text of a mail: one selectable, read-only block of styled runs laid out by Qt's text
// engine. A flow document (FlowMail) or a paragraph of a table mail becomes one block; each of its parts
// one run with its own weight, slant, underline and size. The block asks its layout for the height its
// text needs at the width it is given, so a stack of blocks in a scroller wraps like a page.
//
// Fonts: "Arial, sans-serif" as the web view has it, which fontconfig gives as the metric twin Liberation
// Sans (fonts-liberation2), so a captured page keeps its line breaks. CSS line heights become fixed line
// heights of the block format. UI thread only.
#include <QColor>
#include <QTextEdit>

#include "reader/FlowMail.h"
#include "reader/TableMail.h"

class QTextDocument;

namespace tarnwick {

class FlowTextBlock : public QTextEdit {
public:
    explicit FlowTextBlock(QWidget* parent = nullptr);

    // Call once the document holds its text: from then on it is only shown.
    void Seal();
    // The widest line without wrapping.
    int IdealWidth() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTextDocument* measure_ = nullptr;  // a copy laid out for height questions at other widths
};

// The font family every native mail text uses.
QString MailFontFamily();
// "#rrggbb" (or "#rgb") as an opaque colour; InvalidDataException for any other text.
QColor MailColor(const std::string& text);

// The text block of a flow document in style: size, colour, alignment and weight of the style; line
// height max(style line height, 1.2 x the largest size factor) x the font size.
FlowTextBlock* FlowText(const FlowMail& flow, const TableMail::Style& style, QWidget* parent = nullptr);

}  // namespace tarnwick
