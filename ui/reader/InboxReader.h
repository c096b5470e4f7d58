#pragma once
// The reading pane's body: when a row becomes the open message its text known from the list shows at
// once, then its document from the store or, for an IMAP account, from the server (stored once), on
// the thread pool. Every step after a wait checks that the row is still the open message and its load
// not cancelled, so a late answer for a message left behind never reaches the pane. UI thread only.
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

#include "reader/MailDocument.h"
#include "store/Header.h"

namespace tarnwick {

class Inbox;

class InboxReader {
public:
    static constexpr int LoadLimitMs = 45'000;

    virtual ~InboxReader();

    // Shows the body of header, which is the open message.
    void LoadText(const Header& header);
    // Forgets the open document and cancels its load.
    void ClearDocument();
    // A body load runs.
    bool ReaderLoading() const { return load_ != nullptr; }
    // The document of the open message once it is in, none before.
    const std::optional<MailDocument>& ReaderSource() const { return source_; }

protected:
    InboxReader() = default;
    // Opens every row the list shows in the reader; called once by the window's constructor.
    void StartReader();

private:
    virtual Inbox& Window() = 0;
    void ShowText(const QString& text);

    std::shared_ptr<std::stop_source> load_;
    std::optional<MailDocument> source_;
};

}  // namespace tarnwick
