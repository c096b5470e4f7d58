#pragma once
// One notice card: a rounded banner drawing a Notice of the window's NoticeQueue.
#include <QFrame>
#include <functional>

#include "shell/NoticeQueue.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {

class VectorIcon;

struct NoticePalette {
    const char* Background;
    const char* Border;
    const char* Text;
    const char* Accent;
};

// Colours by kind and theme variant.
NoticePalette NoticeColors(int kind, bool dark);
// The status glyph's path data by kind.
std::string NoticeGlyph(int kind);

class NoticeCard : public QFrame {
    Q_OBJECT
public:
    struct Texts {
        std::function<QString(const char*)> T;  // translation of a French text
        bool English = false;
    };
    NoticeCard(NoticeRef notice, Texts texts, bool dark, QWidget* parent = nullptr);

    const NoticeRef& notice() const { return notice_; }
    // Redraws caption, progress, enabled state, opacity and height from the notice.
    void Sync();
    void ApplyPalette(bool dark);

signals:
    void CloseClicked();
    void ExtraClicked();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    NoticeRef notice_;
    QLabel* caption_;
    QProgressBar* progress_;
    QPushButton* close_;
    QPushButton* extra_ = nullptr;
    VectorIcon* glyph_;
    VectorIcon* closeGlyph_ = nullptr;
    void Elide();

    QString shown_;
    QString oneLine_;  // the caption with its line breaks replaced
};

}  // namespace tarnwick
