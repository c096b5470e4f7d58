#include "layout/MessageRowDelegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QToolTip>

#include <array>
#include <map>
#include <unordered_map>

#include "layout/HighlightRuns.h"
#include "layout/MailFieldConverter.h"
#include "layout/SenderBadge.h"
#include "layout/Skeleton.h"
#include "layout/SkeletonTexts.h"
#include "layout/WidgetStyler.h"
#include "layout/WindowStyles.h"
#include "texts/Texts.h"

namespace tarnwick {
namespace {

constexpr const char* ClipPath = "M20 11 11 20a5.5 5.5 0 0 1-8-8L13 2a4 4 0 0 1 6 6L9 18a2 2 0 0 1-3-3l9-9";
constexpr const char* CheckPath = "M2 10l5 5L18 4";

QMargins Thickness(const StyleValues& v, StyleProperty p) {
    auto it = v.find(p);
    if (it == v.end()) return {};
    QStringList parts = QString::fromStdString(it->second).split(',');
    if (parts.size() == 1) return QMargins(parts[0].toInt(), parts[0].toInt(), parts[0].toInt(), parts[0].toInt());
    if (parts.size() == 4) return QMargins(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    return {};
}

QColor ColorOf(const StyleValues& v, StyleProperty p, ThemeVariant variant, const QColor& fallback = {}) {
    auto it = v.find(p);
    return it == v.end() ? fallback : Theme::Resolve(it->second, variant);
}

bool Visible(const StyleValues& v) {
    auto it = v.find(StyleProperty::IsVisible);
    return it == v.end() || it->second != "false";
}

int WeightOf(const StyleValues& v) {
    auto it = v.find(StyleProperty::FontWeight);
    return it == v.end() ? 400 : QString::fromStdString(it->second).toInt();
}

QFont Sized(QFont f, int px, int weight = 400) {
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}

QString Term(const QWidget* w) {
    const QWidget* window = w ? w->window() : nullptr;
    return window ? window->property("SearchHighlight").toString() : QString();
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

void DrawPath(QPainter* p, const char* data, const QRectF& box, const QColor& stroke, double width, int canvas) {
    QString doc = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 %1 %1'><path d='%2' fill='none' "
                                 "stroke='%3' stroke-width='%4'/></svg>")
                      .arg(canvas)
                      .arg(QLatin1String(data), stroke.name())
                      .arg(width);
    QSvgRenderer renderer(doc.toUtf8());
    renderer.render(p, box);
}

void DrawText(QPainter* p, const QRect& r, const QString& text, const QFont& font, const QColor& color,
              const QString& term) {
    QFontMetrics fm(font);
    QString shown = fm.elidedText(text, Qt::ElideRight, r.width());
    QTextLayout layout(shown, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(r.width() + fm.horizontalAdvance(QChar(0x2026)));
    layout.endLayout();
    p->setPen(color);
    layout.draw(p, r.topLeft(), HighlightFormats(shown, term));
}

}  // namespace

MessageRowDelegate::MessageRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

int MessageRowDelegate::WindowLanguage(const QWidget* list) {
    const QWidget* window = list ? list->window() : nullptr;
    QVariant v = window ? window->property("UiLanguage") : QVariant();
    return v.isValid() ? v.toInt() : 0;
}

QString MessageRowDelegate::Field(const Header& row, int language, const char* field) {
    QVariantList values{QVariant::fromValue(row), QVariant(language)};
    return MailFieldConverter::Shared().Convert(values, field ? QVariant(QString::fromLatin1(field)) : QVariant());
}

MessageRowLook MessageRowDelegate::Look(const QWidget* list, const Header& row, bool selected, bool hovered,
                                        bool picked, ThemeVariant variant) {
    // The window styles never change, so a look depends only on what goes into the nodes below: every
    // row of a page shares a handful of them, and resolving the rules again for each row of each layout
    // and paint is what a page's display would mostly spend its time on.
    const std::string name = list ? list->objectName().toStdString() : "Rows";
    const QStringList classes = list ? WidgetStyler::Classes(list) : QStringList();
    const std::string key = name + '|' + classes.join(' ').toStdString() + '|' + char('0' + selected) +
                            char('0' + hovered) + char('0' + picked) + char('0' + row.IsReplyRow()) +
                            char('0' + row.DisplayUnread()) + char('0' + static_cast<int>(variant));
    static std::unordered_map<std::string, MessageRowLook> looks;
    if (const auto found = looks.find(key); found != looks.end()) return found->second;
    if (looks.size() > 256) looks.clear();

    const auto& styles = WindowStyles::Main();
    StyleNode listNode;
    listNode.kind = StyleKind::ListBox;
    listNode.name = name;
    for (const QString& c : classes) listNode.classes.push_back(c.toStdString());
    StyleNode item{StyleKind::ListBoxItem, {}, {}, 0, {}, &listNode};
    if (selected) item.states |= Selected;
    if (hovered) item.states |= PointerOver;
    if (picked) item.classes.push_back("picked");
    StyleNode border{StyleKind::Border, {}, {"messageRow"}, 0, {}, &item};
    if (row.IsReplyRow()) border.classes.push_back("threadChild");
    StyleNode cols{StyleKind::Grid, {}, {"messageCols"}, 0, {}, &border};
    StyleNode avatar{StyleKind::Panel, {}, {"avatar"}, 0, {}, &cols};
    StyleNode check{StyleKind::Border, {}, {"mailCheck"}, 0, {}, &avatar};
    StyleNode content{StyleKind::Grid, {}, {}, 0, {}, &cols};
    StyleNode sender{StyleKind::TextBlock, {}, {"strong"}, 0, {}, &content};
    if (row.DisplayUnread()) sender.classes.push_back("unread");
    StyleNode preview{StyleKind::TextBlock, {}, {"muted", "snippet"}, 0, {}, &content};
    StyleNode badge{StyleKind::Border, {}, {"accountBadge"}, 0, {}, &content};

    MessageRowLook look;
    StyleValues itemValues = styles.Resolve(item);
    look.itemBackground = ColorOf(itemValues, StyleProperty::Background, variant, Qt::transparent);
    look.itemBar = ColorOf(itemValues, StyleProperty::BorderBrush, variant, Qt::transparent);
    StyleValues rowValues = styles.Resolve(border);
    look.rowMargin = Thickness(rowValues, StyleProperty::Margin);
    look.rowBorder = Thickness(rowValues, StyleProperty::BorderThickness);
    look.rowPadding = Thickness(rowValues, StyleProperty::Padding);
    look.rowBorderColor = ColorOf(rowValues, StyleProperty::BorderBrush, variant);
    look.avatar = Visible(styles.Resolve(avatar));
    look.check = look.avatar && Visible(styles.Resolve(check));
    look.preview = Visible(styles.Resolve(preview));
    look.accountBadge = Visible(styles.Resolve(badge));
    look.senderWeight = WeightOf(styles.Resolve(sender));
    look.subjectWeight = look.senderWeight;  // the subject carries the same classes as the sender
    auto theme = [variant](const char* key) { return Theme::Color(key, variant); };
    look.ink = ColorOf(itemValues, StyleProperty::Foreground, variant, theme("Ink"));
    look.muted = theme("Muted");
    look.accent = theme("Accent");
    look.onAccent = theme("OnAccent");
    look.active = theme("Active");
    look.line = theme("Line");
    looks.emplace(key, look);
    return look;
}

MessageRowGeometry MessageRowDelegate::Arrange(const Header& row, const MessageRowLook& look, const QRect& item,
                                               const QFont& font, int language) {
    MessageRowGeometry g;
    QRect inner = item.adjusted(3, 0, 0, 0);  // the list item's left bar
    g.row = inner.adjusted(look.rowMargin.left(), look.rowMargin.top(), -look.rowMargin.right(), -look.rowMargin.bottom());
    QRect box = g.row.adjusted(look.rowBorder.left() + look.rowPadding.left(), look.rowBorder.top() + look.rowPadding.top(),
                               -(look.rowBorder.right() + look.rowPadding.right()),
                               -(look.rowBorder.bottom() + look.rowPadding.bottom()));
    int avatarWidth = look.avatar ? 39 : 0;
    g.dot = QRect(box.left() + 5, box.top() + 16, 7, 7);
    g.avatar = QRect(box.left() + 17, box.top(), avatarWidth, look.avatar ? 39 : 0);
    int x = box.left() + 17 + avatarWidth + 12;
    int width = std::max(0, box.right() + 1 - x);
    QFontMetrics normal(Sized(font, 15, look.senderWeight)), small(Sized(font, 12)), preview(Sized(font, 14)),
        badge(Sized(font, 12, 600));
    int y = box.top();
    int line0 = normal.height();
    // Row 0, right to left: time, then the mark strip (margin 4,0,6,0, spacing 5).
    QString time = Field(row, language, nullptr);
    int timeWidth = small.horizontalAdvance(time);
    g.time = QRect(x + width - timeWidth, y + (line0 - small.height()) / 2, timeWidth, small.height());
    int right = g.time.left() - 6;
    if (row.Favorite) {
        int w = QFontMetrics(Sized(font, 13)).horizontalAdvance(QStringLiteral("★"));
        g.star = QRect(right - w, y + (line0 - 16) / 2, w, 16);
        right = g.star.left() - 5;
    }
    if (row.Attachment()) {
        g.clip = QRect(right - 16, y + (line0 - 16) / 2, 16, 16);
        right = g.clip.left() - 5;
    }
    if (row.CanExpand()) {
        QFontMetrics count(Sized(font, 12, 600));
        int w = count.horizontalAdvance(Q(row.ConversationCaption())) + 12;
        g.count = QRect(right - w, y + (line0 - 19) / 2, w, 19);
        right = g.count.left() - 5;
    }
    right -= 4;
    g.sender = QRect(x, y, std::max(0, right - x), line0);
    y += line0 + 3;
    g.subject = QRect(x, y, width, line0);
    y += line0;
    if (look.preview) {
        y += 3;
        g.preview = QRect(x, y, width, preview.height());
        y += preview.height();
    }
    if (look.accountBadge) {
        y += 3 + 4;
        QString label = Q(row.Label());
        int w = std::min(width, 7 + 7 + 6 + badge.horizontalAdvance(label) + 2 + 7);
        g.badge = QRect(x, y, w, badge.height() + 4);
        y += g.badge.height();
    }
    int contentBottom = std::max(y, box.top() + (look.avatar ? 39 : 0));
    g.height = contentBottom - item.top() + look.rowPadding.bottom() + look.rowBorder.bottom() + look.rowMargin.bottom();
    return g;
}

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Header row = index.data(HeaderRole).value<Header>();
    const QWidget* list = option.widget;
    MessageRowLook look = Look(list, row, false, false, index.data(PickedRole).toBool(), ThemeVariant::Light);
    // The height follows from the look alone (its boxes and which lines show), never from the row's
    // texts: it is arranged once per look, not with the time and captions of every row.
    const QMargins& m = look.rowMargin;
    const QMargins& b = look.rowBorder;
    const QMargins& p = look.rowPadding;
    const std::array<int, 16> key = {m.left(), m.top(), m.right(), m.bottom(), b.left(), b.top(), b.right(), b.bottom(),
                                     p.left(), p.top(), p.right(), p.bottom(), look.senderWeight,
                                     int(look.avatar), int(look.preview), int(look.accountBadge)};
    static std::map<std::array<int, 16>, int> heights;
    auto found = heights.find(key);
    if (found == heights.end()) {
        Header plain;
        plain.Account = row.Account;
        const MessageRowGeometry g =
            Arrange(plain, look, QRect(0, 0, std::max(option.rect.width(), 200), 0), Skeleton::WindowFont(), 0);
        found = heights.emplace(key, g.height).first;
    }
    return {option.rect.width(), found->second};
}

void MessageRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    Header row = index.data(HeaderRole).value<Header>();
    const QWidget* list = option.widget;
    WidgetStyler* styler = list ? WidgetStyler::Of(list) : nullptr;
    ThemeVariant variant = styler ? styler->VariantAt(list) : ThemeVariant::Light;
    bool selected = option.state & QStyle::State_Selected;
    bool hovered = option.state & QStyle::State_MouseOver;
    MessageRowLook look = Look(list, row, selected, hovered, index.data(PickedRole).toBool(), variant);
    int language = WindowLanguage(list);
    QString term = Term(list);
    QFont font = Skeleton::WindowFont();
    MessageRowGeometry g = Arrange(row, look, option.rect, font, language);

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->fillRect(option.rect, look.itemBackground);
    p->fillRect(QRect(option.rect.left(), option.rect.top(), 3, option.rect.height()), look.itemBar);
    // The row's own rules: bottom line, and the left bar of a reply inside an open conversation.
    QRect r = g.row;
    if (look.rowBorder.bottom())
        p->fillRect(QRect(r.left(), r.bottom() + 1 - look.rowBorder.bottom(), r.width(), look.rowBorder.bottom()), look.rowBorderColor);
    if (look.rowBorder.left()) p->fillRect(QRect(r.left(), r.top(), look.rowBorder.left(), r.height()), look.rowBorderColor);

