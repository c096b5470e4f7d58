#pragma once
// The body editor of the composer page. The body is plain text with one style byte per UTF-16 unit
// (MessageFormatting); the text box holds only the text, and its presenter draws the bytes as layout
// overrides of each block, so what the editor shows, the saved snapshot and the rendered HTML come from
// the same bytes. Every text change goes through MessageFormatting::Replace before the presenter lays
// the block out again. UI thread only.
#include <QPlainTextEdit>
#include <QPointer>
#include <QSyntaxHighlighter>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "composer/LetterDraft.h"

class QAbstractButton;
class QMenu;

namespace tarnwick {

class Builders;

// Draws the style bytes of a draft over the text box's blocks (bold, italic, underline, strike-through,
// size 20 and the highlight), as per-range overrides of each block's layout; the document keeps no
// formats of its own. While an input method composes, a block shows without styles or photos.
//
// A photo's marker character gets an override that makes its run exactly as wide as the photo is shown
// and at least as high (the run's own glyph is transparent); the text box then draws the photo's bitmap
// over that run, with the resize handle in its lower right corner, and records where it drew it. The
// bitmap is decoded once per marker, at twice its display width at most and never over 1200 pixels.
class ComposePresenter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit ComposePresenter(QTextDocument* document);
    ~ComposePresenter() override;
    // Not copied: the draft's own members; both outlive the presenter (the page holds the draft).
    void SetDraft(const std::map<char16_t, InlinePhoto>* photos, const MessageFormatting* formatting);
    // The look of one style byte over the text box's font and colour.
    static QTextCharFormat Props(std::uint8_t style);
    // Lays out again the blocks that hold the positions from..to (the whole text without bounds).
    void Relayout(int from = 0, int to = -1);

    // The width a layout line may take (the text box's); photos are shown at most this wide.
    std::function<int()> maxWidth;
    const InlinePhoto* PhotoAt(char16_t marker) const;
    // The display size of a photo at the current width, and its bitmap (null when undecodable).
    QSizeF DisplaySize(const InlinePhoto& photo);
    const QImage& Image(const InlinePhoto& photo);
    // Drops the bitmaps of photos whose marker is no longer in the text.
    void ReleaseUnusedImages(const QString& text);
    void ReleaseImages();
    std::size_t CachedImages() const { return images_.size(); }
    // Where each photo was drawn last, by text position, in the text box's viewport coordinates.
    std::map<int, QRectF> photoRects;
    // The resize handle of a photo drawn in rect.
    static QRectF Handle(const QRectF& rect) {
        return {rect.x() + rect.width() - 15, rect.y() + rect.height() - 15, 14, 14};
    }

protected:
    void highlightBlock(const QString& text) override;

private:
    const std::map<char16_t, InlinePhoto>* photos_ = nullptr;
    const MessageFormatting* formatting_ = nullptr;
    std::map<char16_t, QImage> images_;
};

// The text box "MessageBody": Return and Shift+Return both break the line with a line feed, and the
// formatting keys (Control with B, I or U and no other modifier) go to `formatKey` before the box sees them.
// A paste request (Control+V, Shift+Insert, the platform's paste key or the menu's command) goes to
// `pasteRequest` when it is set, which reads the clipboard itself; text dropped or pasted by other means
// goes in with line feeds only.
class ComposeTextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposeTextBox(QWidget* parent = nullptr);
    // The text as the draft keeps it: line feeds between blocks, every other unit as typed.
    QString Text() const;
    // Moves the caret to position, keeping the selection's anchor at anchor.
    void Select(int anchor, int position);
    std::function<void(std::uint8_t flag)> formatKey;
    std::function<void()> pasteRequest;
    // The box's context menu, its paste command going to `pasteRequest`; the caller owns it.
    QMenu* ContextMenu();
    QPointer<ComposePresenter> presenter;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

class MessageEditor : public QWidget {
    Q_OBJECT
public:
    // changed: `Inbox::Changed` for the draft.
    MessageEditor(const Builders& ui, std::shared_ptr<LetterDraft> draft, std::function<QString(std::string_view)> t,
                  std::function<void()> changed, QWidget* parent = nullptr);

    ComposeTextBox* TextBox() const { return box_; }
    ComposePresenter* Presenter() const { return presenter_; }
    // The style that typing would give now.
    std::uint8_t Active() const;
    std::optional<std::uint8_t> PendingStyle() const { return pending_; }
    // A tool click or formatting key; flag 0 clears the styles.
    void ApplyStyle(std::uint8_t flag);
    // Prefixes every line of the selection with "• " or with its number.
    void ListLines(bool numbered);
    void Insert(const QString& text);
    QAbstractButton* Tool(std::uint8_t flag) const;
    QWidget* EmojiFlyout();

    static const QStringList& Emojis();

private:
    int Start() const;
    int End() const;
    void UpdateTools();
    void TextChanged(int position);
    void CaretMoved();

    std::shared_ptr<LetterDraft> draft_;
    std::function<void()> changed_;
    ComposeTextBox* box_ = nullptr;
    ComposePresenter* presenter_ = nullptr;
    std::map<std::uint8_t, QAbstractButton*> tools_;
    std::optional<std::uint8_t> pending_;
    QPointer<QWidget> flyout_;
    const Builders& ui_;
};

}  // namespace tarnwick
