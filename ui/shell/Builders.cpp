/*
 * Turns text, icon names and colour keys into styled Qt widgets that nest into pages and dialogs.
 * Small builders such as Txt, Box, Icon and Stack make the parts, and larger ones such as Item,
 * Card and DialogButton combine them; adding a child to a layout hands its ownership to the new
 * parent. Colour goes from a pattern through Resolve and Paint to ThemeColor, and Dress leaves the
 * pattern and the finished sheet on the widget as properties. Redress later reads those properties
 * to recolour an existing tree, so a sheet set without Dress does not follow a new theme. Input,
 * Pick and Switch set their starting value before connecting the callback, so building a control
 * never reports a change.
 */
#include "shell/Builders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QApplication>
#include <QFile>
#include <QImageReader>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QProgressBar>
#include <QSvgRenderer>
#include <QPainter>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "layout/ImageBox.h"
#include "layout/Theme.h"
#include "layout/VectorIcon.h"
#include "layout/WidgetStyler.h"
#include "shell/Symbols.h"

namespace tarnwick {
namespace {

// An opaque colour becomes "#RRGGBB"; any other keeps its alpha in front as "#AARRGGBB", the order
// Qt style sheets read. Black at alpha 0x66 gives "#66000000".
QString Css(const QColor& c) { return c.name(c.alpha() == 255 ? QColor::HexRgb : QColor::HexArgb); }

// A string_view need not end in a zero byte, so the length is passed along with the pointer.
QString Key(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

// What Redress needs beside a control's sheet: an icon's stroke key, a dialog button's two sheets.
constexpr const char* kStrokeProperty = "twkStroke";
// These two hold patterns with "${Key}" in them; the properties "normalSheet" and "hoverSheet"
// hold the same sheets with the colours filled in. Redress makes the second pair from the first.
constexpr const char* kNormalPatternProperty = "twkNormalSheet";
constexpr const char* kHoverPatternProperty = "twkHoverSheet";
// The sheet the pattern last gave: a control whose sheet differs was restyled by its feature since.
constexpr const char* kAppliedProperty = "twkSheetApplied";

// Literal colours: "#RRGGBB" or "#AARRGGBB" (alpha first).
QColor Literal(std::string_view key) {
    // Text that Qt cannot read as a colour gives an invalid QColor, which Paint tests before it
    // tries the theme.
    QColor c(QString::fromUtf8(key.data(), static_cast<int>(key.size())));
    return c;
}

// Creating the layout with w installs it there, so w must not have a layout yet. The margins are
// cleared because Qt would otherwise take them from the widget style.
QVBoxLayout* VBox(QWidget* w, int spacing) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    return l;
}

// Wraps the button's content in a layout so that any control can be the face of a button.
class ContentTap : public QPushButton {
public:
    // The layout makes content a child of the button, which deletes it along with itself.
    explicit ContentTap(QWidget* content) {
        auto* l = new QHBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(content);
        setFlat(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    // QPushButton measures its own text and icon, and this button has neither. Without the two
    // overrides it would ask for the size of an empty button and squeeze its content.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

// A combo box whose drop-down chevron is drawn in the text colour: the style sheet that gives the box its
// rounded face leaves the style's own arrow with a stray frame beside it.
class PickBox : public QComboBox {
public:
    explicit PickBox(QColor chevron) : chevron_(chevron) {}
    // The colour is not part of the style sheet, so a theme change has to pass it in here; Redress
    // does.
    void SetChevron(QColor chevron) {
        chevron_ = chevron;
        update();
    }

protected:
    // The base class paints first, so the chevron lies on top of the styled face.
    void paintEvent(QPaintEvent* event) override {
        QComboBox::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(chevron_, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The chevron sits 16 pixels from the right edge, inside the 30 pixels of padding that
        // Pick's sheet keeps free of text. In a box 200 wide and 39 high the centre is (184,
        // 19.5), and the line runs from (180, 17.5) through (184, 21.5) to (188, 17.5).
        const QPointF centre(width() - 16.0, height() / 2.0);
        painter.drawPolyline(QPolygonF({centre + QPointF(-4, -2), centre + QPointF(0, 2), centre + QPointF(4, -2)}));
    }

private:
    QColor chevron_;
};

// A check box whose tick is drawn here, in the given colour, over the square its style sheet draws.
class ThemedCheck : public QCheckBox {
public:
    ThemedCheck(const QString& text, QColor tick) : QCheckBox(text), tick_(tick) {}
    void SetTick(QColor tick) {
        tick_ = tick;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QCheckBox::paintEvent(event);
        // An unchecked box is complete with the square from its sheet.
        if (!isChecked()) return;
        QStyleOptionButton option;
        initStyleOption(&option);
        // The style is asked where the indicator lies, so the tick stays in the square when the
        // sheet changes its size or the text moves it.
        const QRectF square = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(tick_, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = square.center();
        painter.drawPolyline(QPolygonF({c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -2.5)}));
    }

private:
    QColor tick_;
};

// The shade over a window while one of its dialogs is open: it follows the window's size.
class Backdrop : public QWidget {
public:
    // The shade is a child of the window it covers, so it goes when the window goes and its
    // coordinates start at the window's corner.
    explicit Backdrop(QWidget* top) : QWidget(top) {
        setObjectName("DialogBackdrop");
        // A QWidget subclass does not paint a background from its style sheet unless this
        // attribute is set.
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QWidget#DialogBackdrop { background: #66000000; }"));
        setGeometry(top->rect());
        top->installEventFilter(this);
        // A child added to a window that is already visible stays hidden until it is shown;
        // raising it then puts it above the siblings that were there before.
        show();
        raise();
    }

protected:
    // Returning false lets the window go on to handle its own resize; the filter only watches.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }
};

}  // namespace

OptionSwitch::OptionSwitch(QWidget* parent) : QAbstractButton(parent) {
    // Being checkable makes a click flip the state before clicked is emitted, so the handler in
    // Switch receives the new value.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The fixed size serves a switch that has no layout yet; Switch installs one, and from then on the
// row's content decides.
QSize OptionSwitch::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(100, 40); }

// Gives one stretch factor per comma-separated cell: "Auto, 2*,*" becomes {0, 2, 1}. A cell
// without a star gets 0, and an empty definition still gives one cell, {0}.
std::vector<int> ParseGridStretches(std::string_view definition) {
    std::vector<int> out;
    std::size_t start = 0;
    // The bound includes the end of the text, so a trailing comma yields a last empty cell: "*,"
    // gives {1, 0}.
    while (start <= definition.size()) {
        std::size_t comma = definition.find(',', start);
        // With no further comma the count is npos, and substr then takes everything up to the end.
        std::string_view cell = definition.substr(start, comma == std::string_view::npos ? comma : comma - start);
        while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
        while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
        int stretch = 0;
        if (!cell.empty() && cell.back() == '*') {
            // A bare star counts as 1. Otherwise the text before the star is read as a number and
            // raised to at least 1, so "2*" gives 2, while "0*" and text that is no number give 1.
            stretch = cell.size() == 1 ? 1 : std::max(1, std::atoi(std::string(cell.substr(0, cell.size() - 1)).c_str()));
        }
        out.push_back(stretch);
        // Leaving here is what ends the loop after the last cell: npos + 1 wraps to 0, and the
        // scan would begin again from the front.
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// Tries the key as a literal when it starts with "#", then as a theme name, and ends with an
// opaque mid grey. The result is therefore always a valid colour, and an unknown key shows as grey
// instead of failing.
QColor Builders::Paint(std::string_view key) const {
    if (!key.empty() && key.front() == '#') {
        QColor literal = Literal(key);
        if (literal.isValid()) return literal;
    }
    QColor theme = ThemeColor(key);
    return theme.isValid() ? theme : QColor::fromRgba(0xFF808080);
}

QLabel* Builders::Txt(const QString& text, bool bold, std::string_view color, double size) const {
    auto* label = new QLabel(text);
    QFont f = label->font();
    // The fraction is cut off, not rounded: 14.9 becomes 14 pixels.
    f.setPixelSize(static_cast<int>(size));
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    label->setFont(f);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The font is set on the label and the colour goes through the pattern, because a theme change
    // replaces colours but not fonts.
    Dress(label, "color: ${" + Key(color) + "}; background: transparent;");
    return label;
}

QLabel* Builders::Heading(const QString& text, double size) const {
    QLabel* label = Txt(text, false, "Ink", size);
    QFont f = label->font();
    f.setWeight(QFont::Bold);
    // Letters move closer in proportion to the size: at 17 pixels the spacing is -0.425 pixels.
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.025 * size);
    label->setFont(f);
    return label;
}

// Null children are skipped, so a caller can pass an optional part without testing it first.
QWidget* Builders::Stack(std::vector<QWidget*> children, int spacing) const {
    auto* w = new QWidget;
    auto* l = VBox(w, spacing);
    for (auto* c : children)
        if (c) l->addWidget(c);
    return w;
}

// Each child is centred on the row's height instead of being stretched to it, which keeps an icon
// level with its label.
QWidget* Builders::Line(std::vector<QWidget*> children, int spacing) const {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (auto* c : children)
        if (c) l->addWidget(c, 0, Qt::AlignVCenter);
    // A row of controls at their own widths, as a horizontal stack: what is left stays empty.
    l->addStretch(1);
    return w;
}

// Child i goes to column i. A null child leaves its column empty and the later children keep their
// places, unlike in Stack and Line, where they move up.
QWidget* Builders::Columns(std::string_view columns, std::vector<QWidget*> children, int spacing) const {
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(spacing);
    const auto stretches = ParseGridStretches(columns);
    // Columns with 0 take the width their content needs and the others share the rest by factor:
    // "*,Auto" gives the first column all the spare width.
    for (std::size_t i = 0; i < stretches.size(); ++i) grid->setColumnStretch(static_cast<int>(i), stretches[i]);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i]) grid->addWidget(children[i], 0, static_cast<int>(i));
    return w;
}

// The same placement as in Columns, but downwards and without gaps: child i fills row i.
QWidget* Builders::Bands(std::string_view rows, std::vector<QWidget*> children) const {
    auto* w = new QWidget;
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const auto stretches = ParseGridStretches(rows);
    for (std::size_t i = 0; i < stretches.size(); ++i) grid->setRowStretch(static_cast<int>(i), stretches[i]);
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i]) grid->addWidget(children[i], static_cast<int>(i), 0);
    return w;
}

QWidget* Builders::Box(QWidget* child, std::string_view color, bool border, int padding, int radius) const {
    auto* frame = new QFrame;
    // The sheet selects by this name because QLabel is itself a QFrame; a plain QFrame rule would
    // draw the background and border around labels inside the box too.
    frame->setObjectName("Box");
    frame->setAttribute(Qt::WA_StyledBackground);
    // The arguments are filled in before Resolve sees the text. The colour "Paper" with a border
    // and radius 22 gives "background: ${Paper}; border: 1px solid ${Line}; border-radius: 22px;".
    Dress(frame, QStringLiteral("QFrame#Box { background: ${%1}; border: %2px solid ${Line}; border-radius: %3px; }")
                     .arg(Key(color))
                     .arg(border ? 1 : 0)
                     .arg(radius));
    auto* l = VBox(frame, 0);
    // Replaces the zero margins from VBox. The padding is a layout margin, not part of the sheet,
    // so it survives a change of pattern.
    l->setContentsMargins(padding, padding, padding, padding);
    if (child) l->addWidget(child);
    return frame;
}

QWidget* Builders::Icon(std::string_view name, std::string_view color, int size) const {
    VectorIcon* icon = VectorIcon::Stroked(
        QString::fromUtf8(Symbols::Path(name).data(), static_cast<int>(Symbols::Path(name).size())), Paint(color), 1.7,
        size);
    // The icon itself receives a finished colour, so the key is kept here for Redress to look up
    // again.
    icon->setProperty(kStrokeProperty, Key(color));
    return icon;
}

QWidget* Builders::SkeletonIcon(std::string_view name, std::string_view themeKey, int size) const {
    QWidget* icon = Icon(name, themeKey, size);
    // Adds the theme key in the form WidgetStyler reads, beside the key Icon has already stored.
    // The thickness repeats the 1.7 that Icon draws with.
    icon->setProperty(WidgetStyler::LocalProperty,
                      QStringLiteral("Stroke=@%1;StrokeThickness=1.7").arg(QLatin1String(themeKey.data(), themeKey.size())));
    return icon;
}

// A 20 pixel icon with 9 pixels of padding on each side makes a square of 38.
QWidget* Builders::Badge(std::string_view name) const { return Box(Icon(name, "Accent", 20), "Active", false, 9, 11); }

QWidget* Builders::Logo(int size) const {
    auto* logo = new ImageBox;
    logo->setProperty(WidgetStyler::ClassProperty, QStringLiteral("envelope"));
    // The window styles give the picture once the page is dressed; until then it is the variant's own.
    logo->SetSource(dark() ? QStringLiteral(":/images/TWKDark.svg") : QStringLiteral(":/images/TWK.svg"));
    // The multiplication comes first because this is integer arithmetic: 64 * 218 / 282 is 49,
    // whereas 218 / 282 alone would be 0.
    logo->setFixedSize(size, size * 218 / 282);
    return logo;
}

// The lock is held through the decoding as well as the lookup, so two threads asking for the same
// name decode it once and the second waits. The returned QImage shares its pixels with the cached
// one until someone changes it.
QImage Builders::BrandAsset(const QString& name) {
    static QMutex lock;
    static QMap<QString, QImage> decoded;
    const QMutexLocker hold(&lock);
    if (auto found = decoded.constFind(name); found != decoded.constEnd()) return *found;
    QImage image;
    QFile file(QStringLiteral(":/images/") + name);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        if (name.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
            QSvgRenderer svg(bytes);
            // A drawing without a usable size of its own is treated as 282 by 218. At a width of
            // 192 that gives a height of 148, and qMax keeps a very flat drawing at least one
            // pixel high.
            const QSizeF natural = svg.defaultSize().isEmpty() ? QSizeF(282, 218) : QSizeF(svg.defaultSize());
            image = QImage(192, qMax(1, qRound(192 * natural.height() / natural.width())), QImage::Format_ARGB32_Premultiplied);
            // A new QImage holds undefined pixels, so it is cleared before the drawing is rendered
            // over it.
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            svg.render(&painter);
        } else {
            image = QImage::fromData(bytes);
            if (!image.isNull()) image = image.scaledToWidth(192, Qt::SmoothTransformation);
        }
    }
    // A null image is stored too: a name that could not be opened or decoded is not tried again
    // while the program runs.
    decoded.insert(name, image);
    return image;
}

// Makes any widget clickable. An empty action leaves the click unconnected, since calling an empty
// std::function would throw.
QAbstractButton* Builders::Tap(QWidget* control, Action action, const QString& styleClass,
                               const QString& toolTip) const {
    auto* button = new ContentTap(control);
    if (!styleClass.isEmpty()) {
        // The class is stored twice: "class" is what selectors in Qt style sheets match, the other
        // property is the one WidgetStyler uses.
        button->setProperty("class", styleClass);
        button->setProperty(WidgetStyler::ClassProperty, styleClass);
        // With a style class the control keeps its own size in the middle of the button; without
        // one it fills the button.
        button->layout()->setAlignment(control, Qt::AlignCenter);
    }
    if (!toolTip.isEmpty()) {
        button->setToolTip(toolTip);
        // The button has no text of its own, so the tool tip also serves as its name for screen
        // readers.
        button->setAccessibleName(toolTip);
    }
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

QAbstractButton* Builders::Cmd(const QString& text, Action action, const QString& kind, std::string_view icon) const {
    // Any kind other than "primary" and "secondary", the empty one included, gets the accent
    // colour.
    const std::string_view color = kind == "primary" ? "OnPrimary" : kind == "secondary" ? "Ink" : "Accent";
    QLabel* label = Txt(text, true, color, 14);
    label->setAlignment(Qt::AlignCenter);
    QWidget* content = icon.empty() ? static_cast<QWidget*>(label) : Line({Icon(icon, color, 17), label}, 8);
    // Line keeps its content at the left with a stretch behind it; Mid takes the row at its own
    // width and centres it.
    QAbstractButton* button = Tap(Mid(content), std::move(action), kind);
    button->setAccessibleName(text);
    // A button without a kind gets small margins on all sides; the others get side margins alone.
    if (kind.isEmpty()) button->layout()->setContentsMargins(4, 7, 4, 7);
    else button->layout()->setContentsMargins(12, 0, 12, 0);
    return button;
}

// danger decides first, then the presence of an icon, then the plain look. A dangerous button with
// an icon is therefore red, not in the brand colour.
QAbstractButton* Builders::DialogButton(const QString& text, Action action, std::string_view icon, bool danger) const {
    const std::string_view background = danger ? "#BC303C" : !icon.empty() ? "Brand" : "Paper";
    const std::string_view foreground = danger ? "#FFFFFF" : !icon.empty() ? "OnPrimary" : "Ink";
    const std::string_view hover = danger ? "#A62232" : !icon.empty() ? "AccentHover" : "Active";
    QLabel* label = Txt(text, true, foreground, 15);
    label->setAlignment(Qt::AlignCenter);
    QWidget* content = icon.empty() ? static_cast<QWidget*>(label) : Line({Icon(icon, foreground, 18), label}, 9);
    // The border is drawn exactly when there is no icon. The radius of 22 is half the button's
    // fixed height of 44, which gives the face round ends.
    QWidget* face = Box(Mid(content), background, icon.empty(), 6, 22);
    face->setObjectName("DialogButtonFace");
    // Box wrote its pattern for the name "Box", and the face has just been renamed, so the
    // selector must change with it or the sheet would match nothing.
    const QString pattern = face->property(SheetProperty).toString().replace("QFrame#Box", "QFrame#DialogButtonFace");
    QString hoverPattern = pattern;
    // Only the background key is exchanged; border and radius stay the same. For the plain button
    // "background: ${Paper}" becomes "background: ${Active}".
    hoverPattern.replace("background: ${" + Key(background) + "}", "background: ${" + Key(hover) + "}");
    // Dressing again replaces the pattern and sheet that Box recorded, so the face's properties
    // agree with its new name.
    Dress(face, pattern);
    const QString normal = face->styleSheet(), hovered = Resolve(hoverPattern);
    auto* button = new ContentTap(face);
    button->setProperty("class", "dialogAction");
    button->setFixedHeight(44);
    button->setMinimumWidth(124);
    button->setAccessibleName(text);
    button->setAttribute(Qt::WA_Hover);
    button->setProperty("hoverSheet", hovered);
    button->setProperty("normalSheet", normal);
    button->setProperty(kHoverPatternProperty, hoverPattern);
    button->setProperty(kNormalPatternProperty, pattern);
    // Swaps the face between two finished sheets as the pointer enters and leaves. The sheets are
    // read from the button at each event, so new ones stored by Redress apply without touching
    // this filter.
    struct Hover : QObject {
        QWidget* face;
        explicit Hover(QWidget* f, QObject* parent) : QObject(parent), face(f) {}
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Enter) face->setStyleSheet(o->property("hoverSheet").toString());
            if (e->type() == QEvent::Leave) face->setStyleSheet(o->property("normalSheet").toString());
            return false;
        }
    };
    // The filter is a child of the button it watches, so both end together, and the face it points
    // to belongs to the same button.
    button->installEventFilter(new Hover(face, button));
    if (action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
    return button;
}

QAbstractButton* Builders::Symbol(std::string_view icon, const QString& accessibleName, Action action) const {
    // The accessible name is passed as Tap's tool tip, so a button that shows just a picture both
    // explains itself on hover and has a name.
    return Tap(Box(Icon(icon, "Ink", 19), "Side", false, 8, 22), std::move(action), {}, accessibleName);
}

// Without a detail the title label is returned on its own, so no empty second line takes up
// height.
QWidget* Builders::Pair(const QString& title, const QString& detail) const {
    QLabel* head = Txt(title, true, "Ink", 15);
    if (detail.isEmpty()) return head;
    return Stack({head, Txt(detail, false, "Muted", 13)}, 4);
}

QWidget* Builders::Item(const QString& title, const QString& detail, QWidget* trailing, std::string_view badge) const {
    // An empty widget stands in when nothing trails, so the row has two columns either way.
    QWidget* row = Columns("*,Auto", {Pair(title, detail), trailing ? trailing : new QWidget}, 10);
    // The badge keeps its square beside a detail that wraps to several lines.
    if (!badge.empty()) row = Columns("Auto,*", {Mid(Badge(badge)), row}, 12);
    return Space(row, 14, 13);
}

QWidget* Builders::Card(std::vector<QWidget*> rows) const {
    std::vector<QWidget*> stacked;
    // A separator goes before each row but the first: three rows give five stacked widgets. Its
    // side margin of 14 equals the one Item puts around its content, so the line starts where the
    // text does.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            auto* separator = new QFrame;
            separator->setFixedHeight(1);
            Dress(separator, "background: ${Line};");
            stacked.push_back(Space(separator, 14, 0));
        }
        stacked.push_back(rows[i]);
    }
    return Box(Stack(std::move(stacked), 0), "Paper", true, 0, 22);
}

