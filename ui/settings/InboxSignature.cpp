/*
 * Edits each account's signature as text or HTML, previews it and saves it in the background.
 * Signature builds the page and fixes which account is being edited; from then on every edit goes
 * into the in-memory settings first and is marked by MarkUnsaved. Typing restarts a pause timer
 * that saves and renders, while switches and mode changes save at once. SaveSignature works from
 * the account recorded in the mark, not from the page, so a change still reaches its own account
 * after another is chosen. A change counter tells a finished save whether newer edits have
 * arrived. This state belongs to the UI thread; background work gets copies.
 */
#include "settings/InboxSignature.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <tuple>

#include "shell/Background.h"
#include "settings/InboxAppearance.h"
#include "shell/PageNumbers.h"
#include "shell/PagesView.h"
#include "shell/WindowServices.h"
#include "settings/SignaturePreview.h"
#include "store/AccountCache.h"
#include "text/WhiteSpace.h"

namespace tarnwick {

using namespace pages;

namespace {

// Each keystroke restarts this wait, so edits at 0, 200 and 400 ms lead to one save at about 700
// ms.
constexpr int kPauseMs = 300;
// Counted in QString units (UTF-16), not in the bytes of the stored UTF-8 text.
constexpr int kMaxSignature = 100000;

}  // namespace

InboxSignature::InboxSignature(WindowServices& window, PagesView& pages, InboxAppearance& appearance)
    : window_(window), pages_(pages), appearance_(appearance) {
    pause_.setSingleShot(true);
    pause_.setInterval(kPauseMs);
    // The timer is the context of its own connection. Plain text has been previewed on each change
    // already; for HTML this is where the preview catches up.
    QObject::connect(&pause_, &QTimer::timeout, &pause_, [this] {
        SaveSignature();
        RenderSignature();
    });
}

// Fills the map for all accounts from the store. Without a store nothing is loaded and SignatureOf
// answers with defaults.
void InboxSignature::LoadSignatures() {
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.Store();
    if (!store) return;
    // The lambda holds its own shared pointer, so the cache outlives the read even if the window
    // lets go of it meanwhile.
    RunInBackground<std::map<int, SignatureSettings>>(
        &w.Surface(),
        [store] {
            std::map<int, SignatureSettings> all;
            for (std::size_t i = 0; i < store->Accounts().size(); ++i)
                all[static_cast<int>(i)] = store->GetSignature(static_cast<int>(i));
            return all;
        },
        [this](std::map<int, SignatureSettings> all) {
            // A change made meanwhile on the page wins over what was read.
            for (auto& [account, settings] : all) signatures_.try_emplace(account, std::move(settings));
        },
        [&w](std::exception_ptr) { w.Tell(w.T("Impossible de lire les signatures de ce PC.").toStdString()); });
}

// Gives a copy, and defaults for an unknown account without adding an entry, unlike Editing.
SignatureSettings InboxSignature::SignatureOf(int account) const {
    const auto it = signatures_.find(account);
    return it == signatures_.end() ? SignatureSettings{} : it->second;
}

// With no accounts the upper bound is still 0, so the page edits entry 0.
int InboxSignature::SignatureAccount() const {
    const WindowServices& w = window_;
    return std::clamp(pages_.settingsAccount, 0, std::max(0, static_cast<int>(w.Accounts().size()) - 1));
}

// Creates a default entry when the account has none. It follows pageAccount_, which Signature
// sets, so callbacks reach the account of the page drawn last.
SignatureSettings& InboxSignature::Editing() { return signatures_[pageAccount_]; }

QString InboxSignature::SignatureStatus() const { return status_ ? status_->text() : QString(); }

// Keeps the French source text, not the translation: a page drawn later, perhaps in another
// language, translates it again. An empty string clears the label without a lookup.
void InboxSignature::SetSignatureStatus(const QString& french) {
    statusFrench_ = french;
    if (status_) status_->setText(french.isEmpty() ? QString() : window_.T(french.toStdString()));
}

QWidget* InboxSignature::Signature() {
    WindowServices& w = window_;
    // A change of the page drawn before (another account was chosen) is saved for its own account.
    pause_.stop();
    // Must come before pageAccount_ and the editor are replaced.
    SaveSignature();
    pageAccount_ = SignatureAccount();
    const SignatureSettings& settings = Editing();
    htmlMode_ = settings.UseHtml;
    const QString text = QString::fromStdString(htmlMode_ ? settings.Html : settings.Text);
    // The baseline that SignatureTextChanged compares with, so only a real difference from the
    // loaded text counts as an edit.
    lastText_ = text;

    QWidget* heading = w.Heading(htmlMode_ ? w.T("Code HTML") : w.T("Ma signature"), 17);
    QWidget* mode = appearance_.Segment(w.T("Texte"), QStringLiteral("HTML"), htmlMode_ ? 1 : 0,
                              [this](int part) { SwitchSignatureMode(part); });
    mode->setObjectName("SignatureMode");
    QWidget* headingRow = w.Columns("*,Auto", {heading, mode}, 8);

    auto* editor = new QPlainTextEdit;
    editor->setObjectName("SignatureContent");
    // Filled before textChanged is connected below; loading the text therefore marks nothing as
    // unsaved.
    editor->setPlainText(text);
    editor->setPlaceholderText(htmlMode_ ? QStringLiteral("<strong>Votre nom</strong><br>Votre site, vos coordonnées…")
                                         : w.T("Écrivez ou collez votre signature ici…"));
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor->setMinimumHeight(126);
    editor->setMaximumHeight(260);
    editor->setTabChangesFocus(true);
    QFont font = editor->font();
    font.setPixelSize(14);
    if (htmlMode_) {
        font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        font.setStyleHint(QFont::Monospace);
    }
    editor->setFont(font);
    // Colours are read once, while drawing, so a new theme reaches the editor with the next draw
    // of the page.
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                         "border-radius: 9px; padding: 6px; }")
                              .arg(w.Paint("Paper").name(), w.Paint("Ink").name(), w.Paint("Line").name()));
    editor_ = editor;
    QObject::connect(editor, &QPlainTextEdit::textChanged, &pause_, [this] { SignatureTextChanged(); });
    // Leaving the page saves what waits; the window's own destruction has ended this connection first.
    QObject::connect(editor, &QObject::destroyed, &pause_, [this] {
        // Nothing is read from the dying editor: its text went into the settings at each change,
        // and SaveSignature returns at once if no mark is set.
        pause_.stop();
        SaveSignature();
    });

    std::vector<QWidget*> inner;
    if (htmlMode_) {
        struct Format {
            const char *label, *open, *close, *placeholder;
        };
        std::vector<QWidget*> buttons;
        // The line break has no closing part and no placeholder, hence the null that is tested
        // below.
        for (const Format& f : {Format{"Gras", "<strong>", "</strong>", "Texte"},
                                Format{"Italique", "<em>", "</em>", "Texte"}, Format{"Souligné", "<u>", "</u>", "Texte"},
                                Format{"Lien", "<a href=\"https://\">", "</a>", "Mon site"},
                                Format{"Saut de ligne", "<br>", "", nullptr}}) {
            const QString open = QString::fromUtf8(f.open), close = QString::fromUtf8(f.close);
            const QString placeholder = f.placeholder ? w.T(f.placeholder) : QString();
            QAbstractButton* button = w.Cmd(w.T(f.label), [this, open, close, placeholder] {
                FormatSelection(open, close, placeholder);
            }, "secondary");
            // Only the label's first word enters the name: "Saut de ligne" gives "FormatSaut". The
            // untranslated label is used, so names do not vary with the language.
            button->setObjectName(QStringLiteral("Format") + QString::fromUtf8(f.label).section(' ', 0, 0));
            buttons.push_back(button);
        }
        QWidget* row = w.Line(buttons, 10);
        row->setObjectName("SignatureFormats");
        inner.push_back(row);
    }
    inner.push_back(editor);
    auto* status = w.Txt(QString(), false, "Muted", 12);
    status->setObjectName("SignatureStatus");
    status->setWordWrap(false);
    status_ = status;
    // Needs status_ set just above. It brings the last status over to the new page, for instance
    // that of a save begun by the old one.
    SetSignatureStatus(statusFrench_);
    inner.push_back(w.Columns("*,Auto", {w.Txt(w.T("Aperçu"), true, "Muted", 13), status}, 6));
    auto* rule = new QFrame;
    rule->setFixedHeight(1);
    rule->setStyleSheet("background: " + w.Paint("Line").name() + ";");
    inner.push_back(rule);
    auto* area = new QWidget;
    area->setObjectName("SignaturePreviewArea");
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    previewArea_ = area;
    inner.push_back(area);

    std::vector<QWidget*> switches;
    // Each row carries a pointer to its flag, so both switches share one handler. The handler
    // saves at once, and since settings are stored whole, text still waiting for the pause goes
    // along.
    for (auto [title, detail, name, flag] :
         {std::tuple{"Nouveaux messages", "Ajouter la signature sous votre texte.", "SignatureNewMessages",
                     &SignatureSettings::NewMessages},
          std::tuple{"Réponses et transferts", "Placer la signature avant le message cité.", "SignatureReplies",
                     &SignatureSettings::Replies}}) {
        OptionSwitch* control = w.Switch(w.T(title), w.T(detail), settings.*flag, [this, flag](bool on) {
            Editing().*flag = on;
            MarkUnsaved();
            SaveSignature();
        });
        control->setObjectName(name);
        switches.push_back(control);
    }

    std::vector<QWidget*> parts = {
        pages_.Title(w.T("Signatures"), w.T("Écrivez librement votre signature. Seule la version sélectionnée sera utilisée."))};
    if (w.StoreBound() && !w.Accounts().empty()) parts.push_back(pages_.AccountChoice());
    parts.push_back(headingRow);
    parts.push_back(w.Box(w.Stack(inner, 10), "Paper", true, 16, 13));
    parts.push_back(w.Section(w.T("Insérer automatiquement"), w.Card(switches)));
    QWidget* page = w.Stack(parts, 16);
    page->setObjectName("SignaturePage");
    // Last, because it needs the preview area, the mode and the page account set above.
    RenderSignature();
    return page;
}

