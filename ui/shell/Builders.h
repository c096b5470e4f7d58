#pragma once
// The builder family every page is made of: each call makes one styled control and returns it, so a page
// reads as a nested expression (a Card of Item rows in a Stack in a Scroll). Colours are keys: "#RRGGBB"
// or "#AARRGGBB" literals, or theme names resolved for the window's current variant when the control is
// built.
#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>
#include <functional>
#include <string_view>
#include <vector>

class QDialog;

class QCheckBox;
class QLabel;
class QLineEdit;
class QComboBox;
class QProgressBar;
class QScrollArea;

namespace tarnwick {

// A toggle button drawn with the plain button look; the rows of settings switches are these.
class OptionSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit OptionSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}
};

// A row of a grid given as "Auto,*,Auto": Auto sizes to content, "*" (or "2*") shares what is left.
std::vector<int> ParseGridStretches(std::string_view definition);

class Builders {
public:
    using Action = std::function<void()>;
    virtual ~Builders() = default;

    // Window width < 930.
    virtual bool phone() const = 0;
    // The window's effective theme is the dark one.
    virtual bool dark() const = 0;
    // A theme colour of the current variant; invalid when the key names none.
    virtual QColor ThemeColor(std::string_view key) const = 0;

    // The page content shown in "Screen" and the page's number: the redrawing switch finds its
    // successor there. None and 0 where nothing routes pages.
    virtual QWidget* ScreenContent() const { return nullptr; }
    virtual int CurrentPage() const { return 0; }

    QColor Paint(std::string_view key) const;
    QLabel* Txt(const QString& text, bool bold, std::string_view color, double size) const;
    QLabel* Heading(const QString& text, double size) const;
    QWidget* Stack(std::vector<QWidget*> children, int spacing) const;
    QWidget* Line(std::vector<QWidget*> children, int spacing) const;
    QWidget* Columns(std::string_view columns, std::vector<QWidget*> children, int spacing) const;
    QWidget* Bands(std::string_view rows, std::vector<QWidget*> children) const;
    QWidget* Box(QWidget* child, std::string_view color, bool border, int padding, int radius) const;
    QWidget* Icon(std::string_view name, std::string_view color, int size) const;
    // The same icon for a part of the skeleton: its colour is the theme key's in whatever variant the
    // window is restyled to later (an icon put into a skeleton button once keeps the colour it was
    // drawn with otherwise).
    QWidget* SkeletonIcon(std::string_view name, std::string_view themeKey, int size) const;
    QWidget* Badge(std::string_view name) const;
    // The logo (class "envelope", its picture from the window styles): size wide, size × 218 / 282 high.
    QWidget* Logo(int size) const;
    // An application picture by resource file name, decoded once to a width of 192; any thread.
    static QImage BrandAsset(const QString& name);
    QAbstractButton* Tap(QWidget* control, Action action, const QString& styleClass = {},
                         const QString& toolTip = {}) const;
    QAbstractButton* DialogButton(const QString& text, Action action, std::string_view icon = {},
                                  bool danger = false) const;
    QAbstractButton* Cmd(const QString& text, Action action, const QString& kind, std::string_view icon = {}) const;
    QAbstractButton* Symbol(std::string_view icon, const QString& accessibleName, Action action) const;
    QWidget* Pair(const QString& title, const QString& detail) const;
    QWidget* Item(const QString& title, const QString& detail, QWidget* trailing = nullptr,
                  std::string_view badge = {}) const;
    QWidget* Card(std::vector<QWidget*> rows) const;
    QWidget* Hint(const QString& title, const QString& detail, std::string_view icon) const;
    QLineEdit* Input(const QString& text, std::function<void(const QString&)> onChange,
                     const QString& placeholder) const;
    QWidget* Field(const QString& label, const QString& text, std::function<void(const QString&)> onChange) const;
    QComboBox* Pick(const QStringList& items, int selected, std::function<void(int)> onChange) const;
    // A check box in the theme's colours, its text pixelSize high: the square from the style sheet, the
    // tick drawn by the box (the style's own stays light in the dark theme).
    QCheckBox* Check(const QString& text, int pixelSize) const;
    QWidget* Section(const QString& title, QWidget* content) const;
    OptionSwitch* Switch(const QString& title, const QString& detail, bool state, std::function<void(bool)> onChange,
                         Action redraw = {}) const;
    QScrollArea* Scroll(QWidget* content) const;
    // A thin progress bar that runs without a value (work whose length is not known).
    QProgressBar* Indeterminate() const;
    QWidget* Chip(const QString& text) const;
    QWidget* Mid(QWidget* control) const;
    QWidget* Space(QWidget* control, int horizontal, int vertical) const;
    // Content in the middle of the space it is given, at most maximumWidth wide, with margins 24 and 32
    // (full-window screens: the waiting and failure screens, the set-up pages).
    QWidget* Centred(QWidget* content, int maximumWidth) const { return Centred(content, maximumWidth, 24, 32); }
    QWidget* Centred(QWidget* content, int maximumWidth, int horizontal, int vertical) const;
    // A window-modal dialog over owner's window, deleted once closed: the title, a fixed width, the "Paper"
    // background and the window's typeface (a window of its own is outside the styled tree).
    QDialog* WindowDialog(QWidget* owner, const QString& title, int width) const;

    // The colours a builder gives a control are kept on it as a pattern: "${Key}" is the colour of the
    // theme key (or "#..." literal) Key in the window's variant now, "${ScrollBars}" the variant's
    // scroll-bar rules. A page follows a new theme by being drawn again; an open dialog is no page, so
    // the window applies the patterns of its controls again (Redress): every control a builder made takes
    // the new variant's colours, and one whose sheet its feature replaced since keeps that sheet.
    QString Resolve(const QString& pattern) const;
    void Dress(QWidget* control, const QString& pattern) const;
    void Redress(QWidget* root) const;
    // The pattern a control was dressed with (the styler keeps a flag of its own under "twkSheet").
    static constexpr const char* SheetProperty = "twkSheetPattern";
    // Set on every dialog of WindowDialog: the window redresses these on a theme change.
    static constexpr const char* WindowDialogProperty = "twkWindowDialog";
};

}  // namespace tarnwick
