/*
 * Edits a letter's body in a plain text box while its styles and photos stay in the draft, outside
 * the text document. A document change reaches TextChanged, which carries the style list over to
 * the new text, stores the body and reports through changed_. Toolbar buttons and format keys meet
 * in ApplyStyle, which restyles the selection or keeps a pending style for the next typing. The
 * presenter turns style bits into display formats and makes room at the photo markers, where the
 * box then paints the pictures. They share one coordinate: a document position is an index into
 * the draft's body.
 */
#include "composer/MessageEditor.h"
#include "composer/ComposeCaret.h"

#include <QMimeData>

#include <QAbstractButton>
#include <QBuffer>
#include <QGridLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QLabel>
#include <QTextBlock>
#include <QVBoxLayout>

#include "layout/WidgetStyler.h"
#include "layout/WrapPanel.h"
#include "shell/Builders.h"

namespace tarnwick {
namespace {

// Borrows the string's UTF-16 units without copying, so the view must not outlive the string or a
// change to it.
std::u16string_view Units(const QString& s) {
    return {reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size())};
}

// Shared by event() and keyPressEvent(), so the keys claimed from the window's shortcuts are
// exactly those handled as formatting. No value means "not a format key"; 0 would not do, since
// ApplyStyle takes 0 as "clear the formatting".
std::optional<std::uint8_t> FormatFlag(const QKeyEvent* e) {
    // Exactly Control: Control+Shift+B and Meta+B are other commands.
    if (e->modifiers() != Qt::ControlModifier) return std::nullopt;
    switch (e->key()) {
        case Qt::Key_B: return MessageFormatting::Bold;
        case Qt::Key_I: return MessageFormatting::Italic;
        case Qt::Key_U: return MessageFormatting::Underline;
        default: return std::nullopt;
    }
}

const QString kToolSheet = QStringLiteral(
    "QPushButton { background: transparent; border: none; border-radius: 6px; }"
    "QPushButton:hover { background: #EEF1F6; }"
    "QPushButton[twkActive=\"true\"] { background: #CFE2FF; }");

}  // namespace

// The highlighter belongs to the document and is run by it after edits. Until SetDraft gives it a
// style list, highlightBlock returns at once.
ComposePresenter::ComposePresenter(QTextDocument* document) : QSyntaxHighlighter(document) {}

ComposePresenter::~ComposePresenter() = default;

// Null before SetDraft, and for a character that has no photo in the table; callers then treat it
// as ordinary text. The pointer leads into the draft's map, so it holds only while that entry
// stays there.
const InlinePhoto* ComposePresenter::PhotoAt(char16_t marker) const {
    if (!photos_) return nullptr;
    const auto found = photos_->find(marker);
    return found == photos_->end() ? nullptr : &found->second;
}

// Decodes on first use and caches by marker. A failed decode is cached too, as a null image, so a
// broken photo is not read again at each paint. The reference is good until the entry is released.
const QImage& ComposePresenter::Image(const InlinePhoto& photo) {
    auto found = images_.find(photo.Marker);
    if (found != images_.end()) return found->second;
    QByteArray bytes(reinterpret_cast<const char*>(photo.File.Data.data()), static_cast<qsizetype>(photo.File.Data.size()));
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image;
    // The size is read from the header before decoding. A photo shown 400 wide from a 3000 by 2000
    // file is decoded at min(800, 1200, 3000) = 800 by 533; if no size can be read, the image
    // stays null.
    if (const QSize size = reader.size(); size.isValid() && size.width() > 0) {
        // Decoded at no more than twice the shown width, never over 1200 pixels wide.
        const int width = std::min({2 * std::max(1, photo.Width), 1200, size.width()});
        reader.setScaledSize(QSize(width, std::max(1, static_cast<int>(std::lround(
                                                         static_cast<double>(size.height()) * width / size.width())))));
        reader.setQuality(100);
        image = reader.read();
    }
    return images_.emplace(photo.Marker, std::move(image)).first->second;
}

