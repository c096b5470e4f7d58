#include "layout/WidgetStyler.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <optional>

#include "layout/ContentButton.h"
#include "layout/Ellipse.h"
#include "layout/ImageBox.h"
#include "layout/ScaleBox.h"
#include "layout/SenderBadge.h"
#include "layout/TextBlock.h"
#include "layout/Skeleton.h"
#include "layout/ThemeScope.h"
#include "layout/VectorIcon.h"
#include "layout/WrapPanel.h"

namespace tarnwick {
namespace {

constexpr const char* StylerProperty = "twkStyler";
constexpr const char* IdProperty = "twkStyleId";
constexpr const char* SheetProperty = "twkSheet";
constexpr const char* RadiusMaxProperty = "twkRadiusMax";
constexpr const char* RadiusLimitProperty = "twkRadiusLimit";

struct Box {
    double l = 0, t = 0, r = 0, b = 0;
};

Box Thickness(const std::string& text) {
    QStringList parts = QString::fromStdString(text).split(',', Qt::SkipEmptyParts);
    std::vector<double> v;
    for (const auto& p : parts) v.push_back(p.trimmed().toDouble());
    if (v.size() == 1) return {v[0], v[0], v[0], v[0]};
    if (v.size() == 2) return {v[0], v[1], v[0], v[1]};
    if (v.size() == 4) return {v[0], v[1], v[2], v[3]};
    return {};
}

const std::string* Get(const StyleValues& v, StyleProperty p) {
    auto it = v.find(p);
    return it == v.end() ? nullptr : &it->second;
}

QString Px(double d) { return QString::number(d, 'g', 4) + QStringLiteral("px"); }

QString Brush(const std::string& value, ThemeVariant variant) {
    if (value == "PrimaryFill")
        return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0.35, stop:0 #2563EB, stop:1 #1D4ED8)");
    QColor c = Theme::Resolve(value, variant);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

double Number(const std::string& text) { return QString::fromStdString(text).toDouble(); }

// Half the shorter side of the border box (the widget without its margin): the largest radius that fits.
double RadiusLimit(const QWidget* w, double height, const Box& margin) {
    double boxHeight = height > 0 ? height : w->height() - margin.t - margin.b;
    double boxWidth = w->width() - margin.l - margin.r;
    return std::max(0.0, std::floor(std::min(boxWidth, boxHeight) / 2));
}

int Weight(const std::string& w) { return QString::fromStdString(w).toInt(); }

bool ShowsText(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

void BuildNode(const QWidget* w, const StyleNode* parent, StyleNode& node) {
    node.kind = WidgetStyler::KindOf(w);
    QString name = w->objectName();
    node.name = name.startsWith(QLatin1String("twk_")) ? std::string() : name.toStdString();
    node.classes.clear();
    for (const QString& c : WidgetStyler::Classes(w)) node.classes.push_back(c.toStdString());
    node.states = 0;
    if (w->underMouse()) node.states |= PointerOver;
    if (!w->isEnabled()) node.states |= Disabled;
    if (QWidget* f = QApplication::focusWidget(); f && (f == w || w->isAncestorOf(f))) node.states |= FocusWithin;
    node.parent = parent;
}

// Style nodes for w and its ancestors up to root, outermost first; returns w's node.
const StyleNode* Chain(const QWidget* root, const QWidget* w, std::deque<StyleNode>& store) {
    std::vector<const QWidget*> path;
    for (const QWidget* x = w; x; x = x == root ? nullptr : x->parentWidget()) path.push_back(x);
    const StyleNode* parent = nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        store.emplace_back();
        BuildNode(*it, parent, store.back());
        parent = &store.back();
    }
    return parent;
}

StyleValues LocalValues(const QWidget* w) {
    QVariant local = w->property(WidgetStyler::LocalProperty);
    return local.isValid() ? ParseStyleValues(local.toString().toStdString()) : StyleValues{};
}

StyleValues Merge(StyleValues styles, const StyleValues& local) {
    for (const auto& [p, v] : local) styles[p] = v;
    return styles;
}

}  // namespace

namespace {

// Menus are windows of their own: the palette of the window they open over does not reach them, so
// they would keep the style's light face in the dark theme. Each menu takes the theme of the place it
// opens from (or of this window, for one without a parent) when it is polished, before it is measured.
class MenuDresser : public QObject {
public:
    explicit MenuDresser(WidgetStyler& styler) : QObject(&styler), styler_(styler) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Polish || !o->isWidgetType()) return false;
        auto* menu = qobject_cast<QMenu*>(o);
        if (!menu) return false;
        QWidget* from = menu->parentWidget();
        if (from && WidgetStyler::Of(from) != &styler_) return false;
        const ThemeVariant variant = from ? styler_.VariantAt(from) : styler_.Variant();
        QPalette palette = Theme::Palette(variant);
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            palette.setColor(QPalette::Disabled, role, Theme::Color("Muted", variant));
        menu->setPalette(palette);
        return false;
    }

private:
    WidgetStyler& styler_;
};

}  // namespace

