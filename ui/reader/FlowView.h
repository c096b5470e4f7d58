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
#include <QPointer>
#include <QTextEdit>
#include <functional>
#include <vector>

#include "reader/FlowMail.h"
#include "reader/TableMail.h"

class QLabel;
class QScrollArea;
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
    // Runs after each size change of the block.
    void OnResize(std::function<void()> resized) { resized_ = std::move(resized); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QTextDocument* measure_ = nullptr;  // a copy laid out for height questions at other widths
    std::function<void()> resized_;
};

// The font family every native mail text uses.
QString MailFontFamily();
// "#rrggbb" (or "#rgb") as an opaque colour; InvalidDataException for any other text.
QColor MailColor(const std::string& text);

// Find in message in a native view: the occurrences of the term in its text blocks, numbered after the
// head's ones. A block with occurrences gets taller lines and a layer of badges over its text; the runs
// of an occurrence are drawn on the match colour, the active one stronger. More than kCap occurrences
// give up (Capped): the web view has no such limit. UI thread only.
class NativeMatches {
public:
    static constexpr int kCap = 256;
    struct Hit {
        QPointer<FlowTextBlock> Text;
        QPointer<QLabel> Badge;
        int Offset = 0;
        int Length = 0;
    };

    explicit NativeMatches(QString term) : term_(std::move(term)) {}
    ~NativeMatches();
    NativeMatches(const NativeMatches&) = delete;
    NativeMatches& operator=(const NativeMatches&) = delete;

    // Marks the occurrences of the term in block, whose text is text.
    void Highlight(FlowTextBlock* block, const QString& text);
    // Numbers the hits from first + 1, none active.
    void Number(int first);
    // Makes the hit at index the active one (none for a negative index).
    void Activate(int index);
    // Scrolls the hit at index to one third of the scroller's view (a negative index: to the top).
    void Reveal(int index, QScrollArea* scroller) const;
    // Places the badges of the hits from..to over their blocks.
    void Position(std::size_t from, std::size_t to);

    const QString& Term() const { return term_; }
    const std::vector<Hit>& Hits() const { return hits_; }
    int Active() const { return active_; }
    bool Capped() const { return capped_; }

private:
    void Select(std::size_t index, bool active);

    QString term_;
    std::vector<Hit> hits_;
    int active_ = -1;
    bool capped_ = false;
};

// The text block of a flow document in style: size, colour, alignment and weight of the style; line
// height max(style line height, 1.2 x the largest size factor) x the font size.
// With matches, the occurrences of their term are marked in it.
FlowTextBlock* FlowText(const FlowMail& flow, const TableMail::Style& style, NativeMatches* matches = nullptr,
                        QWidget* parent = nullptr);

}  // namespace tarnwick