// Both the layout and the painting take the size from here, so the room reserved and the picture
// drawn agree. The width is held between 1 and the photo's own width even if maxWidth gives zero
// or less. The ratio comes from the decoded image, after its orientation was applied: 300 wide
// from an 800 by 533 image gives a height of about 200.
QSizeF ComposePresenter::DisplaySize(const InlinePhoto& photo) {
    const double limit = maxWidth ? maxWidth() : photo.Width;
    const double w = std::clamp(limit, 1.0, static_cast<double>(std::max(1, photo.Width)));
    const QImage& image = Image(photo);
    // An undecodable photo keeps a place of its own, as wide as shown and half as high.
    const double h = image.isNull() ? w / 2 : w * image.height() / image.width();
    return {w, std::max(1.0, h)};
}

// Drops only the decoded pixels of markers gone from the text. The draft's photo table is
// untouched, so a marker brought back by undo is simply decoded again.
void ComposePresenter::ReleaseUnusedImages(const QString& text) {
    std::erase_if(images_, [&](const auto& entry) { return !text.contains(QChar(entry.first)); });
}

void ComposePresenter::ReleaseImages() {
    images_.clear();
    photoRects.clear();
}

// Both tables are borrowed, not copied: they must stay alive as long as the presenter may lay out
// or paint. Later changes to them show only after a Relayout.
void ComposePresenter::SetDraft(const std::map<char16_t, InlinePhoto>* photos, const MessageFormatting* formatting) {
    photos_ = photos;
    formatting_ = formatting;
    Relayout();
}

// Bits combine, so bold with italic sets both properties. The formats are for display only: the
// highlighter lays them over the block without changing the document, and the draft's style list
// remains the record.
QTextCharFormat ComposePresenter::Props(std::uint8_t style) {
    QTextCharFormat f;
    if (style & MessageFormatting::Bold) f.setFontWeight(700);
    if (style & MessageFormatting::Italic) f.setFontItalic(true);
    if (style & MessageFormatting::Underline) f.setFontUnderline(true);
    if (style & MessageFormatting::Strikethrough) f.setFontStrikeOut(true);
    if (style & MessageFormatting::Large) f.setProperty(QTextFormat::FontPixelSize, 20);
    if (style & MessageFormatting::Highlight) {
        f.setForeground(QColor(0xFF000000u));
        f.setBackground(QColor(0xFFF0E68Cu));
    }
    return f;
}

// A negative end lays out the whole document. Otherwise the end is inclusive: a block starting
// exactly at it is laid out too.
void ComposePresenter::Relayout(int from, int to) {
    QTextDocument* doc = document();
    if (!doc) return;
    if (to < 0) return rehighlight();
    for (QTextBlock block = doc->findBlock(from); block.isValid() && block.position() <= to; block = block.next())
        rehighlightBlock(block);
}

void ComposePresenter::highlightBlock(const QString& text) {
    if (!formatting_ || text.isEmpty()) return;
    // While an input method is composing, its uncommitted text sits in the layout but not in the
    // block's text, so positions would not match. The block gets no formats until then; paintEvent
    // skips it for the same reason.
    if (const QTextLayout* layout = currentBlock().layout(); layout && !layout->preeditAreaText().isEmpty()) return;
    const int base = currentBlock().position();
    const auto photo = [&](int k) { return PhotoAt(text[k].unicode()); };
    for (int k = 0; k < text.size();) {
        if (const InlinePhoto* p = photo(k)) {
            // The run of the marker: as wide as the photo and with an ascent at least as high.
            const QSizeF size = DisplaySize(*p);
            QFont font = document()->defaultFont();
            const double unitPixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
            // Scales the font until its ascent covers the photo. With a 16 pixel font of ascent 15
            // and a photo 200 high, ceil(200 * 16 / 15) + 1 = 215, whose ascent is about 201. The
            // line then grows tall enough by itself, without an object in the document.
            const double pixels =
                std::ceil(size.height() * unitPixels / std::max(1.0, QFontMetricsF(font).ascent())) + 1;
            font.setPixelSize(static_cast<int>(pixels));
            const double advance = QFontMetricsF(font).horizontalAdvance(text[k]);
            QTextCharFormat f;
            f.setProperty(QTextFormat::FontPixelSize, static_cast<int>(pixels));
            f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // Absolute spacing is added to the glyph's own advance, so the marker takes exactly
            // the photo's width; the value is negative when the enlarged glyph is wider than the
            // photo.
            f.setFontLetterSpacing(size.width() - advance);
            f.setForeground(Qt::transparent);
            setFormat(k, 1, f);
            ++k;
            continue;
        }
        // Groups neighbours of equal style into one run, stopping at a photo marker, which needs
        // its own format. The style list is indexed over the whole body, hence base + k.
        const std::uint8_t b = formatting_->At(base + k);
        int j = k + 1;
        while (j < text.size() && !photo(j) && formatting_->At(base + j) == b) ++j;
        if (b != 0) setFormat(k, j - k, Props(b));
        k = j;
    }
}

