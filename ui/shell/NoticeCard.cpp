#include "shell/NoticeCard.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "layout/VectorIcon.h"

namespace tarnwick {

NoticePalette NoticeColors(int kind, bool dark) {
    switch (kind) {
        case kNoticeError:
            return dark ? NoticePalette{"#502330", "#974957", "#FFF1F3", "#FF9DA7"}
                        : NoticePalette{"#FFF0F1", "#E7A7B0", "#711729", "#B42335"};
        case kNoticeProgress:
        case kNoticeSendUndo:
            return dark ? NoticePalette{"#202F4B", "#49658D", "#F1F6FF", "#9DC2FF"}
                        : NoticePalette{"#EDF4FF", "#AEC6E8", "#16365E", "#245DAB"};
        default:
            return dark ? NoticePalette{"#103B35", "#30786A", "#EFFEF9", "#70E7B9"}
                        : NoticePalette{"#E6F8F0", "#91D3B7", "#104738", "#087354"};
    }
}

std::string NoticeGlyph(int kind) {
    std::string data = "M22 12a10 10 0 1 1-20 0 10 10 0 0 1 20 0 ";
    if (kind == kNoticeError) return data + "M12 6v8M12 16v2";
    if (kind == kNoticeProgress || kind == kNoticeSendUndo) return data + "M12 5v7l5 3";
    return data + "M7 12l3 3 7-7";
}

NoticeCard::NoticeCard(NoticeRef notice, Texts texts, bool dark, QWidget* parent)
    : QFrame(parent), notice_(std::move(notice)) {
    setObjectName("NoticeCard");
    caption_ = new QLabel(this);
    QFont font = caption_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    caption_->setFont(font);
    caption_->setWordWrap(false);
    caption_->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    progress_ = new QProgressBar(this);
    progress_->setFixedHeight(3);
    progress_->setTextVisible(false);
    progress_->setRange(0, notice_->Indeterminate ? 0 : 1000);
    progress_->setValue(1000);

    close_ = new QPushButton(this);
    if (notice_->Cancel) {
        close_->setText(texts.T("Annuler"));
        close_->setAccessibleName(texts.T("Annuler le téléchargement"));
        close_->setToolTip(texts.T("Annuler le téléchargement"));
    } else {
        closeGlyph_ = VectorIcon::Stroked("M2 2L14 14M14 2L2 14", QColor(), 1.7, 13, close_);
        auto* l = new QVBoxLayout(close_);
        l->setContentsMargins(7, 7, 7, 7);
        l->addWidget(closeGlyph_);
        close_->setFixedSize(27, 27);
        close_->setAccessibleName(texts.T("Fermer"));
        close_->setToolTip(texts.T("Fermer"));
    }
    close_->setVisible(notice_->Kind != kNoticeSendUndo);  // a send can only be undone or left to go
    connect(close_, &QPushButton::clicked, this, &NoticeCard::CloseClicked);

    glyph_ = VectorIcon::Stroked(QString::fromStdString(NoticeGlyph(notice_->Kind)), QColor(), 1.9, 22, this);

    if (notice_->Kind == kNoticeUpdate) {
        extra_ = new QPushButton(texts.T("À propos"), this);
    } else if (notice_->Kind == kNoticeTrashUndo || notice_->Kind == kNoticeSendUndo) {
        extra_ = new QPushButton(texts.English ? QStringLiteral("Undo") : texts.T("Annuler"), this);
        QFont bold = extra_->font();
        bold.setPixelSize(14);
        bold.setWeight(QFont::Bold);
        extra_->setFont(bold);
        extra_->setAccessibleName(texts.T(notice_->Kind == kNoticeSendUndo ? "Annuler l’envoi"
                                                                          : "Annuler la suppression"));
        extra_->setToolTip("Ctrl+Z");
    }
    if (extra_) connect(extra_, &QPushButton::clicked, this, &NoticeCard::ExtraClicked);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(glyph_, 0, 0, Qt::AlignVCenter);
    grid->addWidget(caption_, 0, 1);
    if (extra_) grid->addWidget(extra_, 0, 2);
    grid->addWidget(close_, 0, 3);
    grid->setColumnStretch(1, 1);
    grid->setRowMinimumHeight(0, 28);
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(1);
    stack->setContentsMargins(12, 1, 6, 2);
    stack->addLayout(grid);
    stack->addWidget(progress_);

    ApplyPalette(dark);
    Sync();
}

void NoticeCard::ApplyPalette(bool dark) {
    const NoticePalette p = NoticeColors(notice_->Kind, dark);
    const QString accent = QString::fromLatin1(p.Accent).mid(1);
    setStyleSheet(QStringLiteral(
                      "#NoticeCard { background: %1; border: 1px solid %2; border-radius: 12px; }"
                      "QLabel { color: %3; background: transparent; }"
                      "QPushButton { color: %3; background: transparent; border: none; border-radius: 8px; "
                      "padding: 3px 8px; }"
                      "QProgressBar { background: #30%4; border: none; }"
                      "QProgressBar::chunk { background: %5; }")
                      .arg(p.Background, p.Border, p.Text, accent, p.Accent));
    if (extra_) extra_->setStyleSheet(QStringLiteral("color: %1;").arg(p.Accent));
    glyph_->SetStroke(QColor(p.Accent));
    if (closeGlyph_) closeGlyph_->SetStroke(QColor(p.Text));
}

void NoticeCard::Sync() {
    const QString text = QString::fromStdString(notice_->Caption);
    if (text != shown_ || caption_->wordWrap() != notice_->Whole) {
        shown_ = text;
        oneLine_ = text;
        oneLine_.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace('\n', ' ').replace('\r', ' ');
        Elide();
        caption_->setToolTip(text);
    }
    // Hover or keyboard focus inside holds the countdown (the queue ignores it for the send countdown).
    notice_->Paused = underMouse() || isAncestorOf(QApplication::focusWidget());
    progress_->setRange(0, notice_->Indeterminate ? 0 : 1000);
    if (!notice_->Indeterminate) progress_->setValue(static_cast<int>(notice_->Progress * 1000));
    setEnabled(notice_->Enabled);
    if (notice_->Cancel && notice_->CancelRequested) close_->setEnabled(false);
    setAttribute(Qt::WA_TransparentForMouseEvents, notice_->Dismissing);
    if (notice_->Dismissing) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
        if (!effect) setGraphicsEffect(effect = new QGraphicsOpacityEffect(this));
        effect->setOpacity(notice_->Opacity);
        if (notice_->MaxHeight >= 0) setMaximumHeight(static_cast<int>(notice_->MaxHeight));
    } else {
        notice_->Height = height();
    }
}

void NoticeCard::Elide() {
    if (notice_->Whole) {
        caption_->setWordWrap(true);
        caption_->setText(oneLine_);
        return;
    }
    caption_->setText(caption_->fontMetrics().elidedText(oneLine_, Qt::ElideRight, std::max(40, caption_->width())));
}

void NoticeCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Elide();
}

void NoticeCard::enterEvent(QEnterEvent*) { notice_->Paused = true; }
void NoticeCard::leaveEvent(QEvent*) { notice_->Paused = hasFocus() || isAncestorOf(focusWidget()); }

}  // namespace tarnwick