QWidget* Builders::Hint(const QString& title, const QString& detail, std::string_view icon) const {
    return Box(Columns("Auto,*", {Icon(icon, "Accent", 19), Pair(title, detail)}, 11), "Active", false, 16, 13);
}

QLineEdit* Builders::Input(const QString& text, std::function<void(const QString&)> onChange,
                           const QString& placeholder) const {
    auto* box = new QLineEdit(text);
    box->setPlaceholderText(placeholder);
    box->setMinimumHeight(40);
    QFont f = box->font();
    f.setPixelSize(14);
    box->setFont(f);
    Dress(box, QStringLiteral("QLineEdit { background: ${Paper}; border: 1px solid ${Line}; color: ${Ink}; "
                              "border-radius: 9px; padding: 9px 10px; }"));
    // A blank placeholder is no useful name, so none is set; Field passes an empty one and names
    // the input after its label.
    if (!placeholder.trimmed().isEmpty()) box->setAccessibleName(placeholder);
    if (onChange) QObject::connect(box, &QLineEdit::textChanged, box, [onChange](const QString& t) { onChange(t); });
    return box;
}

QWidget* Builders::Field(const QString& label, const QString& text, std::function<void(const QString&)> onChange) const {
    // The label above is a separate widget that a screen reader does not link to the input, which
    // is why its text is also set as the input's name.
    QLineEdit* input = Input(text, std::move(onChange), {});
    input->setAccessibleName(label);
    return Stack({Txt(label, false, "Ink", 13), input}, 6);
}