ComposeTextBox::ComposeTextBox(QWidget* parent) : QPlainTextEdit(parent) {}

// Separators are replaced one for one, so the result has the length of the document's text and its
// indexes are cursor positions. The style list and ListLines depend on that.
QString ComposeTextBox::Text() const {
    QString text = document()->toRawText();
    for (QChar& c : text)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) c = QChar('\n');
    return text;
}

// The caret ends at position, which may lie before anchor for a backward selection. Both must lie
// within the text, as QTextCursor refuses positions outside it.
void ComposeTextBox::Select(int anchor, int position) {
    QTextCursor c = textCursor();
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void ComposeTextBox::paintEvent(QPaintEvent* e) {
    QPlainTextEdit::paintEvent(e);
    if (!presenter) return;
    // The rectangles are rebuilt at each paint, in viewport coordinates and keyed by document
    // position. They cover only photos in the blocks reached from the first visible one, so a
    // photo scrolled away has no entry.
    presenter->photoRects.clear();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
        const QRectF box = blockBoundingGeometry(block).translated(offset);
        if (box.top() > viewport()->height()) break;
        const QTextLayout* layout = block.layout();
        if (!layout || !layout->preeditAreaText().isEmpty()) continue;
        const QString text = block.text();
        for (int k = 0; k < text.size(); ++k) {
            const InlinePhoto* photo = presenter->PhotoAt(text[k].unicode());
            if (!photo) continue;
            const QTextLine line = layout->lineForTextPosition(k);
            if (!line.isValid()) continue;
            const QSizeF size = presenter->DisplaySize(*photo);
            // The picture stands on the text baseline: with the baseline at 210 and a height of
            // 200, it starts at 10. The marker's enlarged ascent is what keeps it clear of the
            // line above.
            const QPointF baseline(box.left() + line.cursorToX(k), box.top() + line.y() + line.ascent());
            const QRectF rect(baseline.x(), baseline.y() - size.height(), size.width(), size.height());
            presenter->photoRects[block.position() + k] = rect;
            const QImage& image = presenter->Image(*photo);
            if (image.isNull()) painter.fillRect(rect, QColor("#E1E5EA"));
            else painter.drawImage(rect, image);
            QPainterPath handle;
            handle.addRoundedRect(ComposePresenter::Handle(rect), 3, 3);
            painter.fillPath(handle, QColor(0xFF4169E1u));
            painter.strokePath(handle, QPen(Qt::white, 2));
        }
    }
}

// The caller owns the menu. Without a pasteRequest, the standard menu is returned with its own
// paste command.
QMenu* ComposeTextBox::ContextMenu() {
    QMenu* menu = createStandardContextMenu();
    if (!pasteRequest) return menu;
    // Qt names the standard commands of a text box's menu; its paste would read the clipboard here.
    for (QAction* action : menu->actions())
        if (action->objectName() == QStringLiteral("edit-paste")) {
            // The box's own handler must go first, or one click would paste twice. The command is
            // then enabled by the box being editable, whatever the clipboard holds.
            action->disconnect();
            action->setEnabled(!isReadOnly());
            connect(action, &QAction::triggered, this, [this] {
                if (pasteRequest) pasteRequest();
            });
        }
    return menu;
}

void ComposeTextBox::contextMenuEvent(QContextMenuEvent* e) {
    // popup() returns before the menu closes, so the menu has to delete itself.
    QMenu* menu = ContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

// Only plain text is taken, so no foreign formatting enters the document. Empty text returns early
// and leaves the selection as it was; otherwise the text replaces the selection.
void ComposeTextBox::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) return;
    // Pasted text keeps line feeds only.
    QString text = source->text();
    // The pairs go first: replacing single carriage returns before them would turn one line end
    // into two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
    if (!text.isEmpty()) textCursor().insertText(text);
}

