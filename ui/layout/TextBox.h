#pragma once
// A one-line text box that is at least as wide as its placeholder, so an empty box shows its whole hint
// the way the markup sizes a text box to its watermark.
#include <QLineEdit>

namespace tarnwick {

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

}  // namespace tarnwick