// Brings the editor's text into the settings. Plain text is previewed straight away; HTML waits
// for the pause, as each preview loads a page in the web view.
void InboxSignature::SignatureTextChanged() {
    if (!editor_) return;
    QString text = editor_->toPlainText();
    if (text.size() > kMaxSignature) {
        // The box holds at most this many characters; what is pasted beyond is cut.
        text.truncate(kMaxSignature);
        // Without the blocker, putting the shortened text back would emit textChanged and enter
        // this method again.
        const QSignalBlocker quiet(editor_.data());
        editor_->setPlainText(text);
        editor_->moveCursor(QTextCursor::End);
    }
    // The signal also comes for changes that leave the text the same. At the limit, a character
    // typed at the end is cut again and stops here, without a save.
    if (text == lastText_) return;
    lastText_ = text;
    SignatureSettings& settings = Editing();
    (htmlMode_ ? settings.Html : settings.Text) = text.toStdString();
    MarkUnsaved();
    SetSignatureStatus(QStringLiteral("Enregistrement…"));
    if (!htmlMode_) RenderSignature();
    pause_.start();
}

// Wraps the selection, or the placeholder if there is none, and selects the inner part again. With
// the first five characters selected and an opening tag of eight, the new selection runs from 8 to
// 13. A placeholder ends up selected, so typing replaces it.
void InboxSignature::FormatSelection(const QString& open, const QString& close, const QString& placeholder) {
    if (!editor_) return;
    QTextCursor cursor = editor_->textCursor();
    const int start = std::min(cursor.selectionStart(), cursor.selectionEnd());
    const int end = std::max(cursor.selectionStart(), cursor.selectionEnd());
    // Taken from lastText_, which has ordinary line feeds; Qt's selectedText would give paragraph
    // separators for a selection over several lines.
    const QString inner = start == end ? placeholder : lastText_.mid(start, end - start);
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    // Replaces the selection and emits textChanged, so the normal path stores, marks and later
    // saves the result.
    cursor.insertText(open + inner + close);
    editor_->setFocus();
    cursor.setPosition(start + static_cast<int>(open.size()));
    cursor.setPosition(start + static_cast<int>(open.size() + inner.size()), QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
}

void InboxSignature::SwitchSignatureMode(int part) {
    const bool html = part == 1;
    SignatureSettings& settings = Editing();
    // The version being entered is derived from the other only while it is empty; one the user has
    // written is kept.
    if (html && settings.Html.empty()) settings.Html = SignatureBlock::Escape(settings.Text);
    if (!html && settings.Text.empty()) {
        // A copy, so turning the flag on to obtain a block leaves the user's switch alone. It is
        // taken before UseHtml changes below and still has the mode being left.
        SignatureSettings forNew = settings;
        forNew.NewMessages = true;
        const auto block = SignatureSettings::ForMessage(forNew, false);
        // Drops the line feeds in front of the block: two of them before "Nom" leave "Nom". If no
        // block comes back, the text stays empty.
        settings.Text = block ? block->Plain.substr(block->Plain.find_first_not_of('\n')) : std::string();
    }
    settings.UseHtml = html;
    MarkUnsaved();
    SaveSignature();
    // The segmented control draws the page again in the new mode.
}

// The mark names the account edited, and the counter gives each edit its own number for
// SaveSignature to compare.
void InboxSignature::MarkUnsaved() {
    unsaved_ = pageAccount_;
    ++changes_;
}

// Does nothing without a mark. The mark is removed only when a save succeeds with no newer edit,
// so after a failure the next call tries again.
void InboxSignature::SaveSignature() {
    if (!unsaved_) return;
    const int account = *unsaved_;
    WindowServices& w = window_;
    const std::shared_ptr<AccountCache> store = w.StoreBound() && !w.Accounts().empty() ? w.Store() : nullptr;
    // With no bound store or no account the edit lives in memory only; the mark goes, as there is
    // nowhere to write it.
    if (!store) {
        unsaved_.reset();
        return SetSignatureStatus(QStringLiteral("Aperçu de démonstration"));
    }
    // Both are snapshots taken on the UI thread: the worker writes this copy while the user may go
    // on typing. If the counter was 4 here and is 5 at the end, the result says nothing about the
    // newest text.
    const int changes = changes_;
    const SignatureSettings settings = signatures_[account];
    RunInBackground<bool>(
        &w.Surface(),
        [store, account, settings] {
            store->SaveSignature(account, settings);
            return true;
        },
        [this, changes](bool) {
            // A change made while this save ran has its own save coming: the mark stays for it.
            if (changes != changes_) return;
            unsaved_.reset();
            SetSignatureStatus(QStringLiteral("Enregistrée sur ce PC"));
        },
        [this, changes](std::exception_ptr) {
            if (changes == changes_) SetSignatureStatus(QStringLiteral("Enregistrement impossible"));
        });
}

QString InboxSignature::PreviewPage(const std::string& html) { return SignaturePreviewPage(html); }

// Shows an HTML signature in the web view, and plain or blank content in a label. Returns early
// while no page has made a preview area.
void InboxSignature::RenderSignature() {
    if (!previewArea_) return;
    WindowServices& w = window_;
    const SignatureSettings& settings = Editing();
    QLayout* layout = previewArea_->layout();
    // Empties the layout but spares the web frame, which is reused. Old widgets are hidden first
    // because deleteLater leaves them in place until the event loop runs.
    const auto clear = [layout, this] {
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* old = item->widget(); old && old != webFrame_) {
                old->hide();
                old->deleteLater();
            }
            delete item;
        }
    };
    const std::string& shown = htmlMode_ ? settings.Html : settings.Text;
    if (htmlMode_ && !IsWhiteSpace(shown)) {
        try {
            // Built before anything is cleared; if it throws, the handler below replaces the old
            // content with a message.
            const QString page = PreviewPage(shown);
            if (!web_) web_ = MakeSignaturePreview();
            clear();
            // Mail is read on white, in either theme: the preview shows the signature as it will look.
            if (!webFrame_) {
                webFrame_ = w.Box(nullptr, "#FFFFFF", true, 6, 9);
                webFrame_->layout()->addWidget(web_);
            }
            layout->addWidget(webFrame_);
            webFrame_->show();
            web_->show();
            // With about:blank as base, relative addresses in the signature have no location to
            // resolve against.
            web_->setHtml(page, QUrl(QStringLiteral("about:blank")));
            return;
        } catch (const Exception&) {
            clear();
            if (webFrame_) webFrame_->hide();
            QLabel* failed = w.Txt(w.T("Aperçu HTML indisponible."), false, "Muted", 14);
            failed->setObjectName("SignaturePreview");
            layout->addWidget(failed);
            return;
        }
    }
    const bool blank = IsWhiteSpace(shown);
    // Typing in plain mode changes the text of the block that is there.
    if (auto* shownLabel = previewArea_->findChild<QLabel*>("SignaturePreview", Qt::FindDirectChildrenOnly);
        shownLabel && !shownLabel->isHidden() && !htmlMode_) {
        // The isHidden test above passes over a label that was cleared and still awaits deletion;
        // updating that one would show nothing.
        shownLabel->setText(blank ? w.T("Aucune signature") : QString::fromStdString(shown));
        shownLabel->setStyleSheet("color: " + w.Paint(blank ? "Muted" : "Ink").name() + "; background: transparent;");
        return;
    }
    clear();
    // clear() leaves the frame alone, so it has to be hidden here when the label takes its place.
    if (webFrame_) webFrame_->hide();
    QLabel* preview = w.Txt(blank ? w.T("Aucune signature") : QString::fromStdString(shown), false,
                            blank ? "Muted" : "Ink", 14);
    preview->setObjectName("SignaturePreview");
    // Otherwise the label could detect rich text, and tags typed in a plain signature would be
    // rendered instead of shown.
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(preview);
}

}  // namespace tarnwick