void ComposeTextBox::resizeEvent(QResizeEvent* e) {
    // The base class goes first, so that the viewport has its new width when the presenter asks
    // for maxWidth.
    QPlainTextEdit::resizeEvent(e);
    // Photos are shown at most as wide as a line: a new width lays them out again.
    if (presenter && presenter->CachedImages() > 0) presenter->Relayout();
}

bool ComposeTextBox::event(QEvent* e) {
    // The window's shortcuts must not take the formatting keys from the body.
    if (e->type() == QEvent::ShortcutOverride && FormatFlag(static_cast<QKeyEvent*>(e))) {
        // Accepting the override makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent then turns into a style.
        e->accept();
        return true;
    }
    return QPlainTextEdit::event(e);
}

void ComposeTextBox::keyPressEvent(QKeyEvent* e) {
    const bool pasteKey = (e->key() == Qt::Key_V && e->modifiers() == Qt::ControlModifier) ||
                          (e->key() == Qt::Key_Insert && e->modifiers() == Qt::ShiftModifier) ||
                          e->matches(QKeySequence::Paste);
    // The paste is handed over whole, so its handler decides what to do with the clipboard. When
    // read-only or without a handler, the key goes on to the base class.
    if (pasteKey && pasteRequest && !isReadOnly()) {
        pasteRequest();
        e->accept();
        return;
    }
    if (const auto flag = FormatFlag(e)) {
        // The key is consumed even when no handler is set, so it never reaches the base class.
        if (formatKey) formatKey(*flag);
        e->accept();
        return;
    }
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && (e->modifiers() & Qt::ShiftModifier)) {
        // A line feed like Return, not the box's own line separator the draft would not keep.
        textCursor().insertText(QStringLiteral("\n"));
        e->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

const QStringList& MessageEditor::Emojis() {
    // Split once and kept. Entries are strings because several take more than one UTF-16 unit. The
    // space ending the first literal separates its last emoji from the first of the second.
    static const QStringList list =
        QStringLiteral("😀 😊 😃 😂 🤣 😉 😍 🥰 😎 🤔 😅 😢 😮 😬 😴 😇 👍 👎 👋 🙏 👏 💪 🤝 🤞 ❤️ 💙 💜 💯 ✅ ❌ ⚠️ ❓ 🎉 🎂 "
                       "🎁 🥳 ✨ 🔥 ⭐ 🚀 📅 📌 📎 ✉️ ☕ 🍀 🌞 🌍")
            .split(' ');
    return list;
}

// The order matters: the box is filled and its caret restored before the signals are connected, so
// opening a draft is not taken for an edit. t is used only during construction, while changed_ is
// kept and may be empty.
MessageEditor::MessageEditor(const Builders& ui, std::shared_ptr<LetterDraft> draft,
                             std::function<QString(std::string_view)> t, std::function<void()> changed, QWidget* parent)
    : QWidget(parent), draft_(std::move(draft)), changed_(std::move(changed)), ui_(ui) {
    setObjectName("MessageEditor");
    box_ = new ComposeTextBox;
    box_->setObjectName("MessageBody");
    box_->setProperty(WidgetStyler::ClassProperty, QStringLiteral("composeBody"));
    // The document does not report to TextChanged yet, so loading leaves the draft's style list
    // alone.
    box_->setPlainText(draft_->Body);
    box_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box_->setFrameShape(QFrame::NoFrame);
    QFont font = box_->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    box_->setFont(font);
    box_->document()->setDefaultFont(font);
    QPalette palette = box_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor("#202124"));
    palette.setColor(QPalette::PlaceholderText, QColor("#626975"));
    palette.setColor(QPalette::Highlight, QColor::fromRgba(0x775D9EFAu));
    palette.setColor(QPalette::HighlightedText, QColor("#202124"));
    box_->setPalette(palette);
    box_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #FFFFFF; color: #202124; border: none; "
                                       "padding: 8px 10px 8px 10px; selection-background-color: rgba(93,158,250,119); "
                                       "selection-color: #202124; }"));
    box_->setPlaceholderText(t("Écrivez votre message…"));
    box_->setMinimumHeight(120);
    QTextCursor caret = box_->textCursor();
    // A stored caret may lie past the end of the body: 50 in a body of 12 characters becomes 12.
    caret.setPosition(std::clamp(draft_->Caret, 0, static_cast<int>(box_->Text().size())));
    box_->setTextCursor(caret);
    new ComposeCaret(box_);

    // The edit is recorded in the style list first, then the presenter lays the changed block out.
    connect(box_->document(), &QTextDocument::contentsChange, this,
            [this](int position, int, int) { TextChanged(position); });
    // Created after the connection above because Qt calls slots in connection order: TextChanged
    // updates the style list before the highlighter's own pass reads it. The other way round, new
    // text would be laid out with the styles of the old positions.
    presenter_ = new ComposePresenter(box_->document());
    // The room for a photo is the viewport less both document margins: 600 pixels with margins of
    // 4 leave 592.
    presenter_->maxWidth = [box = box_] {
        return static_cast<int>(box->viewport()->width() - 2 * box->document()->documentMargin());
    };
    box_->presenter = presenter_;
    presenter_->SetDraft(&draft_->Photos, &draft_->Styles);
    // Both signals are needed: selecting or deselecting can leave the caret where it is and still
    // change what Active() reports.
    connect(box_, &QPlainTextEdit::cursorPositionChanged, this, &MessageEditor::CaretMoved);
    connect(box_, &QPlainTextEdit::selectionChanged, this, &MessageEditor::CaretMoved);
    box_->formatKey = [this](std::uint8_t flag) { ApplyStyle(flag); };

    struct ToolEntry {
        const char* label;
        std::string_view tip;
        const char* name;
        int flag;  // a style bit, 0 to clear, -1 bullets, -2 numbers, -3 emojis
    };
    static constexpr ToolEntry entries[] = {
        {"B", "Gras", "FormatBold", MessageFormatting::Bold},
        {"I", "Italique", "FormatItalic", MessageFormatting::Italic},
        {"U", "Souligné", "FormatUnderline", MessageFormatting::Underline},
        {"S", "Barré", "FormatStrikethrough", MessageFormatting::Strikethrough},
        {"A⁺", "Agrandir le texte", "FormatLarge", MessageFormatting::Large},
        {"▰", "Surligner", "FormatHighlight", MessageFormatting::Highlight},
        {"T×", "Effacer la mise en forme", "FormatClear", 0},
        {"• ≡", "Liste à puces", "FormatBullets", -1},
        {"1.", "Liste numérotée", "FormatNumbers", -2},
        {"😊", "Émojis", "EmojiPicker", -3},
    };
    auto* bar = new WrapPanel;
    bar->setObjectName("MessageTools");
    for (const ToolEntry& entry : entries) {
        QLabel* label = ui.Txt(QString::fromUtf8(entry.label), true, entry.flag == MessageFormatting::Highlight ? "#976200" : "#243044", 16);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(false);
        QFont f = label->font();
        f.setItalic(entry.flag == MessageFormatting::Italic);
        f.setUnderline(entry.flag == MessageFormatting::Underline);
        f.setStrikeOut(entry.flag == MessageFormatting::Strikethrough);
        label->setFont(f);
        const int flag = entry.flag;
        QAbstractButton* tool = ui.Tap(label, [this, flag] {
            if (flag >= 0) ApplyStyle(static_cast<std::uint8_t>(flag));
            else if (flag == -3) EmojiFlyout();
            else ListLines(flag == -2);
        }, QStringLiteral("composeTool"), t(entry.tip));
        tool->setObjectName(entry.name);
        // A click must not take the focus, and with it the typing, away from the body.
        tool->setFocusPolicy(Qt::NoFocus);
        tool->setFixedSize(36, 33);
        tool->setStyleSheet(kToolSheet);
        tool->setParent(bar);
        bar->layout()->addWidget(tool);
        // Only the toggles are kept: clearing, lists and emojis have no "on" state for UpdateTools
        // to show.
        if (flag > 0) tools_[static_cast<std::uint8_t>(flag)] = tool;
    }
    bar->layout()->setSpacing(2);
    bar->layout()->setContentsMargins(0, 0, 0, 0);
    auto* toolbar = new QFrame;
    toolbar->setObjectName("MessageToolbar");
    toolbar->setStyleSheet(QStringLiteral("QFrame#MessageToolbar { background: #FFFFFF; border: none; "
                                          "border-bottom: 1px solid #E1E5EA; }"));
    auto* tl = new QVBoxLayout(toolbar);
    tl->setContentsMargins(6, 4, 6, 4);
    tl->addWidget(bar);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar);
    layout->addWidget(box_, 1);
    UpdateTools();
}

