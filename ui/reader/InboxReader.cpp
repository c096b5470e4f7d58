/*
 * Shows the chosen message in the reading pane, first as text and then, where it has HTML, as a
 * document. ShowMessage clears the previous message, LoadText gets the body from the cache or the
 * server, Prepare builds the document in the background, and DisplayDocument puts it into a native
 * view or, through WriteFrame and SendPieces, into the web frame. load_ identifies the running
 * load and generation_ the running frame write; results that come back after either has moved on
 * are dropped. Alongside, BeginReading and ReadStep watch how long the message is really being
 * read and then mark it as read.
 */
#include "reader/InboxReader.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QGridLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>

#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "reader/InvoiceSample.h"
#include "reader/MailHtml.h"
#include "reader/ReaderFrame.h"
#include "shell/Background.h"
#include "check/InboxCheck.h"
#include "list/InboxList.h"
#include "reader/InboxFind.h"
#include "setup/InboxChanges.h"
#include "shell/PageRouter.h"
#include "shell/PagesView.h"
#include "shell/WindowOptions.h"
#include "composer/InboxComposer.h"
#include "probe/InboxProbe.h"
#include "reader/InboxImages.h"
#include "shell/WindowServices.h"
#include "store/AccountCache.h"
#include "store/MailStore.h"

