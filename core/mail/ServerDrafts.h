#pragma once
// Server drafts: the copy of the draft being written, kept in the account's Drafts folder (view 2),
// replaced at each save, found again after a lost answer, and removed with proof. Every call opens its
// own IMAP connection; the server must offer UIDPLUS (RFC 4315) for an upload.
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "accounts/Profile.h"
#include "mail/DraftUpload.h"
#include "mail/MessageComposer.h"
#include "store/MailFolder.h"

namespace tarnwick {

class MailTransport;

// The message these bytes hold; InvalidDataException when the MIME library cannot read one.
MimeMessagePtr ParsedMessage(const Bytes& bytes);

class ServerDrafts {
public:
    explicit ServerDrafts(const MailTransport& transport);

    // Uploads the draft, replacing the previous copy of key previous when given; beforeUpload receives
    // the DraftUpload record to keep before anything is sent (its failure ends the call). Returns the new
    // copy's key. DraftConflictException when the folder or the previous copy changed;
    // InvalidDataException when the server's answer does not name the new copy.
    std::string SaveDraft(GMimeMessage* message, const MailFolder& drafts, std::stop_token stop,
                          const std::optional<std::string>& previous,
                          const std::function<void(const DraftUpload&)>& beforeUpload) const;
    // The server draft of this key, as stored.
    MimeMessagePtr ReadDraft(const std::string& key, std::stop_token stop) const;
    // After an upload whose answer never came: the key of the uploaded copy, proved by its Message-Id and
    // bytes, or none when the upload never reached the server (no copy of that Message-Id, and the copy
    // it was to replace still there): the draft is then to be uploaded again. DraftConflictException when
    // the folder was recreated; DraftUploadUnknownException when the copy can be neither confirmed nor
    // ruled out.
    std::optional<std::string> RecoverDraftUpload(const MailFolder& drafts, const DraftUpload& upload,
                                   const std::optional<std::string>& previous, std::stop_token stop) const;
    // Deletes the server draft of this key and proves it gone.
    void RemoveDraft(const std::string& key, std::stop_token stop) const;

private:
    const MailTransport& transport_;
    const Profile& profile_;
};

}  // namespace tarnwick
