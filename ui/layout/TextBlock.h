#pragma once
// A label that can end a cut text with an ellipsis instead of clipping it, and give each line of a
// plain, non-selectable text a fixed height (the product name's two lines are 22 apart, tighter than
// the font's own spacing).
#include <QLabel>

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

private:
    bool FixedLines() const;
    // The text's lines as laid out in width (no limit when width < 0), each with its natural width.
    QList<std::pair<QString, qreal>> Lines(qreal width) const;

    bool ellipsis_ = false;
    double lineHeight_ = 0;
};

}  // namespace tarnwick