WidgetStyler::WidgetStyler(QWidget* root, ThemeVariant variant) : QObject(root), root_(root), variant_(variant) {
    root->setProperty(StylerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    qApp->installEventFilter(new MenuDresser(*this));
    connect(qApp, &QApplication::focusChanged, this, &WidgetStyler::FocusChanged);
}

WidgetStyler::~WidgetStyler() = default;

WidgetStyler* WidgetStyler::Of(const QWidget* w) {
    for (; w; w = w->parentWidget())
        if (QVariant v = w->property(StylerProperty); v.isValid()) return qobject_cast<WidgetStyler*>(v.value<QObject*>());
    return nullptr;
}

StyleKind WidgetStyler::KindOf(const QWidget* w) {
    if (QVariant k = w->property(KindProperty); k.isValid()) return StyleKindFromName(k.toString().toStdString());
    if (qobject_cast<const QAbstractButton*>(w)) return StyleKind::Button;
    if (qobject_cast<const VectorIcon*>(w)) return StyleKind::Path;
    if (qobject_cast<const Ellipse*>(w)) return StyleKind::Ellipse;
    if (qobject_cast<const ImageBox*>(w)) return StyleKind::Image;
    if (qobject_cast<const ThemeScope*>(w)) return StyleKind::ThemeScope;
    if (qobject_cast<const ScaleBox*>(w)) return StyleKind::Viewbox;
    if (qobject_cast<const WrapPanel*>(w)) return StyleKind::WrapPanel;
    if (qobject_cast<const SenderBadge*>(w)) return StyleKind::SenderBadge;
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->textInteractionFlags() & Qt::TextSelectableByMouse ? StyleKind::SelectableTextBlock
                                                                          : StyleKind::TextBlock;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
        return StyleKind::TextBox;
    if (qobject_cast<const QComboBox*>(w)) return StyleKind::ComboBox;
    if (qobject_cast<const QAbstractItemView*>(w)) return StyleKind::ListBox;
    if (qobject_cast<const QScrollArea*>(w)) return StyleKind::ScrollViewer;
    return StyleKind::None;
}

QStringList WidgetStyler::Classes(const QWidget* w) {
    return w->property(ClassProperty).toString().split(' ', Qt::SkipEmptyParts);
}

bool WidgetStyler::HasClass(const QWidget* w, const QString& cls) { return Classes(w).contains(cls); }

void WidgetStyler::SetLocal(QWidget* w, const QString& key, const QString& value) {
    if (!w) return;
    QStringList entries = w->property(LocalProperty).toString().split(';', Qt::SkipEmptyParts);
    const QString entry = key + '=' + value;
    const QString prefix = key + '=';
    qsizetype at = -1;
    for (qsizetype i = 0; i < entries.size() && at < 0; ++i)
        if (entries[i].startsWith(prefix)) at = i;
    if (at >= 0 && entries[at] == entry) return;
    if (at >= 0) entries[at] = entry;
    else entries.append(entry);
    w->setProperty(LocalProperty, entries.join(';'));
    if (WidgetStyler* styler = Of(w)) styler->Restyle(w);
}

void WidgetStyler::SetClass(QWidget* w, const QString& cls, bool on) {
    QStringList classes = Classes(w);
    if (classes.contains(cls) == on) return;
    if (on)
        classes.append(cls);
    else
        classes.removeAll(cls);
    w->setProperty(ClassProperty, classes.join(' '));
    if (WidgetStyler* styler = Of(w)) styler->Restyle(w);
    // A list's classes change how its painted rows look and how high they are ("compact", "noPreview").
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        view->doItemsLayout();
        view->viewport()->update();
    }
}

