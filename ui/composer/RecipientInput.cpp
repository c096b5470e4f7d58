/*
 * Edits a list of mail recipients as chips followed by one line of text, and reports the combined
 * text to a callback when the chips or the text change. Typed text becomes chips on a separator,
 * on Return or when the focus leaves, and text that doesn't parse stays in the input. Typing also
 * ranks the address book against the piece at the caret and shows the matches in a drop-down owned
 * by the window. SetRest is the one path by which the code rewrites the input once the field is
 * built, and lastText_ tells such changes from the user's. While the drop-down is open, the field
 * also filters the whole application's events.
 */
#include "composer/RecipientInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "layout/SenderBadge.h"
#include "layout/WrapPanel.h"
#include "shell/Builders.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

// RecipientPart works on UTF-16 units, so the offsets it returns can index a QString directly.
std::u16string Units(const QString& text) { return text.toStdU16String(); }

// The addresses a text names: the whole text as an address list, else each piece that is one mailbox.
void AddressesOf(const QString& text, std::vector<std::string>& out) {
    // Blank text names nobody and leaves out as it was.
    if (text.trimmed().isEmpty()) return;
    if (const auto all = ParseRecipients(text.toStdString())) {
        for (const Mailbox& m : *all) out.push_back(m.Address);
        return;
    }
    // The caret position passed is 0 because only the normalised text is used here, not the span.
    // Splitting it lets the valid pieces count even when another piece keeps the whole text from
    // parsing.
    const QString normalised = QString::fromStdU16String(RecipientPart(Units(text), 0).Normalised);
    for (const QString& piece : normalised.split(','))
        if (const auto one = ParseRecipients(piece.trimmed().toStdString()); one && one->size() == 1)
            out.push_back(one->front().Address);
}

// The contact's portrait in a suggestion row: its initials on one of five tints chosen by its name, as
// the contact list draws a contact without a picture.
QWidget* Portrait(const QString& name) {
    static const std::array<std::pair<const char*, const char*>, 5> tints = {
        {{"#FCE2D5", "#A34723"}, {"#DFE7FF", "#3556AE"}, {"#FCE1E9", "#AF315B"}, {"#E6E0F9", "#68509A"},
         {"#FAEACA", "#86510F"}}};
    // The initials come from the first two words: "Anna Maria Berg" gives "AM", and a single word
    // "Anna" gives "A". SkipEmptyParts keeps a double space from counting as a word.
    QString initials;
    for (const QString& word : name.split(' ', Qt::SkipEmptyParts)) {
        initials += word.left(1).toUpper();
        if (initials.size() == 2) break;
    }
    // The remainder is 0 to 4, a valid index into the five tints, and depends on the name alone,
    // so a contact keeps its tint when the rows are rebuilt.
    const auto& [background, ink] = tints[qHash(name) % tints.size()];
    auto* badge = new SenderBadge;
    badge->setObjectName("SuggestionPortrait");
    badge->setFixedSize(32, 32);
    badge->SetBackground(QColor(background));
    badge->SetInk(QColor(ink));
    QFont font = badge->font();
    font.setPixelSize(13);
    badge->setFont(font);
    badge->setText(initials);
    return badge;
}

}  // namespace

// The starting text is put in before textChanged is connected, so building the field doesn't call
// onChanged or open the drop-down.
RecipientInput::RecipientInput(const Builders& ui, std::function<QString(std::string_view)> t, const QString& fieldName, const QString& text,
                               std::function<void(const QString&)> onChanged, const QString& placeholder, Sources sources)
    : ui_(ui), t_(std::move(t)), onChanged_(std::move(onChanged)), sources_(std::move(sources)), placeholder_(placeholder) {
    setObjectName("RecipientField" + fieldName);
    // The chips wrap: the field never asks for the width of all of them.
    setMinimumSize(140, 40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 9px; }")
                      .arg(objectName(), ui.Paint("Paper").name(), ui.Paint("Line").name()));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    panel_ = new QWidget;
    panel_->setObjectName("RecipientChips");
    wrap_ = new WrapLayout(panel_);
    wrap_->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(panel_, 0, Qt::AlignVCenter);
    input_ = new QLineEdit;
    input_->setObjectName("Recipient" + fieldName);
    input_->setFrame(false);
    input_->setMinimumSize(124, 30);
    input_->setMaximumWidth(250);
    input_->setTextMargins(4, 3, 4, 3);
    input_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; color: %1; }")
                              .arg(ui.Paint("Ink").name()));
    input_->setAccessibleName(placeholder.isEmpty() ? fieldName : placeholder);
    input_->installEventFilter(this);
    wrap_->addWidget(input_);
    // Text that parses becomes chips and leaves the input empty; otherwise the whole text goes
    // into the input unchanged, so nothing is lost.
    if (const auto parsed = ParseRecipients(text.toStdString())) {
        for (const Mailbox& m : *parsed) AddChip(m);
    } else {
        input_->setText(text);
    }
    lastText_ = input_->text();
    if (chips_.empty()) input_->setPlaceholderText(placeholder_);
    // Any change of the text is reported, but only one that differs from lastText_ counts as
    // typing. SetRest sets lastText_ first, so its own setText neither commits nor opens
    // suggestions.
    connect(input_, &QLineEdit::textChanged, this, [this] {
        Report();
        if (input_->text() != lastText_) TextEdited();
    });
}

