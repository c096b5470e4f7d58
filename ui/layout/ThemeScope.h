#pragma once
// A subtree that keeps one theme variant whatever the window's: the reading area stays light.
#include <QWidget>

namespace tarnwick {

class ThemeScope : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString variant READ Variant WRITE SetVariant)
public:
    explicit ThemeScope(QWidget* parent = nullptr) : QWidget(parent) {}
    QString Variant() const { return variant_; }
    void SetVariant(const QString& v) { variant_ = v; }

private:
    QString variant_ = QStringLiteral("Light");
};

}  // namespace tarnwick
