#pragma once
// The reading pane's body: when a row becomes the open message its text known from the list shows at
// once, then its document from the store or, for an IMAP account, from the server (stored once), on
// the thread pool. Plain text stays in the text view; HTML is prepared off the UI thread and written
// into the locked-down web frame (ReaderFrame), made once and blanked between messages. Every step
// after a wait checks that the row is still the open message, its load not cancelled and the document
// area not rebuilt meanwhile, so a late answer for a message left behind never reaches the pane. Once
// the message has really been on screen for the read delay it is marked read through the change
// pipeline. UI thread only.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "probe/InboxProbe.h"
#include "reader/MailDocument.h"
#include "store/Header.h"

namespace tarnwick {

class InboxChanges;
class InboxCheck;
class InboxComposer;
class InboxFind;
class InboxImages;
class InboxList;
class MailHtml;
class NativeMatches;
class PagesView;
class ReaderFrame;
class WindowServices;

// The features the reader works with: the list (the open message, the marking), find in message, the
// mail check and the change queue (the read mark waits for them), the composer (the text a reply
// quotes), the router (its drawer) and the probe (its time limit for a drawn page).
struct ReaderFeatures {
    PagesView& pages;
    InboxList& list;
    InboxFind& find;
    InboxCheck& check;
    InboxChanges& changes;
    InboxComposer& composer;
    InboxProbe& probe;
    // The window sets the letter's margins and subject size for the reader's width.
    std::function<void()> layoutLetter;
};

class InboxReader {
public:
    static constexpr int LoadLimitMs = 45'000;
    // The wait of the read mark looks again this often.
    static constexpr int ReadStepMs = 100;

    // Made once by the window, after the features it works with; it makes its remote images.
    InboxReader(WindowServices& window, ReaderFeatures features);
    InboxReader(const InboxReader&) = delete;
    InboxReader& operator=(const InboxReader&) = delete;
    ~InboxReader();

    // The remote images of the open message.
    InboxImages& Images() const { return *images_; }

    // The list's row became the open message (none: no message): the head, the buttons and the body.
    void ShowMessage(const std::optional<Header>& row);
    // Stops the read-mark wait (the list's marking began).
    void CancelReadTimer();
    // A page change ends the reading of the open message; coming back to the mail shows it again.
    void LeavePage();
    // The probe's HTML measure: answers once the open message's document is drawn (and, for the hits,
    // once a web frame has marked its own). The probe keeps its own time limit; the look stops with it.
    void MeasureHtml(bool findHits, std::function<void(InboxProbe::HtmlOutcome)> report);

    // Shows the body of header, which is the open message.
    void LoadText(const Header& header);
    // Forgets the open document and cancels its load and its read mark.
    void ClearDocument();
    // The window leaves the screen: the body load and the read-mark wait stop, the pane stays as it is.
    void StopReading();
    // Draws the prepared document in the document view; nothing without one.
    void DisplayDocument();
    // Back to the message's text; the web frame is blanked for the next message.
    void TextView();
    // The caption button: from the document to the text, or back to the document when there is one.
    void ToggleFormat();
    // The demonstration's "Html" button: the open sample message drawn from its HTML body; back to its
    // text when the document shows, and always with a profile store.
    void RenderHtml();
    // Starts the wait after which the open message is marked read (the "read_delay" preference, in
    // seconds; negative: never). The delay must pass in one stretch of the message really being read.
    // opened: the user opened the message (a tap, a key); otherwise the reader shows it again after a
    // reload, and a message the user marked unread stays so.
    void BeginReading(bool opened = true);
    // The user marked the open message unread: its read-mark wait stops, and the reader's own reloads
    // do not start it again until the user opens the message.
    void KeepUnread(const Header& row);
    // Seconds before an opened message is marked read, from the "read_delay" preference (2 without
    // one); negative: never.
    int ReadDelay();

