#pragma once
// A label that can end a cut text with an ellipsis instead of clipping it, and give each line of a
// plain, non-selectable text a fixed height (the product name's two lines are 22 apart, tighter than
// the font's own spacing).
//
// A word-wrapped label lays its whole text out several times for its size hints and again for each
// height asked (QLabel keeps none of it once the text is set again): a reader's body of 3,700
// characters costs about 15 ms a page. The sizes are kept per text and what else they depend on, so a
// text set again (the same message shown after a reload, a highlight taken off) is not laid out again.
//
// A new plain, selectable, wrapped text (the reader's body) is shaped once: its paragraphs stay laid
// out, each width asked only breaks their lines again (QLabel shapes the whole text for every width
// its hints try), and a paint draws only the lines in the exposed rectangle. The sizes and the
// drawing are those QLabel's own text document gives; while the text has the focus or a selection,
// QLabel draws it (its caret and selection are its own).
#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QTextLayout>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarnwick {

class TextBlock : public QLabel {
    Q_OBJECT
    Q_PROPERTY(bool ellipsis READ Ellipsis WRITE SetEllipsis)
    Q_PROPERTY(double lineHeight READ LineHeight WRITE SetLineHeight)
public:
    explicit TextBlock(QWidget* parent = nullptr);
    bool Ellipsis() const { return ellipsis_; }
    void SetEllipsis(bool on);
    // 0: the font's own line spacing.
    double LineHeight() const { return lineHeight_; }
    void SetLineHeight(double height);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    bool FixedLines() const;
    // The text's lines as laid out in width (no limit when width < 0), each with its natural width.
    QList<std::pair<QString, qreal>> Lines(qreal width) const;

    // What QLabel's own sizes depend on; the kept sizes hold while it stays the same.
    struct Shape {
        QString text;
        Qt::TextFormat format = Qt::AutoText;
        QFont font;
        Qt::Alignment alignment;
        bool wordWrap = false;
        int margin = 0, indent = 0, frameWidth = 0, maximumWidth = 0;
        Qt::TextInteractionFlags interaction;
        QMargins contents;
        QSizePolicy policy;
        bool operator==(const Shape&) const = default;
    };
    Shape CurrentShape() const;
    // A wrapped text label: a picture or an animation is measured by QLabel each time.
    bool Keeps() const;
    // Empties the kept sizes when the label's shape changed since they were measured.
    void CheckShape() const;

    // The paragraphs of a plain text, shaped once and broken into lines for the last width asked.
    struct Paragraphs {
        QString text;
        QFont font;
        std::vector<std::unique_ptr<QTextLayout>> blocks;
        std::vector<qreal> tops;  // each paragraph's top in the text
        qreal width = -2;         // the width the lines are broken for (-2: none yet)
        qreal height = 0, widest = 0;
    };
    // The text is one QLabel lays out in a text document that these paragraphs give the same lines.
    bool Shapes() const;
    // The paragraphs broken for width; their height and widest line.
    const Paragraphs& BreakLines(qreal width) const;
    // QLabel's size of its text document at width (its golden-ratio size when width < 0), with its
    // margins, indent and contents margins.
    QSize ShapedSize(int width) const;
    int TextIndent(bool measuring) const;

    bool ellipsis_ = false;
    mutable std::unique_ptr<Paragraphs> paragraphs_;
    double lineHeight_ = 0;
    mutable Shape shape_;
    mutable std::optional<QSize> hint_, minimumHint_;
    mutable std::vector<std::pair<int, int>> heights_;  // width, height; the last few asked
};

}  // namespace tarnwick