// Start is never after End, whichever way the selection was dragged; they are equal when nothing
// is selected.
int MessageEditor::Start() const { return box_->textCursor().selectionStart(); }
int MessageEditor::End() const { return box_->textCursor().selectionEnd(); }

// A pending style wins, even when it is 0, which means "type without style". Otherwise a bare
// caret takes the style of the character before it (caret 5 reads index 4), and a selection that
// of its first character.
std::uint8_t MessageEditor::Active() const {
    if (pending_) return *pending_;
    const int start = Start();
    return draft_->Styles.At(start == End() && start > 0 ? start - 1 : start);
}

// Null for a flag without a toggle, such as 0.
QAbstractButton* MessageEditor::Tool(std::uint8_t flag) const {
    const auto found = tools_.find(flag);
    return found == tools_.end() ? nullptr : found->second;
}

void MessageEditor::UpdateTools() {
    const std::uint8_t active = Active();
    for (const auto& [flag, tool] : tools_) {
        const bool on = (active & flag) == flag;
        // The class is kept for the window's selectors; the tool's own sheet draws it, so the window's
        // styler must not restyle the tool (its button colours are the page's, not the white bar's).
        QStringList classes = WidgetStyler::Classes(tool);
        classes.removeAll(QStringLiteral("active"));
        if (on) classes.append(QStringLiteral("active"));
        tool->setProperty(WidgetStyler::ClassProperty, classes.join(' '));
        // This runs at each caret move, so the sheet is set again only when the state flips. An
        // unset property reads as false, so a tool that starts off needs no work.
        if (tool->property("twkActive").toBool() != on) {
            tool->setProperty("twkActive", on);
            tool->setStyleSheet(kToolSheet);  // the sheet reads the property when it is set again
        }
    }
}