void WidgetStyler::SetVariant(ThemeVariant variant) {
    variant_ = variant;
    Restyle();
}

ThemeVariant WidgetStyler::VariantAt(const QWidget* w) const {
    for (; w; w = w == root_ ? nullptr : w->parentWidget())
        if (auto* scope = qobject_cast<const ThemeScope*>(w))
            return scope->Variant() == QLatin1String("Dark") ? ThemeVariant::Dark : ThemeVariant::Light;
    return variant_;
}

StyleNode WidgetStyler::NodeOf(const QWidget* w) const {
    StyleNode node;
    BuildNode(w, nullptr, node);
    return node;
}

StyleValues WidgetStyler::Values(const QWidget* w) const {
    std::deque<StyleNode> store;
    const StyleNode* node = Chain(root_, w, store);
    return Merge(WindowStyles::Main().Resolve(*node), LocalValues(w));
}

WidgetStyler::Inherited WidgetStyler::InheritedBelow(const QWidget* parent) const {
    // Inherited text settings of the parent: walk from the root, as the tree would hand them down.
    Inherited inherited{"@Ink", "15", "400"};
    std::vector<const QWidget*> path;
    for (const QWidget* x = parent; x; x = x == root_ ? nullptr : x->parentWidget()) path.push_back(x);
    // One chain from the root down, each ancestor resolved once against its own ancestors.
    std::deque<StyleNode> store;
    const StyleNode* above = nullptr;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        store.emplace_back();
        BuildNode(*it, above, store.back());
        above = &store.back();
        StyleValues v = Merge(WindowStyles::Main().Resolve(*above), LocalValues(*it));
        if (auto* f = Get(v, StyleProperty::Foreground)) inherited.foreground = *f;
        if (auto* s = Get(v, StyleProperty::FontSize)) inherited.fontSize = *s;
        if (auto* b = Get(v, StyleProperty::FontWeight)) inherited.fontWeight = *b;
    }
    return inherited;
}

void WidgetStyler::Restyle(QWidget* w) {
    if (!root_) return;
    if (!w) w = root_;
    std::deque<StyleNode> store;
    const StyleNode* parent = w == root_ ? nullptr : Chain(root_, w->parentWidget(), store);
    const Inherited inherited = InheritedBelow(w == root_ ? nullptr : w->parentWidget());
    if (w == root_) root_->setPalette(Theme::Palette(variant_));
    Walk(w, parent, inherited, VariantAt(w));
}

void WidgetStyler::Restyle(const std::vector<QWidget*>& widgets) {
    if (!root_) return;
    struct Context {
        const StyleNode* Parent;
        Inherited Settings;
    };
    std::deque<StyleNode> store;
    std::map<const QWidget*, Context> contexts;
    for (QWidget* w : widgets) {
        if (!w || w == root_ || !w->parentWidget()) {
            Restyle(w);
            continue;
        }
        const QWidget* up = w->parentWidget();
        auto found = contexts.find(up);
        if (found == contexts.end()) found = contexts.emplace(up, Context{Chain(root_, up, store), InheritedBelow(up)}).first;
        Walk(w, found->second.Parent, found->second.Settings, VariantAt(w));
    }
}

