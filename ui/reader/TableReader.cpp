#include "reader/TableReader.h"

#include <QGridLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/Errors.h"
#include "layout/WidgetStyler.h"
#include "reader/FlowView.h"

namespace tarnwick {
namespace {

// A box of the page: background, a frame of one thickness and colour, padding, and a vertical margin
// (spacing) above and below that stays transparent.
class MailBox : public QWidget {
public:
    MailBox(std::optional<QColor> fill, int border, std::optional<QColor> stroke, int padding, int spacing)
        : fill_(fill), stroke_(stroke), border_(border), spacing_(spacing) {
        auto* layout = new QVBoxLayout(this);
        const int inset = border + padding;
        layout->setContentsMargins(inset, inset + spacing, inset, inset + spacing);
        layout->setSpacing(0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = rect().adjusted(0, spacing_, 0, -spacing_);
        if (fill_) painter.fillRect(area, *fill_);
        if (border_ > 0 && stroke_) {
            const int b = border_;
            painter.fillRect(QRect(area.left(), area.top(), area.width(), b), *stroke_);
            painter.fillRect(QRect(area.left(), area.bottom() - b + 1, area.width(), b), *stroke_);
            painter.fillRect(QRect(area.left(), area.top(), b, area.height()), *stroke_);
            painter.fillRect(QRect(area.right() - b + 1, area.top(), b, area.height()), *stroke_);
        }
    }

private:
    std::optional<QColor> fill_, stroke_;
    int border_, spacing_;
};

// A picture scaled uniformly and aligned left, no wider than its width (or its pixels) and no higher
// than its height (when given).
class PictureBox : public QWidget {
public:
    PictureBox(std::shared_ptr<QPixmap> picture, std::optional<int> width, std::optional<int> height)
        : picture_(std::move(picture)),
          maxWidth_(width.value_or(picture_->width())),
          maxHeight_(height ? double(*height) : INFINITY) {
        setObjectName(QStringLiteral("mailPicture"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return static_cast<int>(std::ceil(Drawn(width).height())); }
    QSize sizeHint() const override { return {maxWidth_, heightForWidth(maxWidth_)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRectF(QPointF(0, 0), Drawn(width())), *picture_, picture_->rect());
    }

private:
    QSizeF Drawn(int available) const {
        const double pw = std::max(1, picture_->width()), ph = std::max(1, picture_->height());
        const double scale = std::min({double(std::min(available, maxWidth_)) / pw, maxHeight_ / ph});
        return {pw * std::max(0.0, scale), ph * std::max(0.0, scale)};
    }
    std::shared_ptr<QPixmap> picture_;
    int maxWidth_;
    double maxHeight_;
};

// A picture of a captured page, stretched over its measured box.
class StretchedPicture : public QWidget {
public:
    explicit StretchedPicture(std::shared_ptr<QPixmap> picture) : picture_(std::move(picture)) {
        setObjectName(QStringLiteral("mailPicture"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), *picture_, picture_->rect());
    }

private:
    std::shared_ptr<QPixmap> picture_;
};

std::optional<QColor> Ink(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return MailColor(*text);
}

}  // namespace

TableReader::TableReader(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

namespace {

// Paints a widget's background white before the widget paints. The palette alone is not enough: once
// the application has a style sheet, a later polish of the window (the desktop's theme arriving, a
// reparenting) puts back the palette a widget had when first polished, and the page turned window grey.
class WhitePaper : public QObject {
public:
    explicit WhitePaper(QWidget* paper) : QObject(paper) { paper->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            QPainter painter(widget);
            painter.fillRect(static_cast<QPaintEvent*>(event)->rect(), Qt::white);
        }
        return false;
    }
};

}  // namespace

void TableReader::SetPage(QScrollArea* scroller, QWidget* page) {
    scroller->setProperty(WidgetStyler::OwnLookProperty, true);
    QPalette palette = scroller->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    scroller->viewport()->setPalette(palette);
    scroller->viewport()->setAutoFillBackground(true);
    new WhitePaper(scroller->viewport());
    scroller->setWidget(page);
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    new WhitePaper(page);
}

TableReader* TableReader::Create(const TableMail& document, const Images* images, NativeMatches* matches,
                                 QWidget* parent) {
    auto* reader = new TableReader(parent);
    reader->matches_ = matches;
    try {
        std::shared_ptr<const TableMail::Group> root = document.Root;
        if (!root->Style.Background) {
            auto white = std::make_shared<TableMail::Group>(*root);
            white->Style.Background = "#ffffff";
            root = white;
        }
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(0);
        layout->addWidget(reader->Draw(*root, images));
        layout->addStretch(1);
        reader->matches_ = nullptr;
        SetPage(reader, page);
        return reader;
    } catch (const ArgumentException&) {
    } catch (const IOException&) {
    } catch (const InvalidDataException&) {
    } catch (const NotSupportedException&) {
    } catch (const FormatException&) {
    }
    reader->Dispose();
    delete reader;
    return nullptr;
}

std::shared_ptr<QPixmap> TableReader::Bitmap(const std::string& data) {
    const std::optional<std::vector<std::uint8_t>> bytes = TableMail::DecodePng(data, budget_);
    if (!bytes) throw InvalidDataException();
    auto picture = std::make_shared<QPixmap>();
    if (!picture->loadFromData(bytes->data(), static_cast<uint>(bytes->size()), "PNG") || picture->isNull())
        throw InvalidDataException();
    bitmaps_.push_back(picture);
    return picture;
}

QWidget* TableReader::Draw(const TableMail::Block& block, const Images* images) {
    if (const auto* paragraph = dynamic_cast<const TableMail::Paragraph*>(&block))
        return FlowText(*paragraph->Flow, paragraph->Style, matches_);
    if (const auto* group = dynamic_cast<const TableMail::Group*>(&block)) {
        auto* panel = new QWidget;
        auto* stack = new QVBoxLayout(panel);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        for (const auto& child : group->Children) stack->addWidget(Draw(*child, images));
        return Box(panel, group->Style, group->Spacing);
    }
    if (const auto* table = dynamic_cast<const TableMail::Table*>(&block)) {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("mailTable"));
        auto* grid = new QGridLayout(panel);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(table->Spacing);
        grid->setVerticalSpacing(table->Spacing);
        for (int c = 0; c < table->Columns; ++c) grid->setColumnStretch(c, 1);
        for (const TableMail::Cell& cell : table->Cells) {
            QWidget* content = Draw(*cell.Content, images);
            // Columns share the width equally whatever their text would like.
            QSizePolicy policy = content->sizePolicy();
            policy.setHorizontalPolicy(QSizePolicy::Ignored);
            content->setSizePolicy(policy);
            grid->addWidget(content, cell.Row, cell.Column, cell.Rows, cell.Columns);
        }
        return Box(panel, table->Style, 0);
    }
    if (const auto* picture = dynamic_cast<const TableMail::Picture*>(&block)) {
        const std::string* data = picture->Data ? &*picture->Data : nullptr;
        if (picture->Slot) {
            const auto found = images ? images->find(*picture->Slot) : Images::const_iterator();
            if (!images || found == images->end()) {
                // Not downloaded (yet): its alternative text in grey, until the message is drawn again.
                auto* alt = new QLabel(QString::fromStdString(picture->Alt.value_or(std::string())));
                alt->setObjectName(QStringLiteral("pictureAlt"));
                alt->setWordWrap(true);
                alt->setTextFormat(Qt::PlainText);
                alt->setTextInteractionFlags(Qt::TextSelectableByMouse);
                QFont font(MailFontFamily());
                font.setPixelSize(14);
                alt->setFont(font);
                alt->setStyleSheet(QStringLiteral("QLabel{color:#696969;background:transparent}"));
                return alt;
            }
            data = &found->second;
        }
        if (!data) throw InvalidDataException();
        auto* box = new PictureBox(Bitmap(*data), picture->Width, picture->Height);
        box->setAccessibleName(QString::fromStdString(picture->Alt.value_or(std::string())));
        return box;
    }
    throw NotSupportedException();
}

QWidget* TableReader::Box(QWidget* content, const TableMail::Style& style, int spacing) {
    auto* box = new MailBox(Ink(style.Background), style.Border,
                            style.Border > 0 ? Ink(style.BorderColor) : std::nullopt, style.Padding, spacing);
    box->layout()->addWidget(content);
    return box;
}

TableReader* TableReader::FromLayout(std::string_view json, double width, QWidget* parent) {
    const std::optional<PageLayout> layout = PageLayout::Read(json, width);
    return layout ? FromLayout(*layout, width, parent) : nullptr;
}

TableReader* TableReader::FromLayout(const PageLayout& layout, double width, QWidget* parent) {
    if (std::abs(layout.Width - width) > PageLayout::kWidthSlack || layout.Height <= 0 ||
        layout.Height > PageLayout::kMaxHeight)
        return nullptr;
    auto* reader = new TableReader(parent);
    try {
        auto* canvas = new QWidget;
        canvas->setObjectName(QStringLiteral("pageCanvas"));
        const int height = static_cast<int>(std::ceil(layout.Height));
        canvas->setMinimumHeight(height);
        canvas->setMaximumHeight(height);
        for (const PageLayout::Item& item : layout.Items) {
            const QRect box(static_cast<int>(std::floor(item.X)), static_cast<int>(std::floor(item.Y)),
                            std::max(1, static_cast<int>(std::round(item.W))), std::max(1, static_cast<int>(std::round(item.H))));
            switch (item.Kind) {
            case PageLayout::Kind::Text: {
                auto* text = new FlowTextBlock(canvas);
                text->setLineWrapMode(QTextEdit::NoWrap);
                QTextDocument* doc = text->document();
                QTextBlockFormat paragraph;
                paragraph.setLineHeight(item.Dy, QTextBlockFormat::FixedHeight);
                QTextCharFormat run;
                QFont font(MailFontFamily());
                font.setPixelSize(std::max(1, static_cast<int>(std::lround(item.Size))));
                font.setWeight(item.Bold ? QFont::Bold : QFont::Normal);
                font.setItalic(item.Italic);
                font.setUnderline(item.Line);
                run.setFont(font);
                if (const std::optional<QColor> ink = Ink(item.Ink)) run.setForeground(*ink);
                QTextCursor cursor(doc);
                cursor.setBlockFormat(paragraph);
                const QStringList lines = QString::fromStdString(item.Text).split(QLatin1Char('\n'));
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    if (i > 0) cursor.insertBlock(paragraph, run);
                    cursor.insertText(lines[i], run);
                }
                text->Seal();
                // Qt puts a fixed-height line's glyphs at its top, where the page measured them, so the
                // block starts at the measured top of its first line.
                const int lineCount = static_cast<int>(lines.size());
                text->setGeometry(box.left(), box.top(), text->IdealWidth() + 2,
                                  static_cast<int>(std::ceil(item.Dy * lineCount)));
                break;
            }
            case PageLayout::Kind::Picture: {
                auto* picture = new StretchedPicture(reader->Bitmap(item.Png));
                picture->setParent(canvas);
                picture->setAccessibleName(QString::fromStdString(item.Alt));
                picture->setGeometry(box);
                break;
            }
            case PageLayout::Kind::Box: {
                const int border = item.Border ? static_cast<int>(std::lround(*item.Border)) : 0;
                auto* frame = new MailBox(Ink(item.Fill), border, item.Border ? Ink(item.Stroke) : std::nullopt, 0, 0);
                frame->setParent(canvas);
                frame->setGeometry(box);
                break;
            }
            }
        }
        SetPage(reader, canvas);
        return reader;
    } catch (...) {
        reader->Dispose();
        delete reader;
        throw;
    }
}

void TableReader::Dispose() {
    if (QWidget* content = takeWidget()) delete content;
    bitmaps_.clear();
}

}  // namespace tarnwick