    // A body load runs.
    bool ReaderLoading() const { return load_ != nullptr; }
    // A read-mark wait runs.
    bool ReadWaiting() const { return readTimer_ != nullptr; }
    // The document of the open message once it is in, none before.
    const std::optional<MailDocument>& ReaderSource() const { return source_; }
    // The prepared HTML of the open message, none before (or for plain text).
    const std::shared_ptr<const MailHtml>& ReaderDocument() const { return document_; }
    // The document area shows a finished document.
    bool DocumentReady() const { return documentReady_; }
    // The web frame once its shell page is in; none before a document needed it or after it failed.
    ReaderFrame* Frame() const;
    // The reader's head for the row (none: no message).
    void UpdateReaderLabels(const std::optional<Header>& row);
    // The reader bar's buttons for the row: which apply to it, and the letter scrolled to its top.
    void ShowReaderButtons(const std::optional<Header>& row);
    // Find in message places the letter at an occurrence itself: a scroll to the top still waiting
    // while a message is shown is dropped. True when one was waiting: the caller scrolls to the top
    // where it cannot place the letter after all.
    bool TakeLetterScroll();
    // Whether the archive action applies to the row (a Gmail account archives from the inbox only).
    static bool CanArchive(const Header& row);
    // The archive action's label for count messages.
    QString ArchiveLabel(int count);
    // The document area (not the text) is on screen.
    bool DocumentShown() const { return DocumentView(); }
    // Writes html into the frame again (with the images downloaded so far): the page rendered and
    // encoded on the pool, then in pieces.
    void WriteFrame(const std::shared_ptr<const MailHtml>& html);
    // Rebuilds of the document area so far.
    std::uint64_t FrameGeneration() const { return generation_; }
    // Builds the native view of html (its flow or table form) and puts it into the document area;
    // false when it has none.
    bool TryFlow(const std::shared_ptr<const MailHtml>& html);
    // The native view the document area shows, none while it shows the web frame or the text.
    QWidget* NativeView() const { return native_.data(); }
    // The find-in-message state of the native view shown, or none.
    NativeMatches* ReaderMatches() const { return matches_.get(); }
    // Once the page written into frame has been still for two seconds, replaces the web view by the
    // native reader of its measured layout when the page allows it (see StaticCapture).
    void ReleaseStaticPage(ReaderFrame* frame, std::uint64_t generation);
    static constexpr int StaticPageDelayMs = 2'000;
    // A native copy of a page is drawn again from the message once its size changed this much.
    static constexpr int RedrawStep = 2;

private:
    void ShowMessageParts(const std::optional<Header>& row);
    // Scrolls the letter to its top, or, while a message is shown, once it is in place.
    void ScrollLetterTop();
    void EndLetterScroll();
    void ShowText(const QString& text);
    // A sample row of the demonstration: its generated message's text.
    void ShowSample(const Header& row);
    // Prepares the HTML of the loaded document off the UI thread, then displays it.
    void Prepare(const Header& header, const std::shared_ptr<std::stop_source>& load, MailDocument doc);
    void SendPieces(const std::shared_ptr<const MailHtml>& html, std::uint64_t generation,
                    std::shared_ptr<const QString> page, qsizetype at);
    // Drops the web frame after a failure: the next document makes a new one.
    void DropFrame();
    // Takes the native view out of the document area and frees it.
    void DisposeNative();
    void ShowNative(QWidget* control);
    // The page of frame at generation is still the one shown, untouched.
    bool StaticPageCurrent(ReaderFrame* frame, std::uint64_t generation);
    bool DocumentView() const;
    // The recipient line: up to three "À" and two "Cc" names.
    void ShowAudience(const Header& row, const std::string& recipients);
    void ReadStep(const Header& row, const std::shared_ptr<std::stop_source>& wait,
                  std::optional<std::chrono::steady_clock::time_point> since);

    WindowServices& window_;
    ReaderFeatures features_;
    std::unique_ptr<InboxImages> images_;
    std::shared_ptr<std::stop_source> load_, readTimer_;
    std::optional<Header> shown_;
    // The message the user marked unread while it was open (account, id).
    std::optional<std::pair<int, std::int32_t>> keptUnread_;
    std::optional<MailDocument> source_;
    std::shared_ptr<const MailHtml> document_;
    QPointer<ReaderFrame> frame_, pending_;
    QPointer<QWidget> native_;
    std::shared_ptr<NativeMatches> matches_;
    std::uint64_t generation_ = 0;
    bool documentReady_ = false;
    // Now: scrolls go at once; Deferred: a message is being shown; Pending: and its scroll to the top waits.
    enum class LetterTop { Now, Deferred, Pending } letterTop_ = LetterTop::Now;
};

}  // namespace tarnwick