QCheckBox* Builders::Check(const QString& text, int pixelSize) const {
    // Takes no callback: the caller connects to the returned box. The tick colour is handed over
    // apart from the sheet because the box paints the tick itself.
    auto* box = new ThemedCheck(text, Paint("OnAccent"));
    QFont font = box->font();
    font.setPixelSize(pixelSize);
    box->setFont(font);
    Dress(box, QStringLiteral("QCheckBox { background: transparent; spacing: 8px; color: ${Ink}; }"
                              "QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; "
                              "border: 1px solid ${Muted}; background: ${Paper}; }"
                              "QCheckBox::indicator:checked { border-color: ${Accent}; background: ${Accent}; }"));
    return box;
}

// Pass -1 as selected to start with no choice.
QComboBox* Builders::Pick(const QStringList& items, int selected, std::function<void(int)> onChange) const {
    auto* combo = new PickBox(Paint("Muted"));
    combo->addItems(items);
    combo->setCurrentIndex(selected);
    combo->setMinimumHeight(39);
    QFont f = combo->font();
    f.setPixelSize(14);
    combo->setFont(f);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    Dress(combo, QStringLiteral("QComboBox { background: ${Paper}; color: ${Ink}; border: 1px solid ${Line}; "
                                "border-radius: 9px; padding: 0 30px 0 10px; }"
                                "QComboBox::drop-down { border: none; width: 28px; }"
                                "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
                                // The open list takes the text colour above; without its own face it
                                // kept the style's light grey under the dark theme's white text.
                                "QComboBox QAbstractItemView { background: ${Paper}; color: ${Ink}; "
                                "border: 1px solid ${Line}; selection-background-color: ${Active}; "
                                "selection-color: ${Ink}; outline: none; }"));
    // Qt reports index -1 when the selection is lost, for example when the list is cleared; the
    // handler drops that, so onChange receives valid indexes only.
    if (onChange)
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [onChange](int i) {
            if (i >= 0) onChange(i);
        });
    return combo;
}

