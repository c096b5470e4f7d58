#pragma once
// The mail protocol object of one account, made for one operation (a check, a send, a batch of
// changes...) from the account's profile and credentials, and dropped when it ends. Every server
// operation opens its own client, logs it in through Login, works, and closes it whatever happens.
// The jobs are classes of their own that take the transport (FolderSync, MessageRefresh, OfflineCache,
// MessageChanges, FolderOperations, ServerDrafts, Submission, MessageComposer); the members below of the
// same names hand the call to them.
//
// Every connection is TLS, from the first byte or through a required STARTTLS; a connection left in
// clear fails with "TLS requis" before any secret is sent. Every client waits at most 30 s on the server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "accounts/AccountSecret.h"
#include "accounts/Profile.h"
#include "base/Crypto.h"
#include "mail/AccountCopy.h"
#include "mail/DraftUpload.h"
#include "mail/FolderOperations.h"
#include "mail/FolderSync.h"
#include "mail/ImapClient.h"
#include "mail/InboxWatch.h"
#include "mail/MessageChanges.h"
#include "mail/MessageComposer.h"
#include "mail/MessageContent.h"
#include "mail/MessageRefresh.h"
#include "mail/OfflineCache.h"
#include "mail/Pop3Client.h"
#include "mail/ServerDrafts.h"
#include "mail/SessionTokens.h"
#include "store/SignatureBlock.h"
#include "mail/SmtpClient.h"
#include "mail/Submission.h"
#include "mail/Upload.h"
#include "mail/VerificationLookup.h"
#include "store/Header.h"
#include "store/MailFolder.h"

