#pragma once
// A button whose content is a small tree of widgets (an icon and a text, say) laid out inside it, as the
// markup's buttons with content are. The content never takes the pointer: every press reaches the
// button. Without content it is a plain text button.
#include <QPushButton>

namespace tarnwick {

class ContentButton : public QPushButton {
    Q_OBJECT
public:
    explicit ContentButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Replaces the button's text by a content made from a template (the select-all icon); the text
    // stays the button's value but is no longer drawn.
    void SetTemplateContent(QWidget* content);
    QWidget* TemplateContent() const { return templated_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void childEvent(QChildEvent* e) override;

private:
    QSize EmptySize() const;

    QWidget* templated_ = nullptr;
};

}  // namespace tarnwick