void WidgetStyler::Walk(QWidget* w, const StyleNode* parent, const Inherited& inherited, ThemeVariant variant) {
    // A mail drawn with native controls keeps the look of its own page: the window's styles stop there.
    if (w->property(OwnLookProperty).toBool()) return;
    StyleNode node;
    BuildNode(w, parent, node);
    if (auto* scope = qobject_cast<ThemeScope*>(w)) {
        variant = scope->Variant() == QLatin1String("Dark") ? ThemeVariant::Dark : ThemeVariant::Light;
        scope->setPalette(Theme::Palette(variant));
    }
    StyleValues values = Merge(WindowStyles::Main().Resolve(node), LocalValues(w));
    StyleValues surface;
    if (node.kind == StyleKind::Button || node.kind == StyleKind::TextBox) {
        StyleNode part;
        part.kind = StyleKind::Border;
        part.part = node.kind == StyleKind::Button ? "Surface" : "PART_BorderElement";
        part.parent = &node;
        surface = WindowStyles::Main().Resolve(part);
    }
    Dress(w, node, values, surface, inherited, variant);
    if (qobject_cast<QAbstractButton*>(w) && !w->property("twkWatched").toBool()) {
        w->setProperty("twkWatched", true);
        w->setAttribute(Qt::WA_Hover);
        w->installEventFilter(this);
    }
    Inherited next = inherited;
    if (auto* f = Get(values, StyleProperty::Foreground)) next.foreground = *f;
    if (auto* s = Get(values, StyleProperty::FontSize)) next.fontSize = *s;
    if (auto* b = Get(values, StyleProperty::FontWeight)) next.fontWeight = *b;
    for (QObject* o : w->children())
        if (auto* child = qobject_cast<QWidget*>(o); child && !child->isWindow()) Walk(child, &node, next, variant);
}