QWidget* Builders::Section(const QString& title, QWidget* content) const {
    return Stack({Heading(title, 17), content}, 10);
}

// Without redraw the switch restyles itself in place. With it, the page is rebuilt after the click
// and the focus is carried to the new switch. The click handler and its queued calls use this
// builder, so it must outlive them.
OptionSwitch* Builders::Switch(const QString& title, const QString& detail, bool state,
                               std::function<void(bool)> onChange, Action redraw) const {
    auto* knob = new QFrame;
    knob->setFixedSize(17, 17);
    knob->setStyleSheet("background: #FFFFFF; border-radius: 8px;");
    auto* track = new QFrame;
    track->setObjectName("Track");
    track->setFixedSize(41, 24);  // a pill of its own height, also beside a detail of several lines
    auto* trackLayout = new QHBoxLayout(track);
    // The margins leave 41 - 6 = 35 pixels for a knob of 17, so it travels 18 pixels between off
    // and on.
    trackLayout->setContentsMargins(3, 3, 3, 3);
    trackLayout->addWidget(knob);
    const QString on = Css(Paint("Accent"));
    // The knob moves by a change of its alignment in the track's layout. The lambda holds copies
    // because the click handler uses it long after this call has returned.
    auto style = [track, trackLayout, knob, on](bool checked) {
        track->setStyleSheet(QStringLiteral("QFrame#Track { background: %1; border-radius: 12px; }")
                                 .arg(checked ? on : QStringLiteral("#858DA4")));
        trackLayout->setAlignment(knob, checked ? Qt::AlignRight : Qt::AlignLeft);
    };
    style(state);
    auto* control = new OptionSwitch;
    control->setChecked(state);
    auto* l = new QHBoxLayout(control);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(Item(title, detail, track));
    control->setAccessibleName(title);
    if (!detail.isEmpty()) control->setAccessibleDescription(detail);
    QObject::connect(control, &OptionSwitch::clicked, control, [this, control, style, onChange, redraw](bool checked) {
        // Everything about the old switch is read before the callbacks run, because it may no
        // longer exist when the queued part needs it.
        const bool focused = control->hasFocus();
        const int page = CurrentPage();
        const QString title = control->accessibleName(), name = control->objectName();
        // The new value is delivered before any redraw is queued, so the rebuilt page can already
        // show it.
        if (onChange) onChange(checked);
        if (!redraw) {
            style(checked);
            return;
        }
        // The redraw deletes this switch: it runs once the click has been handled, never inside it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, redraw, focused, page, title, name] {
                redraw();
                // Asked for after the redraw, so this is the new content. Focus is restored only
                // if the old switch had it and the same page is still shown.
                QWidget* content = ScreenContent();
                if (!focused || page != CurrentPage() || content == nullptr) return;
                // The rebuilt page has a new switch for the same setting: keyboard users stay on it.
                QPointer<QWidget> shown(content);
                // Queued a second time so that events already posted during the redraw are handled
                // before the focus moves.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this, shown, title, name] {
                        // Another redraw may have come in between; a page that was deleted or
                        // replaced is left alone.
                        if (!shown || shown != ScreenContent()) return;
                        // If something on the new page already has the focus, it keeps it.
                        if (QWidget* focus = QApplication::focusWidget(); focus && shown->isAncestorOf(focus)) return;
                        OptionSwitch* match = nullptr;
                        // The new switch is recognised by object name and title. If two share
                        // both, neither is chosen, since the focus could land on the wrong
                        // setting.
                        int matches = 0;
                        for (auto* candidate : shown->findChildren<OptionSwitch*>())
                            if (candidate->objectName() == name && candidate->accessibleName() == title) {
                                match = candidate;
                                ++matches;
                            }
                        if (matches == 1) match->setFocus(Qt::TabFocusReason);
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    });
    return control;
}

