#pragma once
// Dresses a widget tree with the window styles: each widget is described as a style node (kind, name,
// classes in the "twkClass" property, its pointer, enabled and focus states), the ordered rules are
// resolved for it, the element's own settings ("twkLocal", same syntax as the rules' setters) are laid
// on top, and the result is written into the widget as a style sheet that addresses only that widget,
// plus fonts, margins, cursors, opacity and the colours of painted parts. Text colour, size and weight
// are inherited down the tree as in the markup. Theme references resolve in the nearest ThemeScope,
// else in the window's variant.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <vector>

#include "layout/Theme.h"
#include "layout/WindowStyles.h"

class QWidget;

namespace tarnwick {

class WidgetStyler : public QObject {
    Q_OBJECT
public:
    explicit WidgetStyler(QWidget* root, ThemeVariant variant = ThemeVariant::Light);
    ~WidgetStyler() override;

    QWidget* Root() const { return root_; }
    ThemeVariant Variant() const { return variant_; }
    void SetVariant(ThemeVariant variant);

    // Re-dresses w and everything below it (the whole window when w is null).
    void Restyle(QWidget* w = nullptr);
    // Re-dresses each widget of a batch and what is below it; widgets of one parent share the reading of
    // their ancestors, which is most of the cost of dressing a small subtree deep in the window.
    void Restyle(const std::vector<QWidget*>& widgets);

    // What the styles and the element's own settings give w, before inheritance.
    StyleValues Values(const QWidget* w) const;
    // The variant theme keys resolve to at w.
    ThemeVariant VariantAt(const QWidget* w) const;
    StyleNode NodeOf(const QWidget* w) const;

    static QStringList Classes(const QWidget* w);
    static bool HasClass(const QWidget* w, const QString& cls);
    // Adds or removes a style class and re-dresses the affected subtree.
    static void SetClass(QWidget* w, const QString& cls, bool on);
    // Sets one of the element's own settings ("Margin", "FontSize", ...) and re-dresses it; nothing is
    // re-dressed when the value is already that.
    static void SetLocal(QWidget* w, const QString& key, const QString& value);
    static WidgetStyler* Of(const QWidget* w);

    static StyleKind KindOf(const QWidget* w);

    static constexpr const char* ClassProperty = "twkClass";
    static constexpr const char* LocalProperty = "twkLocal";
    // Set on a widget whose subtree draws its own look (a mail drawn natively): never styled.
    static constexpr const char* OwnLookProperty = "twkOwnLook";
    static constexpr const char* KindProperty = "twkKind";

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    struct Inherited {
        std::string foreground;
        std::string fontSize;
        std::string fontWeight;
    };
    Inherited InheritedBelow(const QWidget* parent) const;
    void Walk(QWidget* w, const StyleNode* parent, const Inherited& inherited, ThemeVariant variant);
    void Dress(QWidget* w, const StyleNode& node, const StyleValues& values, const StyleValues& surface,
               const Inherited& inherited, ThemeVariant variant);
    void FocusChanged(QWidget* old, QWidget* now);

    QPointer<QWidget> root_;
    ThemeVariant variant_;
};

}  // namespace tarnwick