void WidgetStyler::Dress(QWidget* w, const StyleNode& node, const StyleValues& own, const StyleValues& surface,
                         const Inherited& inherited, ThemeVariant variant) {
    // A template part's values win over the control's own for what the part draws.
    StyleValues v = own;
    for (auto p : {StyleProperty::Background, StyleProperty::BorderBrush, StyleProperty::BorderThickness})
        if (auto* s = Get(surface, p)) v[p] = *s;

    if (auto* icon = qobject_cast<VectorIcon*>(w)) {
        if (auto* s = Get(v, StyleProperty::Stroke)) icon->SetStroke(Theme::Resolve(*s, variant));
        if (auto* f = Get(v, StyleProperty::Fill)) icon->SetFill(Theme::Resolve(*f, variant));
        if (auto* t = Get(v, StyleProperty::StrokeThickness)) icon->SetStrokeWidth(Number(*t));
    } else if (auto* dot = qobject_cast<Ellipse*>(w)) {
        if (auto* f = Get(v, StyleProperty::Fill)) dot->SetFill(Theme::Resolve(*f, variant));
    } else if (auto* image = qobject_cast<ImageBox*>(w)) {
        if (auto* s = Get(v, StyleProperty::Source))
            image->SetSource(*s == "BrandMark" ? (variant == ThemeVariant::Dark ? QStringLiteral(":/images/TWKDark.svg")
                                                                               : QStringLiteral(":/images/TWK.svg"))
                                               : QString::fromStdString(*s));
    } else if (auto* badge = qobject_cast<SenderBadge*>(w)) {
        if (auto* b = Get(v, StyleProperty::Background)) badge->SetBackground(Theme::Resolve(*b, variant));
        auto* ink = Get(v, StyleProperty::Foreground);
        badge->SetInk(Theme::Resolve(ink ? *ink : inherited.foreground, variant));
        badge->setFont(QFont(Theme::FontFamily()));
        QFont f = badge->font();
        f.setPixelSize(int(Number(inherited.fontSize)));
        f.setWeight(QFont::DemiBold);
        badge->setFont(f);
        return;  // the badge paints its own disc and letters
    }

    // Opacity and visibility.
    double opacity = 1;
    if (auto* o = Get(v, StyleProperty::Opacity)) opacity = Number(*o);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (opacity < 1) {
        if (!effect) w->setGraphicsEffect(effect = new QGraphicsOpacityEffect(w));
        effect->setOpacity(opacity);
    } else if (effect) {
        w->setGraphicsEffect(nullptr);
    }
    if (auto* vis = Get(v, StyleProperty::IsVisible)) w->setVisible(*vis == "true");
    if (auto* c = Get(v, StyleProperty::Cursor); c && *c == "Hand") w->setCursor(Qt::PointingHandCursor);
    if (auto* t = Get(v, StyleProperty::ContentTemplate); t && *t == "SelectAll")
        if (auto* button = qobject_cast<ContentButton*>(w); button && !button->TemplateContent()) {
            auto* icon = new VectorIcon(button);
            icon->SetGeometry(QStringLiteral("M5 3H19Q21 3 21 5V19Q21 21 19 21H5Q3 21 3 19V5Q3 3 5 3Z M7 12L11 16L17 9"));
            icon->setFixedSize(18, 18);
            icon->setProperty(LocalProperty, QStringLiteral("Stroke=@Muted;StrokeThickness=1.8"));
            button->SetTemplateContent(icon);
        }

    // Box: margin, border and padding go into the layout's margins for containers; painted by the sheet.
    Box margin = Get(v, StyleProperty::Margin) ? Thickness(*Get(v, StyleProperty::Margin)) : Box{};
    Box border = Get(v, StyleProperty::BorderThickness) ? Thickness(*Get(v, StyleProperty::BorderThickness)) : Box{};
    Box padding = Get(v, StyleProperty::Padding) ? Thickness(*Get(v, StyleProperty::Padding)) : Box{};
    // A height is the element's own, without its margin; the sheet draws the margin inside the widget.
    double height = 0;
    if (auto* h = Get(v, StyleProperty::Height)) {
        height = Number(*h);
        w->setFixedHeight(int(height + margin.t + margin.b));
    }
    // The composer body's template: a padded border around a viewer that wraps its text and scrolls
    // only down.
    bool composeBody = false;
    if (auto* t = Get(v, StyleProperty::Template); t && *t == "ComposeBody") {
        composeBody = true;
        padding = {10, 8, 10, 8};
        if (auto* edit = qobject_cast<QAbstractScrollArea*>(w)) {
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        if (auto* edit = qobject_cast<QTextEdit*>(w)) edit->setLineWrapMode(QTextEdit::WidgetWidth);
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
    bool sheetPadding = qobject_cast<QPushButton*>(w) && !w->layout();
    sheetPadding = sheetPadding || qobject_cast<QLineEdit*>(w) || composeBody;
    std::optional<QMargins> labelMargins;
    if (!sheetPadding) {
        Box inner{margin.l + border.l + padding.l, margin.t + border.t + padding.t, margin.r + border.r + padding.r,
                  margin.b + border.b + padding.b};
        QMargins m(int(inner.l), int(inner.t), int(inner.r), int(inner.b));
        if (w->layout())
            w->layout()->setContentsMargins(m);
        else if (qobject_cast<QLabel*>(w))
            w->setContentsMargins(*(labelMargins = m));
    }
    if (QLayout* content = w->layout(); content && qobject_cast<QAbstractButton*>(w)) {
        auto* h = Get(v, StyleProperty::HorizontalContentAlignment);
        content->setAlignment(h && *h == "Stretch" ? Qt::AlignVCenter : Qt::AlignCenter);
    }
    if (auto* h = Get(v, StyleProperty::HorizontalAlignment); h && w->parentWidget())
        if (auto* box = qobject_cast<QBoxLayout*>(w->parentWidget()->layout());
            box && box->direction() == QBoxLayout::TopToBottom)
            box->setAlignment(w, *h == "Left" ? Qt::AlignLeft : Qt::Alignment());

    QStringList decl;
    if (auto* b = Get(v, StyleProperty::Background)) decl << QStringLiteral("background: %1").arg(Brush(*b, variant));
    if (border.l || border.t || border.r || border.b) {
        decl << QStringLiteral("border-style: solid")
             << QStringLiteral("border-width: %1 %2 %3 %4").arg(Px(border.t), Px(border.r), Px(border.b), Px(border.l));
        std::string brush = Get(v, StyleProperty::BorderBrush) ? *Get(v, StyleProperty::BorderBrush) : "#00000000";
        decl << QStringLiteral("border-color: %1").arg(Brush(brush, variant));
    } else if (node.kind == StyleKind::Button || node.kind == StyleKind::TextBox || node.kind == StyleKind::Border) {
        decl << QStringLiteral("border: none");
    }
    if (auto* r = Get(v, StyleProperty::CornerRadius)) {
        Box c = Thickness(*r);  // top-left, top-right, bottom-right, bottom-left
        // The sheet draws two corners that do not fit their side as square ones; the markup shrinks them
        // to fit instead, so a chip of 34 with radius 19 stays a pill. The limit follows the size.
        double limit = RadiusLimit(w, height, margin);
        w->setProperty(RadiusMaxProperty, std::max({c.l, c.t, c.r, c.b}));
        w->setProperty(RadiusLimitProperty, limit);
        w->installEventFilter(this);
        for (double* x : {&c.l, &c.t, &c.r, &c.b}) *x = std::min(*x, limit);
        decl << QStringLiteral("border-top-left-radius: %1").arg(Px(c.l))
             << QStringLiteral("border-top-right-radius: %1").arg(Px(c.t))
             << QStringLiteral("border-bottom-right-radius: %1").arg(Px(c.r))
             << QStringLiteral("border-bottom-left-radius: %1").arg(Px(c.b));
    }
    if (margin.l || margin.t || margin.r || margin.b)
        decl << QStringLiteral("margin: %1 %2 %3 %4").arg(Px(margin.t), Px(margin.r), Px(margin.b), Px(margin.l));
    if (sheetPadding)
        decl << QStringLiteral("padding: %1 %2 %3 %4").arg(Px(padding.t), Px(padding.r), Px(padding.b), Px(padding.l));
    // Qt draws the caret in the text colour, so only the selection colour of the template is kept.
    if (composeBody) decl << QStringLiteral("selection-background-color: %1").arg(Brush("#775D9EFA", variant));
    if (ShowsText(w)) {
        std::string fg = Get(v, StyleProperty::Foreground) ? *Get(v, StyleProperty::Foreground) : inherited.foreground;
        std::string size = Get(v, StyleProperty::FontSize) ? *Get(v, StyleProperty::FontSize) : inherited.fontSize;
        std::string weight = Get(v, StyleProperty::FontWeight) ? *Get(v, StyleProperty::FontWeight) : inherited.fontWeight;
        decl << QStringLiteral("font-family: \"%1\"").arg(Theme::FontFamily())
             << QStringLiteral("color: %1").arg(Brush(fg, variant))
             << QStringLiteral("font-size: %1").arg(Px(Number(size)))
             << QStringLiteral("font-weight: %1").arg(Weight(weight));
        if (auto* d = Get(v, StyleProperty::TextDecorations); d && *d == "Underline")
            decl << QStringLiteral("text-decoration: underline");
        if (qobject_cast<QPushButton*>(w)) {
            auto* h = Get(v, StyleProperty::HorizontalContentAlignment);
            decl << QStringLiteral("text-align: %1").arg(h && *h == "Stretch" ? "left" : "center");
        }
        if (auto* s = Get(v, StyleProperty::LetterSpacing)) {
            QFont f = w->font();
            f.setLetterSpacing(QFont::AbsoluteSpacing, Number(*s));
            w->setFont(f);
        }
    }
    if (auto* label = qobject_cast<QLabel*>(w))
        if (auto* wrap = Get(v, StyleProperty::TextWrapping)) label->setWordWrap(*wrap == "Wrap");
    if (auto* block = qobject_cast<TextBlock*>(w))
        block->SetLineHeight(Get(v, StyleProperty::LineHeight) ? Number(*Get(v, StyleProperty::LineHeight)) : 0);
    // Scroll areas of the markup draw their bar in the theme's colours too.
    const bool scrolls = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
    // A combo box's open list is a window of its own that takes the text colour of the box: without a
    // face of its own it kept the style's light one, under the dark theme's white text.
    const bool picker = qobject_cast<QComboBox*>(w) != nullptr;
    if (decl.isEmpty() && !scrolls && !picker && w->styleSheet().isEmpty()) return;
    if (decl.isEmpty() && !scrolls && !picker && !w->property(SheetProperty).toBool()) return;
    if (!w->property(IdProperty).isValid()) {
        static int next = 0;
        w->setProperty(IdProperty, ++next);
    }
    if (!w->testAttribute(Qt::WA_StyledBackground) && Get(v, StyleProperty::Background) && !qobject_cast<QAbstractButton*>(w))
        w->setAttribute(Qt::WA_StyledBackground);
    const QString scope = QStringLiteral("*[%1=\"%2\"]").arg(IdProperty).arg(w->property(IdProperty).toInt());
    QString sheet = decl.isEmpty() ? QString() : QStringLiteral("%1 { %2; }").arg(scope, decl.join("; "));
    if (scrolls) sheet += Theme::ScrollBarRules(variant, scope);
    if (picker)
        sheet += QStringLiteral(" %1 QAbstractItemView { background: %2; color: %3; border: 1px solid %4; "
                                "selection-background-color: %5; selection-color: %3; outline: none; }")
                     .arg(scope, Brush("@Paper", variant), Brush("@Ink", variant), Brush("@Line", variant),
                          Brush("@Active", variant));
    if (w->styleSheet() != sheet) {
        w->setProperty(SheetProperty, true);
        w->setStyleSheet(sheet);
        // A new sheet adds its box to a label's contents margins (Qt's style sheet style does that the
        // first time): the label keeps the margins worked out above, or its text moves in twice as far.
        if (labelMargins) w->setContentsMargins(*labelMargins);
    }
}

bool WidgetStyler::eventFilter(QObject* o, QEvent* e) {
    switch (e->type()) {
        case QEvent::Resize:
            if (auto* w = qobject_cast<QWidget*>(o); w && w->property(RadiusMaxProperty).isValid()) {
                // Re-dress only when the corners drawn would change with the new size.
                double most = w->property(RadiusMaxProperty).toDouble();
                double before = std::min(most, w->property(RadiusLimitProperty).toDouble());
                StyleValues values = Values(w);
                Box margin = Get(values, StyleProperty::Margin) ? Thickness(*Get(values, StyleProperty::Margin)) : Box{};
                double height = Get(values, StyleProperty::Height) ? Number(*Get(values, StyleProperty::Height)) : 0;
                if (std::min(most, RadiusLimit(w, height, margin)) != before) {
                    QPointer<QWidget> target(w);
                    QMetaObject::invokeMethod(this, [this, target] { if (target) Restyle(target); }, Qt::QueuedConnection);
                }
            }
            break;
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::HoverEnter:
        case QEvent::HoverLeave:
        case QEvent::EnabledChange:
            if (auto* w = qobject_cast<QWidget*>(o)) {
                // The state is set after the event for hover; re-dress once it has settled.
                QPointer<QWidget> target(w);
                QMetaObject::invokeMethod(this, [this, target] { if (target) Restyle(target); }, Qt::QueuedConnection);
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(o, e);
}

void WidgetStyler::FocusChanged(QWidget* old, QWidget* now) {
    if (!root_) return;
    // Only ":focus-within" depends on focus, and only the searchBar border asks for it.
    for (QWidget* w : {old, now})
        for (QWidget* x = w; x && x != root_; x = x->parentWidget())
            if (HasClass(x, QStringLiteral("searchBar"))) Restyle(x);
}

}  // namespace tarnwick
