#include "layout/SkeletonTexts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "texts/Texts.h"

namespace tarnwick::SkeletonTexts {
namespace {

QString Text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QString Lookup(const QVariant& key, const Translate& translate) {
    QString french = French(key.toString().toStdString());
    return translate ? translate(french) : french;
}

}  // namespace

QString French(std::string_view key) {
    for (const auto& t : LayoutTexts())
        if (t.Key == key) return Text(t.French);
    return {};
}

void Apply(QWidget* root, const Translate& translate) {
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        // Symbols, key hints and the product name read the same in every language.
        if (QVariant fixed = w->property(FixedTextProperty); fixed.isValid()) {
            if (auto* label = qobject_cast<QLabel*>(w))
                label->setText(fixed.toString());
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                button->setText(fixed.toString());
        }
        if (QVariant fixed = w->property(FixedNameProperty); fixed.isValid()) w->setAccessibleName(fixed.toString());
        if (QVariant k = w->property(TextProperty); k.isValid()) {
            QString text = Lookup(k, translate);
            if (auto* label = qobject_cast<QLabel*>(w))
                label->setText(text);
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                button->setText(text);
        }
        if (QVariant k = w->property(TipProperty); k.isValid()) w->setToolTip(Lookup(k, translate));
        if (QVariant k = w->property(NameProperty); k.isValid()) w->setAccessibleName(Lookup(k, translate));
        if (QVariant k = w->property(PlaceholderProperty); k.isValid())
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                edit->setPlaceholderText(Lookup(k, translate));
                edit->updateGeometry();  // a text box may be as wide as its placeholder
            }
    }
}

void Apply(QWidget* root, int language) {
    Apply(root, [language](const QString& french) {
        return QString::fromStdString(T(language, french.toStdString()));
    });
}

}  // namespace tarnwick::SkeletonTexts