// The drop-down is a child of the window, not of this field, so it wouldn't be destroyed along
// with the field.
RecipientInput::~RecipientInput() {
    if (popup_) popup_->deleteLater();
}

// Unfinished text is part of the value: two chips and the typed "bo" give three parts. An empty
// input adds no part, so there is no trailing separator.
QString RecipientInput::Combined() const {
    QStringList parts;
    for (const Mailbox& m : chips_) parts << QString::fromStdString(m.Standard());
    if (!input_->text().isEmpty()) parts << input_->text();
    return parts.join(QStringLiteral(", "));
}

void RecipientInput::Report() {
    if (onChanged_) onChanged_(Combined());
}

// The book is read on first use and kept until the input loses the focus, so typing doesn't read
// it again for each key. The returned reference is valid only until that reset.
const std::vector<Recipient>& RecipientInput::Book() {
    if (!book_) book_ = sources_.book ? sources_.book() : std::vector<Recipient>{};
    return *book_;
}

// Adds a chip unless its address is already there, ignoring case. It doesn't report the change:
// Commit and Accept add their chips first and then report through SetRest.
void RecipientInput::AddChip(const Mailbox& mailbox, const QString& given) {
    const QString address = QString::fromStdString(mailbox.Address);
    for (const Mailbox& m : chips_)
        if (QString::fromStdString(m.Address).compare(address, Qt::CaseInsensitive) == 0) return;
    // The label is the given name, else the mailbox's own name, else the name the book has for the
    // address, else the address itself.
    QString label = given.isEmpty() ? QString::fromStdString(mailbox.Name) : given;
    if (label.trimmed().isEmpty()) {
        label = address;
        for (const Recipient& r : Book())
            if (QString::fromStdString(r.Address).compare(address, Qt::CaseInsensitive) == 0) {
                label = QString::fromStdString(r.Name);
                break;
            }
    }
    auto* chip = new QFrame;
    chip->setObjectName("RecipientChip");
    chip->setProperty("class", "recipientChip");
    chip->setToolTip(address);
    chip->setStyleSheet(QStringLiteral("QFrame#RecipientChip { background: %1; border: none; border-radius: 14px; }")
                            .arg(ui_.Paint("Active").name()));
    auto* line = new QHBoxLayout(chip);
    line->setContentsMargins(9, 2, 2, 2);
    line->setSpacing(3);
    QLabel* text = ui_.Txt(label, true, "Accent", 13);
    // Only the label is shortened, to 165 pixels; the tooltip keeps the full address.
    text->setText(text->fontMetrics().elidedText(label, Qt::ElideRight, 165));
    line->addWidget(text);
    QAbstractButton* remove = ui_.Tap(ui_.Txt(QStringLiteral("×"), true, "Accent", 17), {}, "removeRecipient");
    remove->setObjectName("RemoveRecipient");
    remove->setFixedSize(24, 24);
    // A button that took the focus would send FocusOut to the input, which commits the typed text
    // before the click is handled.
    remove->setFocusPolicy(Qt::NoFocus);
    remove->setAccessibleName(QStringLiteral("%1 %2").arg(t_("Retirer"), address));
    // The index is looked up at the time of the click because removing an earlier chip shifts the
    // later ones. A chip that is already gone isn't found, and the click does nothing.
    connect(remove, &QAbstractButton::clicked, this, [this, chip] {
        const auto at = std::find(chipWidgets_.begin(), chipWidgets_.end(), chip);
        if (at != chipWidgets_.end()) RemoveChip(static_cast<std::size_t>(at - chipWidgets_.begin()));
    });
    line->addWidget(remove);
    // The chip goes before the text input.
    wrap_->removeWidget(input_);
    wrap_->addWidget(chip);
    wrap_->addWidget(input_);
    // chips_ and chipWidgets_ run in parallel: the same index means the same recipient in both, so
    // they must grow and shrink together.
    chips_.push_back(mailbox);
    chipWidgets_.push_back(chip);
    input_->setPlaceholderText({});
}