QProgressBar* Builders::Indeterminate() const {
    auto* bar = new QProgressBar;
    // An empty range from 0 to 0 is how QProgressBar is told to show a busy animation instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

QScrollArea* Builders::Scroll(QWidget* content) const {
    auto* area = new QScrollArea;
    area->setWidget(content);
    // The content follows the width of the view, so labels wrap to it; that is what lets the
    // horizontal bar be switched off.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page's own background shows through, as behind any other builder.
    area->setAttribute(Qt::WA_TranslucentBackground);
    area->viewport()->setAutoFillBackground(false);
    Dress(area, "QScrollArea { background: transparent; }${ScrollBars}");
    // Must come after setWidget, which turns background filling on for the widget it receives and
    // would hide the page behind it.
    content->setAutoFillBackground(false);
    return area;
}

QWidget* Builders::Chip(const QString& text) const { return Box(Txt(text, true, "Accent", 12), "Active", false, 6, 7); }

// Gives the control its own size in the middle of the space, where a plain layout would stretch
// it.
QWidget* Builders::Mid(QWidget* control) const {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(control, 0, Qt::AlignCenter);
    return w;
}

// Adds margins but lets the control fill what remains, unlike Mid.
QWidget* Builders::Space(QWidget* control, int horizontal, int vertical) const {
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(horizontal, vertical, horizontal, vertical);
    l->addWidget(control);
    return w;
}

QWidget* Builders::Centred(QWidget* content, int maximumWidth, int horizontal, int vertical) const {
    auto* frame = new QWidget;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(horizontal, vertical, horizontal, vertical);
    auto* row = new QHBoxLayout;
    // The content takes the width first (up to its maximum), so wrapped text is measured at the width it
    // is shown at; the two sides share what is left.
    content->setMaximumWidth(maximumWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(1);
    row->addWidget(content, 1000);
    row->addStretch(1);
    // Equal stretches above and below keep the content in the middle of the height, as the pair in
    // the row does for the width.
    column->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    return frame;
}

// Returns the dialog unopened, for the caller to fill and show. The shade over the window is
// visible from this call on, so the dialog should be opened right away.
QDialog* Builders::WindowDialog(QWidget* owner, const QString& title, int width) const {
    QWidget* top = owner->window();
    auto* dialog = new QDialog(top);
    dialog->setWindowTitle(title);
    // Closing deletes the dialog, so a caller that keeps a pointer past that moment needs one that
    // notices, such as QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFixedWidth(width);
    dialog->setAutoFillBackground(true);
    QPalette palette = dialog->palette();
    palette.setColor(QPalette::Window, Paint("Paper"));
    dialog->setPalette(palette);
    // Its own edge: where the desktop draws no frame or shadow around it (no window manager, a tiling
    // one), the white face lay over the white list without a line between them.
    Dress(dialog, QStringLiteral("QWidget { font-family: \"%1\"; } QDialog { background: ${Paper}; border: 1px solid ${Line}; }")
                      .arg(Theme::FontFamily()));
    dialog->setProperty(WindowDialogProperty, true);
    // The window under it is shaded while it is open, as the composer's panels shade the page.
    auto* backdrop = new Backdrop(top);
    // Two signals end the shade: finished hides it at once, while destroyed removes it, also when
    // the dialog is deleted without having been finished.
    QObject::connect(dialog, &QObject::destroyed, backdrop, &QObject::deleteLater);
    QObject::connect(dialog, &QDialog::finished, backdrop, &QWidget::hide);
    return dialog;
}

// Copies the pattern and replaces each "${...}" on the way. In "color: ${Ink};" the marker opens
// at 7 and closes at 12, the key is the 3 characters from 9, and copying goes on at 13. Inserted
// text is not scanned again.
QString Builders::Resolve(const QString& pattern) const {
    QString out;
    out.reserve(pattern.size());
    qsizetype at = 0;
    while (true) {
        const qsizetype open = pattern.indexOf(QStringLiteral("${"), at);
        const qsizetype close = open < 0 ? -1 : pattern.indexOf(u'}', open + 2);
        // Without another complete marker the loop ends, and the rest is appended unchanged, an
        // unclosed "${" included.
        if (close < 0) break;
        out += pattern.mid(at, open - at);
        const QString key = pattern.mid(open + 2, close - open - 2);
        // "ScrollBars" is reserved for the block of rules and never reaches Paint; any other key
        // does, so an unknown one turns grey.
        out += key == QStringLiteral("ScrollBars") ? Theme::ScrollBarRules(dark() ? ThemeVariant::Dark : ThemeVariant::Light)
                                                   : Css(Paint(key.toStdString()));
        at = close + 1;
    }
    return out + pattern.mid(at);
}

// Each call replaces the control's earlier pattern. The resolved sheet is recorded exactly as it
// is set, because Redress compares the two to see whether somebody has changed the sheet since.
void Builders::Dress(QWidget* control, const QString& pattern) const {
    const QString sheet = Resolve(pattern);
    control->setProperty(SheetProperty, pattern);
    control->setProperty(kAppliedProperty, sheet);
    control->setStyleSheet(sheet);
}

void Builders::Redress(QWidget* root) const {
    if (!root) return;
    // findChildren returns descendants at any depth but not the root itself, so the root is added
    // in front.
    QList<QWidget*> controls = root->findChildren<QWidget*>();
    controls.prepend(root);
    for (QWidget* control : controls) {
        // Both conditions count: the control must have a pattern, and its present sheet must still
        // be the one Dress set.
        if (const QVariant pattern = control->property(SheetProperty); pattern.isValid() &&
                                                                        control->styleSheet() == control->property(kAppliedProperty).toString())
            Dress(control, pattern.toString());
        if (const QVariant key = control->property(kStrokeProperty); key.isValid())
            if (auto* icon = qobject_cast<VectorIcon*>(control)) icon->SetStroke(Paint(key.toString().toStdString()));
        // Renews the two finished sheets on a dialog button, so that the next hover uses the new
        // colours.
        if (const QVariant normal = control->property(kNormalPatternProperty); normal.isValid()) {
            control->setProperty("normalSheet", Resolve(normal.toString()));
            control->setProperty("hoverSheet", Resolve(control->property(kHoverPatternProperty).toString()));
        }
        // PickBox and ThemedCheck do not declare Q_OBJECT, so qobject_cast cannot tell them apart
        // from their base classes and dynamic_cast is used.
        if (auto* pick = dynamic_cast<PickBox*>(control)) pick->SetChevron(Paint("Muted"));
        if (auto* check = dynamic_cast<ThemedCheck*>(control)) check->SetTick(Paint("OnAccent"));
    }
    // WindowDialog also put the "Paper" colour into the palette, which no pattern covers, so it is
    // set again here.
    if (root->property(WindowDialogProperty).toBool()) {
        QPalette palette = root->palette();
        palette.setColor(QPalette::Window, Paint("Paper"));
        root->setPalette(palette);
    }
}


}  // namespace tarnwick