namespace tarnwick {

class MailTransport {
public:
    static constexpr std::chrono::milliseconds CommandTimeout{30'000};

    // Validates the profile first (its ArgumentException propagates). tokens gives the access tokens of
    // the secret's session; a transport without it cannot log in with a session.
    MailTransport(tarnwick::Profile profile, AccountSecret secret, std::shared_ptr<SessionTokens> tokens = {});

    const tarnwick::Profile& Profile() const { return profile_; }
    // The command timeout of the clients Login connects (CommandTimeout unless changed), for tests
    // of a silent server that cannot wait 30 s.
    void SetCommandTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    const AccountSecret& Secret() const { return secret_; }

    // Connects and authenticates a client that is not connected yet, against the outgoing server
    // (outgoing true) or the incoming one. XOAUTH2 with a Google session (Google accounts only) or a
    // Microsoft session; otherwise the password of that side. The caller owns and closes the client.
    void Login(MailClient& client, bool outgoing, std::stop_token stop) const;

    // Logs the client in (incoming) and opens its INBOX read-only.
    ImapMailbox Inbox(ImapClient& client, std::stop_token stop) const;

    // Logs the client in and opens the folder that holds the stored message of this key (INBOX or the
    // path the key carries) with the given access. InvalidDataException when the folder's UIDVALIDITY is
    // no longer the key's: the UID no longer designates that message.
    ImapMailbox OpenMessageFolder(ImapClient& client, const std::string& key, bool readOnly,
                                  std::stop_token stop) const;

    // Tests of the server settings: log in (and for IMAP open the INBOX, for POP3 require UIDL), then
    // say goodbye. Any failure propagates.
    void CheckIncoming(std::stop_token stop) const;
    void CheckSmtp(std::stop_token stop) const;

    // ---- The jobs, each made for the call ----
    FolderSyncResult SyncFolders(FolderSyncStore& store, int account,
                                 std::optional<std::unordered_set<std::string>> known, std::stop_token stop, const std::optional<std::set<std::string>>& only = std::nullopt,
                                 const std::function<bool()>& beforeEach = {}) const {
        return FolderSync(*this).SyncFolders(store, account, std::move(known), stop, only, beforeEach);
    }
    FolderSyncResult RefreshAffected(FolderSyncStore& store, int account, const std::set<std::string>& folders,
                                     std::stop_token stop) const {
        return FolderSync(*this).RefreshAffected(store, account, folders, stop);
    }
    FolderSyncResult Refresh(MessageRefreshStore& store, int account, std::stop_token stop,
                             const std::function<bool()>& beforeEach = {}) const {
        return MessageRefresh(*this).Refresh(store, account, stop, beforeEach);
    }
    void FileNewArrivals(MessageRefreshStore& store, int account, InboxArrivals& arrivals, std::stop_token stop) const {
        MessageRefresh(*this).FileNewArrivals(store, account, arrivals, stop);
    }
    void Prefetch(OfflineCacheStore& store, int account, const OfflineCache::WantedIds& wanted, std::stop_token stop,
                  const OfflineCache::CacheReport& report = {}) const {
        OfflineCache(*this).Prefetch(store, account, wanted, stop, report);
    }
    bool FetchMissing(OfflineCacheStore& store, int account, const OfflineCache::WantedIds& wanted,
                      std::stop_token stop, MailCacheProgress progress,
                      const OfflineCache::CacheReport& report = {}) const {
        return OfflineCache(*this).FetchMissing(store, account, wanted, stop, progress, report);
    }
    bool ChangeRemoteBatch(const std::vector<Header>& rows, const Header& target,
                           const std::optional<MailFolder>& destination, std::stop_token stop,
                           MessageChangesStore* store = nullptr) const {
        return MessageChanges(*this).ChangeRemoteBatch(rows, target, destination, stop, store);
    }
    void ArchiveGmail(ImapClient& client, const ImapMailbox& inbox, std::vector<std::uint32_t> uids,
                      std::stop_token stop) const {
        MessageChanges(*this).ArchiveGmail(client, inbox, std::move(uids), stop);
    }
    void MarkFolderRead(const std::string& path, std::stop_token stop, bool read) const {
        MessageChanges(*this).MarkFolderRead(path, stop, read);
    }
    void RenameFolder(FolderOperationsStore& store, const MailFolder& folder, const std::string& newName,
                      const std::optional<MailFolder>& trash, bool restore, std::stop_token stop,
                      const std::optional<MailFolder>& destination = std::nullopt, bool toTopLevel = false,
                      bool deletePermanently = false) const {
        FolderOperations(*this).RenameFolder(store, folder, newName, trash, restore, stop, destination, toTopLevel,
                                             deletePermanently);
    }
    void CreateChild(const std::string& parentPath, const std::string& name, std::stop_token stop) const {
        FolderOperations(*this).CreateChild(parentPath, name, stop);
    }
    void EmptyTrash(FolderOperationsStore& store, const MailFolder& trash, const std::vector<std::string>& keys,
                    std::stop_token stop, const FolderOperations::Progress& progress = {}) const {
        FolderOperations(*this).EmptyTrash(store, trash, keys, stop, progress);
    }
    void EmptyJunk(FolderOperationsStore& store, const MailFolder& junk, const MailFolder& trash,
                   const std::vector<std::string>& keys, std::stop_token stop,
                   const FolderOperations::Progress& progress = {}) const {
        FolderOperations(*this).EmptyJunk(store, junk, trash, keys, stop, progress);
    }
    MimeMessagePtr Compose(const std::string& to, const std::string& cc, const std::string& bcc,
                           const std::string& subject, const std::string& body, const std::vector<Upload>& attachments,
                           const std::string& inReplyTo, bool draft, const std::optional<SignatureBlock>& signature,
                           const std::optional<Bytes>& styles,
                           const std::optional<std::vector<InlinePhoto>>& photos) const {
        return MessageComposer(profile_.Address)
            .Compose(to, cc, bcc, subject, body, attachments, inReplyTo, draft, signature, styles, photos);
    }
    void PrepareSmtp(std::stop_token stop) const { Sending().PrepareSmtp(stop); }
    void ReleaseSmtp() const { Sending().ReleaseSmtp(); }
    std::unique_ptr<SmtpClient> Submission(std::stop_token stop) const { return Sending().Client(stop); }
    void Send(GMimeMessage* message, std::stop_token stop, const SmtpClient::Progress& progress = {},
              const std::function<void()>& accepted = {}) const {
        Sending().Send(message, stop, progress, accepted);
    }
    void SaveSent(GMimeMessage* message, const MailFolder& sent, std::stop_token stop) const {
        Sending().SaveSent(message, sent, stop);
    }
    std::string SaveDraft(GMimeMessage* message, const MailFolder& drafts, std::stop_token stop,
                          const std::optional<std::string>& previous,
                          const std::function<void(const DraftUpload&)>& beforeUpload) const {
        return ServerDrafts(*this).SaveDraft(message, drafts, stop, previous, beforeUpload);
    }
    MimeMessagePtr ReadDraft(const std::string& key, std::stop_token stop) const {
        return ServerDrafts(*this).ReadDraft(key, stop);
    }
    std::optional<std::string> RecoverDraftUpload(const MailFolder& drafts, const DraftUpload& upload,
                                   const std::optional<std::string>& previous, std::stop_token stop) const {
        return ServerDrafts(*this).RecoverDraftUpload(drafts, upload, previous, stop);
    }
    void RemoveDraft(const std::string& key, std::stop_token stop) const { ServerDrafts(*this).RemoveDraft(key, stop); }

    // Copies these rows of this account into a folder of the destination account, each copy proved
    // (AccountCopy).
    void CopyAcross(const AccountCache& store, const std::vector<Header>& rows, const MailTransport& destination,
                    const MailFolder& folder, const AccountCopy::Progress& progress, std::stop_token stop) const {
        AccountCopy(*this).CopyAcross(store, rows, destination, folder, progress, stop);
    }

    // The reading pane's and the attachment browser's reads of one message, each on a client of its own.
    MailDocument ReadDocument(const std::string& key, std::stop_token stop) const {
        return MessageContent(*this).ReadDocument(key, stop);
    }
    MessageHeaders ReadHeaders(const std::string& key, std::stop_token stop) const {
        return MessageContent(*this).ReadHeaders(key, stop);
    }
    AttachmentSummary OpenAttachmentSummary(ImapClient& client, const Header& row, std::stop_token stop) const {
        return MessageContent(*this).OpenAttachmentSummary(client, row, stop);
    }
    std::vector<FilePart> AttachmentNames(const Header& row, std::stop_token stop) const {
        return MessageContent(*this).AttachmentNames(row, stop);
    }
    void DownloadAttachment(const Header& row, std::size_t ordinal, const FilePart& expected, std::ostream& out,
                            std::stop_token stop, const MessageContent::Progress& progress = {}) const {
        MessageContent(*this).DownloadAttachment(row, ordinal, expected, out, stop, progress);
    }

    // Fetches the raw bytes of messages of this account for the local archive over one connection
    // (mail/ArchiveReader.h).
    class ArchiveReader;

    // Keeps the INBOX watched in IDLE until the token is cancelled (InboxWatch); returns at once for POP3.
    void WatchInbox(const std::function<void(bool)>& listening, const std::function<void()>& signal,
                    std::stop_token stop) const {
        InboxWatch(*this).Run(listening, signal, stop);
    }

    // The six-digit code of the sync service's verification mail for this marker, found in the inbox;
    // none when there is none (VerificationLookup).
    std::optional<std::string> FindVerification(const std::string& marker, std::stop_token stop) const {
        return VerificationLookup(*this).Find(marker, stop);
    }
    static std::optional<std::string> ExtractVerification(GMimeMessage* message, std::string_view marker,
                                                          std::string_view address) {
        return VerificationLookup::Extract(message, marker, address);
    }

    // The account uses Gmail's own servers as the preset account does.
    static bool GoogleAccount(const tarnwick::Profile& profile);

    // The system slot a server folder fills (inbox, sent, drafts, archive, trash, junk, templates);
    // none for any other folder.
    static std::optional<FolderSlot> Kind(const ServerFolder& folder);
    // The text body when it holds more than white space, else the HTML body as plain text, trimmed.
    static std::string Display(const std::optional<std::string>& text, const std::optional<std::string>& html);
    // SHA-256 of the message as written with CRLF line ends: equal content, equal fingerprint.
    static Sha256Digest Fingerprint(GMimeMessage* message);

private:
    tarnwick::Profile profile_;
    AccountSecret secret_;
    std::shared_ptr<SessionTokens> tokens_;
    std::chrono::milliseconds timeout_ = CommandTimeout;
    tarnwick::Submission Sending() const { return tarnwick::Submission(*this, *warm_); }
    // The parked SMTP client; shared by copies of this transport, closed with the last of them.
    std::shared_ptr<ParkedSmtp> warm_ = std::make_shared<ParkedSmtp>();
};

}  // namespace tarnwick