namespace tarnwick {

namespace {

// The key form of IMAP messages: the folder's UIDVALIDITY, a colon, the UID.
bool ImapKey(const std::string& key) {
    // A leading digit is required besides the colon: "12:345" passes, while "ab:12" and "12345" do
    // not and are never asked from the server by LoadText.
    return key.find(':') != std::string::npos && !key.empty() && key.front() >= '0' && key.front() <= '9';
}

void Enable(Skeleton& ui, std::string_view name, bool on) {
    if (QWidget* part = ui.Part(name)) part->setEnabled(on);
}

void Visible(Skeleton& ui, std::string_view name, bool on) {
    if (QWidget* part = ui.Part(name)) part->setVisible(on);
}

// The server no longer has the message where its key says (moved, deleted, its folder renumbered):
// nothing to tell the user, the next synchronisation takes the row away.
// A refusal, "TLS requis" or an answer that cannot be read is none of these: it is told.
bool Gone(std::exception_ptr failure) {
    // Rethrowing is the way to learn the type behind an exception_ptr; the two named types mean
    // the message is gone, everything else is a real failure.
    try {
        std::rethrow_exception(failure);
    } catch (const MessageGoneException&) {
        return true;
    } catch (const FolderRenumberedException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Row 0 holds the letter (head and text), row 2 the document; the one that shows the body fills.
void ShowRows(Skeleton& ui, bool document) {
    if (QWidget* reading = ui.Part("ReadingGrid"))
        if (auto* grid = qobject_cast<QGridLayout*>(reading->layout())) {
            grid->setRowStretch(0, document ? 0 : 1);
            grid->setRowStretch(2, document ? 1 : 0);
        }
    Visible(ui, "Body", !document);
    // The hidden state of this part is also the record of which view is chosen: DocumentView reads
    // it back.
    Visible(ui, "Web", document);
}

// True for an empty string as well. The range from tab to carriage return takes in line feed,
// vertical tab and form feed, and the unsigned type keeps UTF-8 bytes above 127 from turning
// negative.
bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

// Requests only; neither the load nor the read-mark wait is waited for.
InboxReader::~InboxReader() {
    if (load_) load_->request_stop();
    if (readTimer_) readTimer_->request_stop();
}

InboxReader::InboxReader(WindowServices& window, ReaderFeatures features)
    : window_(window), features_(std::move(features)) {
    // Uses features_, not the parameter, whose contents have already been moved away at this
    // point.
    images_ = std::make_unique<InboxImages>(window_, features_.list, *this);
    if (auto* mode = window_.Layout().Part<QAbstractButton>("TextMode"))
        QObject::connect(mode, &QAbstractButton::clicked, &window_.Surface(), [this] { ToggleFormat(); });
}

void InboxReader::ShowMessage(const std::optional<Header>& row) {
    // The letter goes back to its top once the message is in place, unless find in message places it
    // at an occurrence meanwhile: scrolled to the top and back, the whole letter is drawn again even
    // where it ends as it was.
    letterTop_ = LetterTop::Deferred;
    try {
        // Both ways out of this call pass through EndLetterScroll, so an exception cannot leave
        // letterTop_ deferred and later scrolls without effect.
        ShowMessageParts(row);
    } catch (...) {
        EndLetterScroll();
        throw;
    }
    EndLetterScroll();
}

void InboxReader::EndLetterScroll() {
    // The state goes back to Now before the scroll, since ScrollLetterTop would otherwise merely
    // note the request again.
    if (std::exchange(letterTop_, LetterTop::Now) == LetterTop::Pending) ScrollLetterTop();
}

void InboxReader::ScrollLetterTop() {
    if (letterTop_ != LetterTop::Now) {
        letterTop_ = LetterTop::Pending;
        return;
    }
    if (auto* plain = window_.Layout().Part<QScrollArea>("Plain"))
        if (QScrollBar* bar = plain->verticalScrollBar()) bar->setValue(0);
}

// Lets a caller that places the letter itself take over the postponed scroll: true when one was
// pending, which is then cancelled. Outside ShowMessage nothing is postponed and the answer is
// false.
bool InboxReader::TakeLetterScroll() {
    if (letterTop_ == LetterTop::Now) return false;
    const bool pending = letterTop_ == LetterTop::Pending;
    letterTop_ = LetterTop::Deferred;
    return pending;
}

void InboxReader::ShowMessageParts(const std::optional<Header>& row) {
    Skeleton& ui = window_.Layout();
    ui.SetReaderRow(row);
    ShowReaderButtons(row);
    UpdateReaderLabels(row);
    // The same message again while its body loads keeps its load.
    if (row && row->Real && shown_ && *shown_ == *row && load_) return;
    shown_ = row;
    // Has to come before LoadText, because it stops and clears whatever load_ holds.
    ClearDocument();
    // A stored message's text replaces the old one at once: blanking it first would have the body laid
    // out anew even when the same message is shown again.
    if (!row || !row->Real) ShowText(QString());
    if (auto* after = ui.Part<QLabel>("After")) after->clear();
    if (row && row->Real) {
        LoadText(*row);
        BeginReading(false);
    } else if (row) {
        ShowSample(*row);
    }
}

void InboxReader::CancelReadTimer() {
    if (readTimer_) readTimer_->request_stop();
    readTimer_.reset();
}

// Once the document is cleared, the button offers the HTML again, so its tooltip must say so.
void InboxReader::LeavePage() {
    ClearDocument();
    if (QWidget* html = window_.Layout().Part("Html")) html->setToolTip(window_.T("Voir le HTML"));
}

// Waits until the document is ready and reports what is on screen. A timer looks every 25 ms up to
// the probe's limit; without a bound store it first has the demonstration message rendered.
void InboxReader::MeasureHtml(bool findHits, std::function<void(InboxProbe::HtmlOutcome)> report) {
    WindowServices& window = window_;
    if (!window.StoreBound() && !DocumentView()) RenderHtml();
    auto* poll = new QTimer(&window.Surface());
    poll->setInterval(25);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(features_.probe.htmlLimitMs);
    // Shared between ticks: while the frame owes an answer, later ticks return without asking a
    // second time.
    auto asking = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, report, until, findHits, asking] {
        const bool ready = DocumentReady();
        if (!ready && std::chrono::steady_clock::now() < until) return;
        if (ready && findHits && Frame() && !NativeView()) {
            // The frame marks and counts the term itself: its answer ends the look (-2: not in yet).
            if (std::exchange(*asking, true)) return;
            const QString term = window_.Surface().window()->property("SearchHighlight").toString();
            // The frame numbers its occurrences after those of the head: with 3 in the head, its
            // first is number 4.
            Frame()->Run(InboxFind::MarkScript(term, features_.find.TextMatches()), [this, poll, report, asking](const QString& answer) {
                *asking = false;
                bool number = false;
                const int count = answer.toInt(&number);
                // The document is not in the frame yet, so the poll goes on and a later tick asks
                // again.
                if (number && count == -2) return;
                poll->stop();
                poll->deleteLater();
                InboxProbe::HtmlOutcome outcome;
                outcome.Ok = true;
                outcome.WebView = true;
                // An answer of 5 after 3 head occurrences reports 8; -1 or an unreadable answer
                // adds nothing and reports 3.
                outcome.Hits = features_.find.TextMatches() + std::max(0, number ? count : 0);
                report(outcome);
            });
            return;
        }
        poll->stop();
        poll->deleteLater();
        if (!ready) return;
        InboxProbe::HtmlOutcome outcome;
        outcome.Ok = true;
        outcome.Hits = features_.find.MatchTotal();
        outcome.WebView = document_ != nullptr && Frame() != nullptr;
        if (QWidget* native = NativeView()) {
            outcome.Native = true;
            // Counts just the visible widgets that are direct children of a visible table, so a
            // widget nested inside a cell does not count as another cell.
            for (const QWidget* table : native->findChildren<QWidget*>(QStringLiteral("mailTable")))
                if (table->isVisible())
                    for (const QObject* cell : table->children())
                        if (const auto* w = qobject_cast<const QWidget*>(cell); w && w->isVisible()) ++outcome.Cells;
            for (const QWidget* picture : native->findChildren<QWidget*>(QStringLiteral("mailPicture")))
                if (picture->isVisible()) ++outcome.Images;
        }
        report(outcome);
    });
    poll->start();
}

void InboxReader::ShowSample(const Header& row) {
    // The demonstration's message: its text up to the paragraph that the reader shows after the letter.
    QString text;
    try {
        text = QString::fromStdString(MailDocument::FromSource(MailStore::Sample(row)).Text);
    } catch (...) {
        window_.Log().Diagnostic("reader", std::current_exception());
    }
    // Pairs are replaced before lone carriage returns; the other way round, each line end of two
    // characters would become two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const qsizetype cut = text.indexOf(QStringLiteral("\n\nOn pourrait"));
    // The letter ends before the blank line, and skipping the two line breaks starts the rest at
    // its first word. Without the marker everything goes into the letter and the second label is
    // emptied.
    ShowText(cut >= 0 ? text.left(cut) : text);
    if (auto* after = window_.Layout().Part<QLabel>("After"))
        after->setText(cut >= 0 ? text.mid(cut + 2) : QString());
}

void InboxReader::ShowText(const QString& text) {
    WindowServices& w = window_;
    // A body that shows this text with its occurrences drawn keeps them: the collection below reads the
    // same text back from it and draws it again.
    if (auto* body = w.Layout().Part<QLabel>("Body"); body && !InboxFind::Draws(body, text)) {
        // Set with the text so that angle brackets in a message appear as written and are not
        // taken for markup.
        body->setTextFormat(Qt::PlainText);
        body->setText(text);
    }
    features_.composer.SetReaderText(text);
    // Must follow the change of the label, since the occurrences are collected from the text the
    // label shows.
    features_.find.ResetMatches(0);
}

ReaderFrame* InboxReader::Frame() const { return frame_.data(); }

bool InboxReader::DocumentView() const {
    const QWidget* web = window_.Layout().Part("Web");
    // isHidden tells whether the part itself was hidden, so the answer stays the same while the
    // window is minimised or covered by another page.
    return web && !web->isHidden();
}

// Ends everything that belongs to the current message: load, read wait, source, document, images
// and view. document_ is cleared before TextView, so a frame still being made finds nothing to
// present when its load ends.
void InboxReader::ClearDocument() {
    WindowServices& w = window_;
    if (load_) load_->request_stop();
    load_.reset();
    if (readTimer_) readTimer_->request_stop();
    readTimer_.reset();
    source_.reset();
    document_.reset();
    Images().ForgetImages();
    TextView();
    Skeleton& ui = w.Layout();
    Visible(ui, "ProtectionNotice", false);
    Visible(ui, "MailTools", false);
    if (auto* reason = ui.Part<QLabel>("ProtectionReason")) reason->clear();
}

// Stops the load and the read-mark wait but, unlike ClearDocument, leaves the document and its
// view in place.
void InboxReader::StopReading() {
    if (load_) load_->request_stop();
    load_.reset();
    if (readTimer_) readTimer_->request_stop();
    readTimer_.reset();
}

// Switches to the text without giving up document_ or the images, so ToggleFormat can return to
// the document without loading it again.
void InboxReader::TextView() {
    WindowServices& w = window_;
    Skeleton& ui = w.Layout();
    ++generation_;  // a frame write under way stops at its next step
    matches_.reset();
    documentReady_ = false;
    ShowRows(ui, false);
    DisposeNative();
    if (auto* mode = ui.Part<QAbstractButton>("TextMode")) mode->setText(w.T("Voir le HTML"));
    Visible(ui, "RemoteImages", false);
    Visible(ui, "ImageRule", false);
    features_.layoutLetter();
    features_.find.ResetMatches(0);
    if (ReaderFrame* frame = frame_.data()) {
        // The answer may come after the frame was deleted or replaced; the guarded copy lets the
        // handler recognise both cases.
        QPointer<ReaderFrame> kept(frame);
        frame->Blank([this, kept](bool ok) {
            // A frame that cannot be emptied is not shown again: the next document makes a new one.
            if (!ok && kept && kept == frame_ && !DocumentView()) DropFrame();
        });
    }
}

// deleteLater is needed because this can be reached from an answer of the frame itself. Clearing
// the pointer at once makes Frame() return null, so the next document gets a new frame.
void InboxReader::DropFrame() {
    if (ReaderFrame* frame = frame_.data()) frame->deleteLater();
    frame_.clear();
}

void InboxReader::ToggleFormat() {
    if (DocumentView())
        TextView();
    else if (document_)
        DisplayDocument();
}

// Toggles the demonstration message between text and HTML. With a bound store, a real message, no
// message or a document already shown, it only clears the document.
void InboxReader::RenderHtml() {
    WindowServices& w = window_;
    QWidget* button = w.Layout().Part("Html");
    const std::optional<Header> open = features_.list.ReaderMessage();
    if (w.StoreBound() || !open || open->Real || DocumentView()) {
        ClearDocument();
        if (button) button->setToolTip(w.T("Voir le HTML"));
        return;
    }
    MailDocument doc;
    try {
        doc.Html = MailDocument::FromSource(MailStore::Sample(*open)).Html;
    } catch (...) {
        ClearDocument();
        if (button) button->setToolTip(w.T("Voir le HTML"));
        return w.Error(std::current_exception());
    }
    // Returns before anything is cleared, so a sample without HTML keeps its text on screen.
    if (!doc.Html) return;
    if (w.Options().Has("--invoice-html")) doc = InvoiceSample();
    if (w.Options().Has("--rich-html"))
        if (const std::size_t end = doc.Html->find("</body>"); end != std::string::npos)
            doc.Html->insert(end, "<table><tr><td>Tarnwick</td></tr></table>");
    if (w.Options().Has("--probe") && w.Options().Has("--search-html")) w.Surface().window()->setProperty("SearchHighlight", "CHF");
    // Comes before the new load is stored, since clearing would stop that load as well.
    ClearDocument();
    if (button) button->setToolTip(w.T("Voir le texte"));
    auto load = std::make_shared<std::stop_source>();
    load_ = load;
    Prepare(*open, load, std::move(doc));
}

// Shows a body already known at once, or a waiting text, then looks for the full document in the
// background. That look goes to the cache first and to the server only for a mailbox that is not
// POP, with an unlocked credential and an IMAP key.
void InboxReader::LoadText(const Header& header) {
    WindowServices& w = window_;
    if (load_) load_->request_stop();
    const MessageInfo& info = *header.Real;
    const bool known = info.Body.has_value();
    ShowText(known ? QString::fromStdString(*info.Body) : w.T("Lecture en cours…"));
    // Forward also serves as the sign that a body is shown: the failure handler below and ReadStep
    // both read its state.
    Enable(w.Layout(), "Forward", known);

    auto load = std::make_shared<std::stop_source>();
    load_ = load;
    // Besides stopping the load, the time limit frees load_, so that choosing the same message
    // again starts a new load instead of being taken for one still running.
    QTimer::singleShot(LoadLimitMs, &w.Surface(), [this, load] {
        load->request_stop();
        if (load_ == load) load_.reset();
    });
    std::optional<AccountSecret> secret;
    if (auto found = w.Unlocked().find(header.Account); found != w.Unlocked().end()) secret = found->second;
    std::shared_ptr<AccountCache> store = w.Store();
    const std::stop_token token = load->get_token();

    // A result counts only if the very same header is still open and the load was not stopped, so
    // a changed selection and an expired limit both drop it.
    auto current = [this, header, load] {
        const std::optional<Header>& open = features_.list.ReaderMessage();
        return open && *open == header && !load->stop_requested();
    };
    auto finish = [this, load] {
        if (load_ == load) load_.reset();
    };
    RunInBackground<std::optional<MailDocument>>(
        &w.Surface(),
        [store, header, secret, token]() -> std::optional<MailDocument> {
            std::optional<MailDocument> doc = store ? store->GetDocument(header) : std::nullopt;
            const MessageInfo& real = *header.Real;
            if (!doc && header.Mailbox && !header.Mailbox->Pop && secret && ImapKey(real.Key)) {
                // A transport of its own: the read takes no part in the window's mail work and its lock.
                doc = MailTransport(*header.Mailbox, *secret).ReadDocument(real.Key, token);
                // Keeps a document read under a cancelled load from being stored or shown.
                if (token.stop_requested()) throw OperationCanceledException();
                // A document that carries a notice in place of its content is shown but not
                // stored, so the next opening asks the server again.
                if (!doc->PreviewNotice && store) store->StoreDocument(header, *doc);
            }
            return doc;
        },
        [this, current, finish, info, header, load](std::optional<MailDocument> doc) {
            if (!current()) return finish();
            WindowServices& window = window_;
            Skeleton& ui = window.Layout();
            if (doc && doc->PreviewNotice) {
                ShowText(window.T(*doc->PreviewNotice));
                Enable(ui, "Forward", false);
                return finish();
            }
            // When neither cache nor server gave a document, the body known from the header is
            // shown again. No text at all and an empty text get different messages.
            const std::optional<std::string> text = doc ? std::optional(doc->Text) : info.Body;
            if (!text)
                ShowText(window.T("Reconnectez ce compte dans Paramètres → État des comptes."));
            else if (text->empty())
                ShowText(window.T("Aucun contenu texte."));
            else
                ShowText(QString::fromStdString(*text));
            Enable(ui, "Forward", doc || info.Body);
            source_ = doc;
            // Plain text stays in the text view; HTML is prepared for the document view.
            if (!doc || !doc->Html || Blank(*doc->Html)) return finish();
            // finish is not called on this path: load_ stays set until Prepare ends, and ReadStep
            // does not count the time before that as reading.
            Prepare(header, load, std::move(*doc));
        },
        [this, current, finish](std::exception_ptr failure) {
            WindowServices& window = window_;
            const QWidget* forward = window.Layout().Part("Forward");
            // Only a pane that shows nothing at all hears of the failure, and not of a message that
            // simply left the server meanwhile.
            if (current() && forward && !forward->isEnabled()) {
                window.Log().Diagnostic("reader", failure);
                ShowText(QString());
                if (!Gone(failure)) window.Notify(Explain(window.Language(), failure), true);
            }
            finish();
        },
        token);
}

// Builds the MailHtml away from the UI thread. It is shared as const because later background
// steps, the page rendering and the image download, read it while the UI holds it too.
void InboxReader::Prepare(const Header& header, const std::shared_ptr<std::stop_source>& load, MailDocument doc) {
    WindowServices& w = window_;
    auto finish = [this, load] {
        if (load_ == load) load_.reset();
    };
    RunInBackground<std::shared_ptr<const MailHtml>>(
        &w.Surface(), [doc = std::move(doc)] { return std::make_shared<const MailHtml>(doc, true); },
        [this, load, header, finish](std::shared_ptr<const MailHtml> html) {
            WindowServices& window = window_;
            const std::optional<Header>& open = features_.list.ReaderMessage();
            // The page is tested too, because the user can leave the list while the document is
            // being built; the result is then discarded.
            const bool shown = open && *open == header && !load->stop_requested() && PageRouter::ListPage(window.Page());
            finish();
            if (!shown) return;
            document_ = std::move(html);
            DisplayDocument();
        },
        // A document too complex for the frame stays in its text, which is already shown.
        [finish](std::exception_ptr) { finish(); }, load->get_token());
}

// Presents document_ and is called again for each redraw, as after an image download or a switch
// back from the text. It tries a native view, then an existing frame, and makes a new frame only
// when there is none; an exception on the way falls back to the text.
void InboxReader::DisplayDocument() {
    WindowServices& w = window_;
    const std::shared_ptr<const MailHtml> html = document_;
    if (!html) return;
    Skeleton& ui = w.Layout();
    try {
        documentReady_ = false;
        Visible(ui, "MailTools", true);
        if (auto* mode = ui.Part<QAbstractButton>("TextMode")) mode->setText(w.T("Texte brut"));
        // The protection notice: the password sentence wins over the misleading link.
        const MailRisk risk = html->Risk();
        Visible(ui, "ProtectionNotice", risk != MailRisk::None);
        if (auto* reason = ui.Part<QLabel>("ProtectionReason")) {
            if (risk == MailRisk::None)
                reason->clear();
            else
                reason->setText(QStringLiteral("Tarnwick Protect · ") +
                                w.T(Has(risk, MailRisk::Password)
                                        ? "Ce message demande un mot de passe. Vérifiez l’expéditeur."
                                        : "La destination d’un lien diffère de l’adresse affichée. Vérifiez l’expéditeur."));
        }
        // The remote-image controls: the standing choice, and images this window kept of the message.
        if (!html->Remote().empty()) {
            Images().ConfigureImageChoice(*html);
            // Asked only when no images are there yet, so a redraw after a download keeps the new
            // ones. It follows ConfigureImageChoice and precedes the label, whose wording depends
            // on whether images are present.
            if (!Images().ReaderImages()) Images().ReuseImages(*html);
            Images().DescribeImageAction(w.T(Images().ImagesLoading() ? "Chargement…" : Images().ReaderImages() ? "Réessayer les images" : "Afficher les images"));
            ShowRows(ui, true);
            Images().UpdateImageButtons(*html);
        } else {
            Visible(ui, "RemoteImages", false);
            Visible(ui, "ImageRule", false);
            ShowRows(ui, true);
        }
        matches_.reset();
        features_.layoutLetter();

        // A document with a native form needs no web view at all; its occurrences follow the head's.
        const bool native = TryFlow(html);
        features_.find.ResetMatches(0);  // in the web view, the frame's own occurrences follow once it is written
        if (native) return Images().LoadImagesByChoice();
        DisposeNative();
        if (frame_.data() != nullptr) return WriteFrame(html);
        // One frame at a time is made. A document that arrives meanwhile needs no call of its own,
        // because the load handler reads document_ when it runs.
        if (pending_) return;  // its load handler presents the document
        QWidget* host = ui.Part("Web");
        if (!host) return TextView();
        auto* frame = new ReaderFrame(host, w.T("Contenu du message"), {});
        pending_ = frame;
        QPointer<ReaderFrame> made(frame);
        QObject::connect(frame->Page(), &QWebEnginePage::loadFinished, frame, [this, made](bool ok) {
            // Later pages loaded in the same frame raise this signal again; by then pending_ is
            // cleared and they are ignored.
            if (!made || made != pending_) return;
            pending_.clear();
            if (!ok) {
                made->deleteLater();
                if (document_) TextView();
                return;
            }
            frame_ = made;
            // Writes the document that is current now, which may not be the one the frame was made
            // for, and writes nothing if the user went back to the text.
            if (document_ && DocumentView()) WriteFrame(document_);
        });
    } catch (...) {
        TextView();
    }
}

// Renders the page with the images present and sends it to the frame in pieces. Raising
// generation_ makes an earlier write stop at its next check, so two writes cannot mix their
// pieces.
void InboxReader::WriteFrame(const std::shared_ptr<const MailHtml>& html) {
    WindowServices& w = window_;
    const std::uint64_t generation = ++generation_;
    documentReady_ = false;
    RunInBackground<std::shared_ptr<const QString>>(
        &w.Surface(),
        [html, images = Images().ReaderImages()] {
            // The images were copied into this task, so the UI may change its own map while the
            // page is rendered. The Base64 form holds neither quotes nor backslashes and can stand
            // in a script string as it is.
            const std::string page = html->Render(images ? &*images : nullptr);
            return std::make_shared<const QString>(
                QString::fromLatin1(QByteArray::fromRawData(page.data(), static_cast<qsizetype>(page.size())).toBase64()));
        },
        [this, html, generation](std::shared_ptr<const QString> page) {
            if (generation != generation_ || document_ != html || !frame_) return;
            frame_->Pieces().clear();
            SendPieces(html, generation, std::move(page), 0);
        },
        [this, html, generation](std::exception_ptr) {
            if (generation != generation_ || document_ != html) return;
            DropFrame();
            TextView();
        });
}

// Sends one piece, waits for the frame's answer and calls itself for the next, which keeps the
// pieces in order. A page of two and a half pieces goes out as one assignment and two appendings;
// the fourth call finds nothing left and runs the swap script.
void InboxReader::SendPieces(const std::shared_ptr<const MailHtml>& html, std::uint64_t generation,
                             std::shared_ptr<const QString> page, qsizetype at) {
    ReaderFrame* frame = frame_.data();
    if (generation != generation_ || document_ != html || !frame) return;
    // The first piece is sent even for an empty page, so that window.parts is always assigned anew
    // and nothing of an earlier write remains in it.
    if (at < page->size() || at == 0) {
        const QString op = at == 0 ? QStringLiteral("=") : QStringLiteral("+=");
        frame->Pieces() << op;
        const QString script =
            QStringLiteral("window.parts ") + op + QStringLiteral(" '") + page->mid(at, ReaderFrame::kPiece) + QStringLiteral("';void 0");
        // The closing void 0 gives the script an undefined result; otherwise the assignment would
        // send the whole text back as the answer.
        frame->Run(script, [this, html, generation, page, at](const QString&) {
            SendPieces(html, generation, page, at + ReaderFrame::kPiece);
        });
        return;
    }
    // Find in message reaches into the frame only while a term is searched; otherwise it stays fully
    // sandboxed.
    const QString term = QString::fromLatin1(
        window_.Surface().window()->property("SearchHighlight").toString().toUtf8().toBase64());
    frame->Run(ReaderFrame::SwapScript(term), [this, html, generation, term](const QString& result) {
        if (generation != generation_ || document_ != html || !frame_) return;
        if (result == QLatin1String("1")) {
            // From here ReadStep counts the time as reading and MeasureHtml may report; until the
            // swap has succeeded the frame does not count as showing the message.
            documentReady_ = true;
            ReleaseStaticPage(frame_.data(), generation);
            Images().LoadImagesByChoice();
            if (!term.isEmpty()) features_.find.CountFrameMatches(generation, term, 100);
        } else {
            // Any other answer means the page was not put in place. The frame is given up and the
            // text, still complete, takes over.
            DropFrame();
            TextView();
        }
    });
}

// The wait in seconds, 2 when nothing is stored. A negative value turns the marking off in
// BeginReading, and 0 marks at the first look that finds the message being read.
int InboxReader::ReadDelay() {
    const auto& preferences = window_.StoredPreferences();
    const auto found = preferences.find("read_delay");
    return found == preferences.end() ? 2 : found->second;
}

void InboxReader::KeepUnread(const Header& row) {
    // Remembers account and id together, so that showing the message again does not start the
    // wait; BeginReading lifts this when it is called with opened set.
    keptUnread_ = std::pair{row.Account, row.Id};
    if (readTimer_) readTimer_->request_stop();
    readTimer_.reset();
}

// Starts the wait anew for the open message. It applies only to a real, unread message of a bound
// store that is not a draft, on a list page, and not while the list reports marking under way.
void InboxReader::BeginReading(bool opened) {
    WindowServices& w = window_;
    if (readTimer_) readTimer_->request_stop();
    readTimer_.reset();
    const std::optional<Header>& open = features_.list.ReaderMessage();
    if (opened) keptUnread_.reset();
    else if (open && keptUnread_ && *keptUnread_ == std::pair{open->Account, open->Id})
        return;
    const bool marking = features_.list.listHooks.Marking && features_.list.listHooks.Marking();
    if (marking || !w.StoreBound() || ReadDelay() < 0 || !open || !open->Unread || !open->Real ||
        open->Folder == FolderSlot::Drafts || !PageRouter::ListPage(w.Page()))
        return;
    auto wait = std::make_shared<std::stop_source>();
    readTimer_ = wait;
    ReadStep(*open, wait, std::nullopt);
}

// One look of the read-mark wait: since is when the present stretch of reading began (none: the
// message is not being read).
void InboxReader::ReadStep(const Header& row, const std::shared_ptr<std::stop_source>& wait,
                           std::optional<std::chrono::steady_clock::time_point> since) {
    WindowServices& w = window_;
    auto end = [this, wait] {
        if (readTimer_ == wait) readTimer_.reset();
    };
    // A stopped wait ends at its next look, because the timer already set is not cancelled.
    if (wait->stop_requested()) return end();
    const std::optional<Header>& open = features_.list.ReaderMessage();
    const QWidget* reader = w.Layout().Part("Reader");
    if (!open || !(*open == row) || !PageRouter::ListPage(w.Page()) || !reader || !reader->isVisible()) return end();
    // While the body loads the button is disabled too, hence the test of load_ first.
    const QWidget* forward = w.Layout().Part("Forward");
    // The body could not be shown: the message is not marked.
    if (!load_ && forward && !forward->isEnabled()) return end();
    const bool reading =
        w.Surface().isActiveWindow() && !load_ && !features_.pages.Router().DrawerOpen() && (!DocumentView() || documentReady_);
    const auto now = std::chrono::steady_clock::now();
    // An interruption starts the count over. With a delay of 2 seconds, 1.5 seconds of reading, a
    // switch to another window and a return at second 4, the mark comes at second 6 at the
    // earliest.
    if (!reading)
        since.reset();
    else if (!since)
        since = now;
    // Mail being received or changed postpones the mark without resetting since, so it follows at
    // the first look after that work ends.
    if (since && now - *since >= std::chrono::seconds(ReadDelay()) && !features_.check.Receiving() && !features_.check.changing()) {
        // The wait is closed before the change is applied, so readTimer_ is free if applying it
        // leads to a new wait.
        end();
        const bool server = row.Mailbox && !row.Mailbox->Pop;
        // An IMAP message without the account's credential stays unread, without a word.
        if (server && !w.Unlocked().contains(row.Account)) return;
        Header read = row;
        read.Unread = false;
        features_.changes.ApplyMailChanges({{row, read}}, true);
        return;
    }
    // The header is copied into the timer, so the next look compares the open message with the one
    // the wait began for. Any difference between the two ends the wait.
    QTimer::singleShot(ReadStepMs, &w.Surface(), [this, row, wait, since] { ReadStep(row, wait, since); });
}

}  // namespace tarnwick
