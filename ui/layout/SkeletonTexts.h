#pragma once
// The named texts of the skeleton: an element names a key of the layout text table ("UiCourrier") in
// one of its text roles and shows the translation of the key's French text. The language switch of the
// window rewrites them all through Apply.
#include <QString>

#include <functional>
#include <string_view>

class QWidget;

namespace tarnwick::SkeletonTexts {

// The French text of key, or an empty text when key is not one of the layout's.
QString French(std::string_view key);

using Translate = std::function<QString(const QString& french)>;

// Writes the translation of every key named below root (shown text, tooltip, accessible name,
// placeholder); without a translate function the French texts are shown.
void Apply(QWidget* root, const Translate& translate = {});
// The same in one of the six languages, through the catalog.
void Apply(QWidget* root, int language);

// The properties by which an element names its keys.
inline constexpr const char* TextProperty = "twkText";
inline constexpr const char* TipProperty = "twkTip";
inline constexpr const char* NameProperty = "twkName";
inline constexpr const char* PlaceholderProperty = "twkPlaceholder";
// Texts shown as they are in every language (symbols, key hints, the product name).
inline constexpr const char* FixedTextProperty = "twkFixedText";
inline constexpr const char* FixedNameProperty = "twkFixedName";

}  // namespace tarnwick::SkeletonTexts