// The first selected character decides for the whole selection: if it is bold, Bold is removed
// throughout, otherwise it is added throughout. Flag 0 clears. Without a selection nothing in the
// draft changes, so changed_ is not called.
void MessageEditor::ApplyStyle(std::uint8_t flag) {
    const std::uint8_t a = Active();
    const bool all = (a & flag) == flag && flag != 0;
    const std::uint8_t d = flag == 0 ? 0 : all ? static_cast<std::uint8_t>(a & ~flag) : static_cast<std::uint8_t>(a | flag);
    const int start = Start(), end = End();
    if (start == end) {
        // Kept for the next typed text, where TextChanged hands it to the style list; moving the
        // caret first drops it.
        pending_ = d;
    } else {
        draft_->Styles.Apply(static_cast<std::size_t>(box_->Text().size()), static_cast<std::size_t>(start),
                             static_cast<std::size_t>(end), flag, !all);
        // Restyling leaves the text as it is, so TextChanged does not run: the layout and the
        // report have to be done here.
        presenter_->Relayout(start, end);
        if (changed_) changed_();
    }
    UpdateTools();
    box_->setFocus();
}

void MessageEditor::TextChanged(int position) {
    const QString text = box_->Text();
    // A notification that leaves the text equal to the stored body is not an edit and must not
    // mark the draft as changed.
    if (text == draft_->Body) return;
    // The change begins at `position`: the common prefix may not run past it, so a typed character
    // equal to the one after it still counts as inserted where it was typed.
    draft_->Styles.Replace(Units(draft_->Body), Units(text), pending_, position);
    // Stored only now, as Replace needs the old body beside the new text to move the styles.
    draft_->Body = text;
    presenter_->ReleaseUnusedImages(text);
    const QTextBlock changedBlock = box_->document()->findBlock(position);
    presenter_->Relayout(changedBlock.position(), changedBlock.position() + changedBlock.length());
    if (changed_) changed_();
}