void RecipientInput::RemoveChip(std::size_t index) {
    if (index >= chips_.size()) return;
    QWidget* chip = chipWidgets_[index];
    chips_.erase(chips_.begin() + static_cast<std::ptrdiff_t>(index));
    chipWidgets_.erase(chipWidgets_.begin() + static_cast<std::ptrdiff_t>(index));
    wrap_->removeWidget(chip);
    chip->hide();
    // The call can come from the clicked signal of a button inside this chip, so deletion waits
    // for the event loop. Hiding the chip makes it vanish at once.
    chip->deleteLater();
    if (chips_.empty()) input_->setPlaceholderText(placeholder_);
    Report();
    Close();
    input_->setFocus();
}

bool RecipientInput::Commit() {
    QString text = input_->text().trimmed();
    while (text.endsWith(',') || text.endsWith(';')) text.chop(1);
    const auto parsed = ParseRecipients(text.toStdString());
    if (!parsed) return false;
    for (const Mailbox& m : *parsed) AddChip(m);
    SetRest({});
    return true;
}

// Replaces the input's text from code. rest_ and lastText_ must be set before setText, which emits
// textChanged during the call. The last Report is needed because setText emits nothing when the
// text stays the same, though the chips may have changed.
void RecipientInput::SetRest(const QString& text) {
    Close();
    rest_ = text;
    lastText_ = text;
    input_->setText(text);
    input_->setCursorPosition(static_cast<int>(text.size()));
    Report();
}

void RecipientInput::TextEdited() {
    lastText_ = input_->text();
    const bool separator = lastText_.endsWith(',') || lastText_.endsWith(';');
    // A separator that doesn't complete a parsable list stays in the text, and the suggestions are
    // looked up as for any other key.
    if (separator && Commit()) return;
    ShowSuggestions();
}