    if (row.DisplayUnread()) {
        p->setPen(Qt::NoPen);
        p->setBrush(look.accent);
        p->drawEllipse(QRectF(g.dot));
    }
    if (look.avatar) {
        // The initials until the sender's picture is known; asking never waits.
        QPixmap picture;
        if (row.Real && !look.check) {
            if (!pictures_) pictures_ = SenderPictureSource::Of(list);
            if (pictures_) picture = pictures_->RowPicture(row, const_cast<QWidget*>(list));
        }
        SenderBadge::Paint(*p, QRectF(g.avatar), QColor::fromString(Q(row.Avatar())), QColor::fromString(Q(row.Ink())),
                           Q(row.Initials()), Sized(font, 15, 600), picture);
        if (look.check) {
            QPainterPath disc;
            disc.addRoundedRect(QRectF(g.avatar), 20, 20);
            p->fillPath(disc, look.accent);
            QRectF tick(g.avatar.center().x() - 9.5, g.avatar.center().y() - 9.5, 20, 20);
            DrawPath(p, CheckPath, tick, look.onAccent, 2.3, 20);
        }
    }
    DrawText(p, g.sender, Field(row, language, "Sender"), Sized(font, 15, look.senderWeight), look.ink, term);
    p->setFont(Sized(font, 12));
    p->setPen(look.muted);
    p->drawText(g.time, Qt::AlignRight | Qt::AlignVCenter, Field(row, language, nullptr));
    DrawText(p, g.subject, Field(row, language, "Subject"), Sized(font, 15, look.subjectWeight), look.ink, term);
    if (look.preview) DrawText(p, g.preview, Q(row.Preview()), Sized(font, 14), look.muted, term);
    if (look.accountBadge) {
        QPainterPath chip;
        chip.addRoundedRect(QRectF(g.badge), 6, 6);
        p->fillPath(chip, look.active);
        QRectF dot(g.badge.left() + 7, g.badge.center().y() - 3, 7, 7);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromString(Q(row.Color())));
        p->drawEllipse(dot);
        QRect label = g.badge.adjusted(7 + 7 + 6, 2, -7, -2);
        p->setFont(Sized(font, 12, 600));
        p->setPen(look.ink);
        p->drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(Q(row.Label()), Qt::ElideRight, label.width()));
    }
    if (!g.count.isEmpty()) {
        QPainterPath chip;
        chip.addRoundedRect(QRectF(g.count), 6, 6);
        p->fillPath(chip, look.active);
        p->setFont(Sized(font, 12, 600));
        p->setPen(look.accent);
        p->drawText(g.count, Qt::AlignCenter, Q(row.ConversationCaption()));
    }
    if (!g.clip.isEmpty()) DrawPath(p, ClipPath, QRectF(g.clip), look.muted, 1.7, 24);
    if (!g.star.isEmpty()) {
        p->setFont(Sized(font, 13));
        p->setPen(QColor(0xE9, 0x9F, 0x18));
        p->drawText(g.star, Qt::AlignCenter, QStringLiteral("★"));
    }
    p->restore();
}

bool MessageRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        Header row = index.data(HeaderRole).value<Header>();
        MessageRowLook look = Look(view, row, false, false, index.data(PickedRole).toBool(), ThemeVariant::Light);
        int language = WindowLanguage(view);
        MessageRowGeometry g = Arrange(row, look, option.rect, Skeleton::WindowFont(), language);
        if (look.avatar && g.avatar.contains(event->pos())) {
            QString french = SkeletonTexts::French("UiSelectionnerlemessageCtrlApourtoutelapage");
            QToolTip::showText(event->globalPos(), QString::fromStdString(T(language, french.toStdString())), view);
            return true;
        }
        QToolTip::hideText();
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}

bool MessageRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        Header row = index.data(HeaderRole).value<Header>();
        if (row.CanExpand()) {
            MessageRowLook look = Look(option.widget, row, false, false, false, ThemeVariant::Light);
            MessageRowGeometry g = Arrange(row, look, option.rect, Skeleton::WindowFont(), WindowLanguage(option.widget));
            if (g.count.contains(mouse->position().toPoint())) {
                // The click is the conversation button's: it never selects or opens the row.
                if (event->type() == QEvent::MouseButtonRelease) emit ConversationToggled(index);
                return true;
            }
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace tarnwick
