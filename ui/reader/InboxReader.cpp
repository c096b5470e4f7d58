#include "reader/InboxReader.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTimer>

#include "diagnostics/DiagnosticLog.h"
#include "diagnostics/ErrorTexts.h"
#include "layout/Skeleton.h"
#include "mail/MailTransport.h"
#include "shell/Background.h"
#include "shell/Inbox.h"
#include "store/AccountCache.h"

namespace tarnwick {

namespace {

// The key form of IMAP messages: the folder's UIDVALIDITY, a colon, the UID.
bool ImapKey(const std::string& key) {
    return key.find(':') != std::string::npos && !key.empty() && key.front() >= '0' && key.front() <= '9';
}

void Enable(Skeleton& ui, std::string_view name, bool on) {
    if (QWidget* part = ui.Part(name)) part->setEnabled(on);
}

}  // namespace

InboxReader::~InboxReader() {
    if (load_) load_->request_stop();
}

void InboxReader::StartReader() {
    Inbox& w = Window();
    w.listHooks.Show = [this](const std::optional<Header>& row) {
        Inbox& window = Window();
        window.Layout().SetReaderRow(row);
        ClearDocument();
        ShowText(QString());
        if (row && row->Real) LoadText(*row);
    };
    w.listHooks.ClearDocument = [this] { ClearDocument(); };
}

void InboxReader::ShowText(const QString& text) {
    Inbox& w = Window();
    if (auto* body = w.Layout().Part<QLabel>("Body")) {
        body->setTextFormat(Qt::PlainText);
        body->setText(text);
    }
    w.SetReaderText(text);
}

void InboxReader::ClearDocument() {
    if (load_) load_->request_stop();
    load_.reset();
    source_.reset();
}

void InboxReader::LoadText(const Header& header) {
    Inbox& w = Window();
    if (load_) load_->request_stop();
    const MessageInfo& info = *header.Real;
    const bool known = info.Body.has_value();
    ShowText(known ? QString::fromStdString(*info.Body) : w.T("Lecture en cours…"));
    Enable(w.Layout(), "Forward", known);

    auto load = std::make_shared<std::stop_source>();
    load_ = load;
    QTimer::singleShot(LoadLimitMs, &w, [this, load] {
        load->request_stop();
        if (load_ == load) load_.reset();
    });
    std::optional<AccountSecret> secret;
    if (auto found = w.Unlocked().find(header.Account); found != w.Unlocked().end()) secret = found->second;
    std::shared_ptr<AccountCache> store = w.Store();
    const std::stop_token token = load->get_token();

    auto current = [this, header, load] {
        const std::optional<Header>& open = Window().ReaderMessage();
        return open && *open == header && !load->stop_requested();
    };
    auto finish = [this, load] {
        if (load_ == load) load_.reset();
    };
    RunInBackground<std::optional<MailDocument>>(
        &w,
        [store, header, secret, token]() -> std::optional<MailDocument> {
            std::optional<MailDocument> doc = store ? store->GetDocument(header) : std::nullopt;
            const MessageInfo& real = *header.Real;
            if (!doc && header.Mailbox && !header.Mailbox->Pop && secret && ImapKey(real.Key)) {
                // A transport of its own: the read is no part of the window's mail work.
                doc = MailTransport(*header.Mailbox, *secret).ReadDocument(real.Key, token);
                if (token.stop_requested()) throw OperationCanceledException();
                if (!doc->PreviewNotice && store) store->StoreDocument(header, *doc);
            }
            return doc;
        },
        [this, current, finish, info](std::optional<MailDocument> doc) {
            if (current()) {
                Inbox& window = Window();
                Skeleton& ui = window.Layout();
                if (doc && doc->PreviewNotice) {
                    ShowText(window.T(*doc->PreviewNotice));
                    Enable(ui, "Forward", false);
                } else {
                    const std::optional<std::string> text = doc ? std::optional(doc->Text) : info.Body;
                    if (!text)
                        ShowText(window.T("Reconnectez ce compte dans Paramètres → État des comptes."));
                    else if (text->empty())
                        ShowText(window.T("Aucun contenu texte."));
                    else
                        ShowText(QString::fromStdString(*text));
                    Enable(ui, "Forward", doc || info.Body);
                    source_ = std::move(doc);
                }
            }
            finish();
        },
        [this, current, finish](std::exception_ptr failure) {
            Inbox& window = Window();
            const QWidget* forward = window.Layout().Part("Forward");
            // Only a pane that shows nothing at all hears of the failure.
            if (current() && forward && !forward->isEnabled()) {
                window.Log().Diagnostic("reader", failure);
                ShowText(QString());
                window.Notify(Explain(window.Language(), failure), true);
            }
            finish();
        },
        token);
}

}  // namespace tarnwick