// The stored caret is the moving end of the selection, not its start. The constructor puts it back
// when the draft is opened again.
void MessageEditor::CaretMoved() {
    draft_->Caret = box_->textCursor().position();
    pending_.reset();
    UpdateTools();
}

// Prefixes the lines the selection touches. With "one\ntwo\nthree" selected from 1 to 7, the
// starts are 0 and 4, the text becomes "1. one\n2. two\nthree" and the caret ends at 7 + 3 + 3 =
// 13, after "two".
void MessageEditor::ListLines(bool numbered) {
    const QString text = box_->Text();
    const int s = Start();
    int e = End();
    // Position 0 is handled apart, because lastIndexOf(-1) would search from the end of the text.
    const int first = s == 0 ? 0 : static_cast<int>(text.lastIndexOf(QChar('\n'), s - 1)) + 1;
    std::vector<int> starts{first};
    // Stopping before e - 1 leaves out a line feed that ends the selection, so the line after it
    // gets no prefix.
    for (int k = first; k < e - 1; ++k)
        if (text[k] == QChar('\n')) starts.push_back(k + 1);
    QTextCursor cursor = box_->textCursor();
    // One edit block makes the prefixes a single undo step.
    cursor.beginEditBlock();
    // Backwards, so that an insertion does not shift the starts still to be used; the number comes
    // from n, not from the order of insertion.
    for (int n = static_cast<int>(starts.size()) - 1; n >= 0; --n) {
        const QString prefix = numbered ? QString::number(n + 1) + QStringLiteral(". ") : QStringLiteral("• ");
        cursor.setPosition(starts[static_cast<std::size_t>(n)]);
        box_->setTextCursor(cursor);
        cursor.insertText(prefix);
        e += static_cast<int>(prefix.size());
    }
    cursor.endEditBlock();
    cursor.setPosition(std::min(e, static_cast<int>(box_->Text().size())));
    box_->setTextCursor(cursor);
    box_->setFocus();
}

// Replaces the selection, if there is one. textCursor() returns a copy, so it is set back to leave
// the caret after the new text.
void MessageEditor::Insert(const QString& text) {
    QTextCursor cursor = box_->textCursor();
    cursor.insertText(text);
    box_->setTextCursor(cursor);
    box_->setFocus();
}

// Closing only hides the frame; it is deleted at the next opening or with the editor, its parent.
QWidget* MessageEditor::EmojiFlyout() {
    if (flyout_) flyout_->deleteLater();
    auto* flyout = new QFrame(this, Qt::Popup);
    flyout->setObjectName("EmojiFlyout");
    flyout->setStyleSheet(QStringLiteral("QFrame#EmojiFlyout { background: #FFFFFF; border: 1px solid #DADFE7; "
                                         "border-radius: 8px; } QPushButton { border: none; padding: 0; "
                                         "background: transparent; } QPushButton:hover { background: #EEF1F6; }"));
    auto* grid = new QGridLayout(flyout);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const QStringList& emojis = Emojis();
    for (int i = 0; i < emojis.size(); ++i) {
        auto* button = new QPushButton(emojis[i]);
        button->setFixedSize(36, 36);
        button->setFocusPolicy(Qt::NoFocus);
        QFont f = button->font();
        f.setPixelSize(20);
        button->setFont(f);
        const QString emoji = emojis[i];
        connect(button, &QPushButton::clicked, flyout, [this, flyout, emoji] {
            // Closed first, so that Insert can then give the focus back to the body.
            flyout->close();
            Insert(emoji);
        });
        grid->addWidget(button, i / 8, i % 8);
    }
    // Eight columns of 36 pixels, without spacing or margins.
    flyout->setFixedWidth(288);
    if (QAbstractButton* anchor = findChild<QAbstractButton*>("EmojiPicker"))
        flyout->move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    flyout->show();
    flyout_ = flyout;
    return flyout;
}

}  // namespace tarnwick
