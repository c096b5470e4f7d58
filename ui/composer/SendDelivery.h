#pragma once
// Sending the composer's draft: the SMTP login made ahead while the user writes, the checks before the
// send (the review panel over the composer), the send delay with its undo card, and the delivery
// itself. Before anything reaches the SMTP server the draft's local copy is written and marked as a send
// in flight, so a crash during the send never loses the message and the draft is never sent again
// without the user checking the sent mail first; once the server has taken the message (its final
// reply) the local copy of the sent message is written at once. An outcome that cannot be known is
// reported as such, never as sent or as failed. UI thread only; SMTP, IMAP and store work runs on the
// thread pool.
#include <QPointer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "composer/LetterDraft.h"
#include "mail/SendReview.h"

class QAbstractButton;
class QWidget;

namespace tarnwick {

class InboxComposer;
class WindowServices;
struct ComposerFeatures;
class MailTransport;
struct Profile;

class SendDelivery {
public:
    SendDelivery(WindowServices& window, InboxComposer& composer, const ComposerFeatures& features);
    ~SendDelivery();

    // At start: the local sent copies of IMAP accounts with a Sent folder (a process that died after the
    // server took a message and before its copy was filed) are filed there, each once (SaveSent looks
    // for the copy by Message-ID first), and the Sent folder read again, whose copies replace them.
    void FileSentCopies();

    // Sends the current draft; skip: the review findings the user has confirmed.
    void Deliver(std::uint32_t skip);
    // Logs the current draft's account into SMTP ahead of the send (kept 90 s).
    void PrepareSender();
    void StopPreparation();
    // The send delay: done(true) when the user undid the send, done(false) to send.
    void OfferSendUndo(std::function<void(bool undo)> done);
    void FinishSendDelay(bool undo);
    // The panel over the composer: the send review or the question before only the local copy goes.
    void OpenReview(std::uint32_t findings);
    void AskLocalDiscard();
    bool PanelShown() const { return panel_ != nullptr; }
    void ClosePanel();
    // The composer page was drawn: the panel, if any, belongs to the page it replaced.
    void PageDrawn(QWidget* page, QAbstractButton* send, QAbstractButton* trash);

    // The enabled checks and the delay in seconds (0 to 60): the values set here, else the stored
    // preferences ("mail.review.Subject", "mail.review.Attachment", "mail.review.Bcc", "mail.sendDelay").
    SendReview Review() const;
    int DelaySeconds() const;
    std::optional<SendReview> reviewChecks;
    std::optional<int> sendDelaySeconds;

private:
    struct Attempt;
    struct WarmUp;
    void Submit(const std::shared_ptr<Attempt>& attempt);
    void Send(const std::shared_ptr<Attempt>& attempt);
    void Sent(const std::shared_ptr<Attempt>& attempt);
    void Failed(const std::shared_ptr<Attempt>& attempt, std::exception_ptr failure, bool protection);
    void OpenPanel(std::vector<QWidget*> texts, QWidget* focusBack, std::vector<QAbstractButton*> buttons);

    WindowServices& window_;
    QWidget& surface_;
    InboxComposer& composer_;
    const ComposerFeatures& features_;
    std::shared_ptr<const MailTransport> warm_;
    std::shared_ptr<std::stop_source> warmStop_;
    std::shared_ptr<WarmUp> warmTask_;
    std::function<void(bool)> pendingDecision_;
    QPointer<QWidget> panel_, page_, focusBack_;
    QPointer<QAbstractButton> send_, trash_;
};

}  // namespace tarnwick
