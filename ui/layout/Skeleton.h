#pragma once
// The main window's static skeleton: the compiled markup (resources/ui/Inbox.ui) built into a host
// widget, its 145 named parts reachable by name, the window styles and theme, and the layout texts.
// The window class keeps one Skeleton and reaches the static parts only through Part().
#include <QObject>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "layout/SkeletonTexts.h"
#include "layout/StyleNode.h"
#include "layout/Theme.h"
#include "store/Header.h"

class QModelIndex;

class QWidget;
class QMainWindow;

namespace Ui {
class InboxSkeleton;
}

namespace tarnwick {

class WidgetStyler;

struct SkeletonPart {
    std::string_view name;
    StyleKind kind;
};

class Skeleton : public QObject {
    Q_OBJECT
public:
    // Builds the skeleton into host, which becomes the window's content (background "Paper").
    explicit Skeleton(QWidget* host, ThemeVariant variant = ThemeVariant::Light);
    ~Skeleton() override;

    QWidget* Root() const { return root_; }
    // The named part, or null for a name that is not one of the 145.
    QWidget* Part(std::string_view name) const;
    template <class T>
    T* Part(std::string_view name) const {
        return qobject_cast<T*>(Part(name));
    }

    static const std::array<SkeletonPart, 145>& Index();

    WidgetStyler& Styles() const { return *styler_; }
    ThemeVariant Variant() const;
    void SetVariant(ThemeVariant variant);
    // Rewrites every layout text with translate (French when none is given).
    void ApplyTexts(const SkeletonTexts::Translate& translate = {});
    // Rewrites every layout text in one of the six languages, through the catalog.
    void ApplyLanguage(int language);

    Ui::InboxSkeleton& Form() const { return *form_; }

    // The displayed message's row for the reader header's bindings (badge, date, star), or none; the
    // date follows SetLanguage without the message being shown again.
    void SetReaderRow(const std::optional<Header>& row);
    const std::optional<Header>& ReaderRow() const { return readerRow_; }
    // The window's language: rewrites the layout texts and re-reads every language-bound field
    // (the reader date, the rows' senders, subjects and times).
    void SetLanguage(int language);
    int Language() const { return language_; }

    // The window font: Theme::FontFamily at the window's text size.
    static QFont WindowFont();

signals:
    // The six clicks the markup itself routes to the window: previous or next match (sender tells
    // which), the conversation button (of the reader or of a row), the sender's contact, the sender.
    void StepMatch(QObject* sender);
    void ToggleConversation(QObject* sender, const QModelIndex& row);
    void OpenSenderContact(QObject* sender);
    void OpenReaderSender(QObject* sender);

private:
    void RefreshReaderBindings();

    QPointer<QWidget> root_;
    std::optional<Header> readerRow_;
    int language_ = 0;
    std::unique_ptr<Ui::InboxSkeleton> form_;
    WidgetStyler* styler_ = nullptr;
};

// A main window whose central widget is a freshly built skeleton, for the window class and previews.
QMainWindow* BuildSkeletonWindow(ThemeVariant variant, Skeleton** skeleton = nullptr);

}  // namespace tarnwick
