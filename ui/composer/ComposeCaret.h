#pragma once
// The caret of the composer body, drawn in the body's own ink (#202124) by a see-through layer over the
// text box's viewport. The toolkit's caret inverts whatever lies under it (black on white, a stripe of
// negative over a photo), so the box keeps a caret of width 0 and this layer blinks in its place. UI
// thread only; the layer belongs to the box's viewport.
#include <QTimer>
#include <QWidget>

class QPlainTextEdit;

namespace tarnwick {

class ComposeCaret : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kInk = 0xFF202124;

    explicit ComposeCaret(QPlainTextEdit* box);
    // The caret shows now (focus, an editable box and the blink's visible half).
    bool Shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Visible again from now, as after every move of the caret or change of the text.
    void Restart();
    void Refresh();

    QPlainTextEdit* box_;
    QTimer blink_;
    QRect drawn_;
    bool on_ = true;
};

}  // namespace tarnwick