void RecipientInput::ShowSuggestions() {
    const QString text = input_->text();
    // Nothing opens for an input without the focus, nor for the text that SetRest has just put in.
    if (!input_->hasFocus() || (rest_ && *rest_ == text)) {
        rest_.reset();
        return Close();
    }
    rest_.reset();
    // The span's offsets refer to the normalised text, so the slices below are cut from that and
    // not from the input's text.
    const RecipientSpan span = RecipientPart(Units(text), static_cast<std::size_t>(input_->cursorPosition()));
    const QString normalised = QString::fromStdU16String(span.Normalised);
    const QString query = normalised.mid(static_cast<qsizetype>(span.Start), static_cast<qsizetype>(span.End - span.Start)).trimmed();
    if (query.isEmpty()) return Close();
    // People already named are not suggested again: the chips, the rest of this input and whatever
    // sources_.others returns. The piece being typed is cut out so that it can't exclude its own
    // match.
    std::vector<std::string> excluded;
    for (const Mailbox& m : chips_) excluded.push_back(m.Address);
    AddressesOf(normalised.left(static_cast<qsizetype>(span.Start)) + normalised.mid(static_cast<qsizetype>(span.End)), excluded);
    if (sources_.others)
        for (const QString& other : sources_.others()) AddressesOf(other, excluded);
    suggestions_ = RankSuggestions(Book(), query.toStdString(), excluded, sources_.culture);
    if (suggestions_.empty()) return Close();
    QWidget* top = window();
    if (!popup_) {
        popup_ = new QFrame(top);
        popup_->setObjectName(input_->objectName() + "Suggestions");
        popup_->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                                  .arg(popup_->objectName(), ui_.Paint("Paper").name(), ui_.Paint("Line").name()));
        auto* stack = new QVBoxLayout(popup_);
        stack->setContentsMargins(4, 4, 4, 4);
        stack->setSpacing(2);
    }
    // Old rows leave the layout at once, since deleteLater alone would leave them counted in the
    // height that Place works out.
    for (QWidget* row : rows_) {
        popup_->layout()->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    for (std::size_t i = 0; i < suggestions_.size(); ++i) {
        const Recipient& r = suggestions_[i];
        const QString nameText = QString::fromStdString(r.Name), addressText = QString::fromStdString(r.Address);
        QLabel* name = ui_.Txt(nameText, true, "Ink", 14);
        QLabel* address = ui_.Txt(addressText, false, "Muted", 13);
        QLabel* star = ui_.Txt(r.Star ? QStringLiteral("★") : QString(), false, "#DB941C", 14);
        auto* row = new QFrame;
        row->setObjectName("Suggestion");
        row->setAccessibleName(nameText + QStringLiteral(" · ") + addressText);
        row->setFocusPolicy(Qt::NoFocus);
        row->setCursor(Qt::PointingHandCursor);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(8, 8, 8, 8);
        l->setSpacing(10);
        l->addWidget(Portrait(nameText), 0, Qt::AlignVCenter);
        l->addWidget(ui_.Stack({name, address}, 1), 1);
        l->addWidget(star);
        row->installEventFilter(this);
        // Makes Qt send the hover events by which eventFilter moves the highlight.
        row->setAttribute(Qt::WA_Hover);
        popup_->layout()->addWidget(row);
        row->show();
        // rows_[i] shows suggestions_[i]; eventFilter relies on this to turn a row into the index
        // for Accept.
        rows_.push_back(row);
    }
    // The first suggestion starts highlighted, so Return or Tab takes it without an arrow key.
    Highlight(0);
    Place();
    popup_->show();
    popup_->raise();
    // The window's own key handler watches the application: the drop-down's keys are seen ahead of it
    // (the filter installed last runs first).
    qApp->installEventFilter(this);
}

// Sizes the drop-down to its rows and puts it 3 pixels below the field, in the window's
// coordinates. Activating the layout first makes the size hint include the rows just added.
void RecipientInput::Place() {
    if (!popup_) return;
    popup_->setFixedWidth(width());
    popup_->layout()->activate();
    popup_->setFixedHeight(popup_->layout()->sizeHint().height());
    popup_->move(mapTo(window(), QPoint(0, height() + 3)));
}

void RecipientInput::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // The chips wrap as the field grows: the drop-down stays below its frame.
    if (popup_ && popup_->isVisible()) Place();
}

void RecipientInput::moveEvent(QMoveEvent* event) {
    QFrame::moveEvent(event);
    if (popup_ && popup_->isVisible()) Place();
}

void RecipientInput::Highlight(int index) {
    highlighted_ = index;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i]->setStyleSheet(QStringLiteral("QFrame#Suggestion { background: %1; border: none; border-radius: 7px; }")
                                    .arg(ui_.Paint(static_cast<int>(i) == index ? "Active" : "Paper").name()));
}

// Also called when nothing is open, where it has no effect. The drop-down and its rows are kept
// for reuse, but with suggestions_ empty Accept ignores any index. The filter on the input itself
// stays installed.
void RecipientInput::Close() {
    suggestions_.clear();
    if (popup_) popup_->hide();
    qApp->removeEventFilter(this);
}

void RecipientInput::Accept(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= suggestions_.size()) return;
    const Recipient chosen = suggestions_[static_cast<std::size_t>(index)];
    const RecipientSpan span = RecipientPart(Units(input_->text()), static_cast<std::size_t>(input_->cursorPosition()));
    const QString normalised = QString::fromStdU16String(span.Normalised);
    QString before = normalised.left(static_cast<qsizetype>(span.Start)).trimmed();
    while (before.endsWith(',')) before.chop(1);
    QString after = normalised.mid(static_cast<qsizetype>(span.End));
    while (after.startsWith(',')) after.remove(0, 1);
    after = after.trimmed();
    // The part before, the chosen contact and the part after are added in that order, so the chips
    // follow the order of the text. A part that doesn't parse is kept for the input.
    if (const auto parsed = ParseRecipients(before.toStdString())) {
        for (const Mailbox& m : *parsed) AddChip(m);
        before.clear();
    }
    // The mailbox itself gets no name; the contact's name is passed only as the chip's label, so
    // Combined writes this recipient from the address alone.
    AddChip(Mailbox{"", chosen.Address}, QString::fromStdString(chosen.Name));
    if (const auto parsed = ParseRecipients(after.toStdString())) {
        for (const Mailbox& m : *parsed) AddChip(m);
        after.clear();
    }
    QStringList rest;
    if (!before.isEmpty()) rest << before;
    if (!after.isEmpty()) rest << after;
    // Two leftovers "foo" and "bar" go back as "foo, bar". This call also closes the drop-down and
    // reports the new chips.
    SetRest(rest.join(QStringLiteral(", ")));
    input_->setFocus();
}

void RecipientInput::mousePressEvent(QMouseEvent* event) {
    input_->setFocus();
    QFrame::mousePressEvent(event);
}

// Serves the input, the suggestion rows and, while the drop-down is open, the application. An
// event of the input can then arrive twice, first through the application's filter and then
// through the input's own; returning true the first time ends it. Events of other objects pass
// untouched.
bool RecipientInput::eventFilter(QObject* watched, QEvent* event) {
    if (watched != input_) {
        const auto row = std::find(rows_.begin(), rows_.end(), watched);
        if (row == rows_.end()) return false;
        const int index = static_cast<int>(row - rows_.begin());
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) Highlight(index);
        if (event->type() == QEvent::MouseButtonPress) {
            Accept(index);
            return true;
        }
        return false;
    }
    switch (event->type()) {
    // A click can move the caret to another piece, for which the shown suggestions would no longer
    // fit.
    case QEvent::MouseButtonPress: Close(); return false;
    case QEvent::FocusOut:
        // A click on a suggestion takes the focus first: the popup decides.
        if (popup_ && popup_->isVisible() && popup_->underMouse()) return false;
        // The book is dropped last because Commit may read it again to label new chips; the next
        // use then loads it afresh.
        Close();
        Commit();
        book_.reset();
        return false;
    // As a child of the window, the drop-down wouldn't disappear along with the field.
    case QEvent::Hide: Close(); return false;
    case QEvent::ShortcutOverride: {
        // While the drop-down is open its keys are the field's, not the window's shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool open = popup_ && popup_->isVisible() && !suggestions_.empty();
        if (open && key->modifiers() == Qt::NoModifier &&
            (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
             key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Tab))
            event->accept();
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary KeyPress, which the
        // case below handles.
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier and must still work; other combinations
        // are left to the line edit.
        if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier) return false;
        const bool open = popup_ && popup_->isVisible() && !suggestions_.empty();
        const int count = static_cast<int>(suggestions_.size());
        switch (key->key()) {
        case Qt::Key_Backspace:
            // Only an empty input gives up its last chip; otherwise Backspace edits the text as
            // usual.
            if (input_->text().isEmpty() && !chips_.empty()) {
                RemoveChip(chips_.size() - 1);
                return true;
            }
            return false;
        case Qt::Key_Tab:
            // open was read before Accept closes the drop-down, so the key counts as used. With
            // nothing open, Tab moves the focus on, and FocusOut commits the text.
            if (open) Accept(highlighted_);
            return open;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (open) {
                Accept(highlighted_);
                return true;
            }
            // When the text doesn't parse, false passes the key on to the line edit.
            return Commit();
        case Qt::Key_Escape:
            if (!open) return false;
            Close();
            return true;
        case Qt::Key_Up:
            if (!open) return false;
            // Adding count keeps the remainder from going negative: with 4 rows, Up from 0 gives
            // (0 + 3) % 4 = 3, and Down from 3 gives 0. count can't be 0 here, because open
            // requires a suggestion.
            Highlight((highlighted_ + count - 1) % count);
            return true;
        case Qt::Key_Down:
            if (!open) return false;
            Highlight((highlighted_ + 1) % count);
            return true;
        case Qt::Key_Home:
        case Qt::Key_End:
        case Qt::Key_Left:
        case Qt::Key_Right:
            // These keys move the caret, perhaps to another piece, so the suggestions close while
            // the line edit still gets the key.
            if (open) Close();
            return false;
        default: return false;
        }
    }
    default: return false;
    }
}

}  // namespace tarnwick
