#pragma once
// The mail protocol object of one account, made for one operation (a check, a send, a batch of
// changes...) from the account's profile and credentials, and dropped when it ends. Every server
// operation opens its own client, logs it in through Login, works, and closes it whatever happens.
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
#include "mail/DraftUpload.h"
#include "mail/ImapClient.h"
#include "mail/Pop3Client.h"
#include "mail/SessionTokens.h"
#include "mail/SignatureBlock.h"
#include "mail/SmtpClient.h"
#include "mail/Upload.h"
#include "reader/MailDocument.h"
#include "store/Header.h"
#include "store/MailFolder.h"
#include "store/MessageInfo.h"

typedef struct _GMimeMessage GMimeMessage;

namespace tarnwick {

struct MailFolder;
class SyncStore;
struct ImapSummary;
struct MailCacheProgress;

struct GObjectUnref {
    void operator()(void* object) const;
};
// A MIME message owned by its holder.
using MimeMessagePtr = std::unique_ptr<GMimeMessage, GObjectUnref>;

// The messages the last synchronisation added to the INBOX, kept for the inbox filing rules.
struct InboxArrivals {
    bool Present = false;
    std::vector<CachedMail> Mails;
    std::int32_t Account = 0;
    std::uint32_t Validity = 0;
    std::uint32_t LastUid = 0;
};

class MailTransport {
public:
    static constexpr std::chrono::milliseconds CommandTimeout{30'000};

    // Validates the profile first (its ArgumentException propagates). tokens gives the access tokens of
    // the secret's session; a transport without it cannot log in with a session.
    MailTransport(tarnwick::Profile profile, AccountSecret secret, std::shared_ptr<SessionTokens> tokens = {});

    const tarnwick::Profile& Profile() const { return profile_; }
    const AccountSecret& Secret() const { return secret_; }

    InboxArrivals Arrivals;
    std::string NewSender;
    std::int32_t NewUnread = 0;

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

    // The message for this account from the composer's state: From is the account address, To/Cc/Bcc
    // are parsed from the typed lists, each placed photo becomes a related part with a new Content-ID,
    // and the HTML body (when the text has styles, photos or an HTML signature) an alternative to the
    // plain text. A sent message needs a recipient and shows "[Photo]" for each photo in its plain text;
    // a draft keeps the markers. A bad address list is a FormatException; two photos with one marker an
    // ArgumentException. Nothing touches the network.
    MimeMessagePtr Compose(const std::string& to, const std::string& cc, const std::string& bcc,
                           const std::string& subject, const std::string& body, const std::vector<Upload>& attachments,
                           const std::string& inReplyTo, bool draft, const std::optional<SignatureBlock>& signature,
                           const std::optional<Bytes>& styles, const std::optional<std::vector<InlinePhoto>>& photos) const;
    // The bytes of a message with CRLF line ends; for sending, without its Bcc header.
    static Bytes Serialize(GMimeMessage* message, bool forSending);
    // The local domain of inline-photo Content-IDs ("twk-photo-<marker>-<width>-<guid>@" + this); the
    // draft reader recognises photos by it. Reserved: no real host has it.
    static constexpr const char* PhotoDomain = "photo.tarnwick.invalid";

    // ---- Folder synchronisation (FolderSync.cpp) ----
    // Brings the store's copy of this IMAP account in line with the server over one connection: lists
    // and registers the folders, then per folder adds new messages (newest first, merged 100 at a time
    // so that an interrupted first run keeps what it fetched), refreshes flags, fills in what stored
    // rows lack and drops vanished messages; drops folders the server no longer lists. only: the folder
    // paths to read (none: all). beforeEach runs before every folder; true means the store changed
    // meanwhile (the known keys are re-read and the end-of-run steps skipped). Returns the new messages.
    // Folders the server refuses are skipped and reported at the end as FolderSyncException.
    std::int32_t SyncFolders(SyncStore& store, int account, std::unordered_set<std::string> known,
                             std::stop_token stop, const std::optional<std::set<std::string>>& only = std::nullopt,
                             const std::function<bool()>& beforeEach = {});
    // SyncFolders of the given folders only, with the account's stored keys.
    std::int32_t RefreshAffected(SyncStore& store, int account, const std::set<std::string>& folders,
                                 std::stop_token stop);

    // ---- Message refresh (MessageRefresh.cpp) ----
    // The mail check of this account: POP3 downloads up to 50 new messages, newest first; IMAP runs
    // SyncFolders over all folders.
    std::int32_t Refresh(SyncStore& store, int account, std::stop_token stop,
                         const std::function<bool()>& beforeEach = {});
    static constexpr int PopBatch = 50;
    // Moves the INBOX arrivals of the last synchronisation of this account that its filing rules file
    // (250 per server batch), then re-reads the folders whose store rows could not follow. Consumes the
    // arrivals; does nothing when there are none for this account.
    void FileNewArrivals(SyncStore& store, int account, std::stop_token stop);
    static constexpr std::size_t FilingBatch = 250;

    // ---- The offline cache pass (OfflineCache.cpp) ----
    // Which messages the window wants cached first (store message ids), asked before every batch.
    using WantedIds = std::function<std::vector<std::int64_t>()>;
    using CacheReport = std::function<void(const MailCacheProgress&)>;
    // One pass of the offline document cache of this IMAP account: reports the progress, fetches what is
    // missing (FetchMissing) unless the cache is complete, then reports the progress again (also when
    // the fetching failed, unless cancelled) and marks it low on space when the pass stopped for that.
    // Does nothing for another account or a POP3 account.
    void Prefetch(SyncStore& store, int account, const WantedIds& wanted, std::stop_token stop,
                  const CacheReport& report = {});
    // Downloads and stores the documents of the account's messages that have none, over one connection,
    // wanted ones first: small messages whole, the others part by part (ReadParts). Stops before a
    // batch when the store's volume has less than 2,000,000,000 bytes free (true); false when nothing is
    // left. Folders that cannot be opened and messages the server does not return are skipped for this
    // run; any other failure ends it, keeping what was stored. progress.Stored follows the documents
    // stored; report gets it at most every 400 ms.
    bool FetchMissing(SyncStore& store, int account, const WantedIds& wanted, std::stop_token stop,
                      MailCacheProgress progress, const CacheReport& report = {});
    static constexpr std::uint64_t CacheFreeSpace = 2'000'000'000;
    static constexpr std::chrono::milliseconds CacheReportInterval{400};

    // ---- Reading a message part by part (MessageParts.cpp) ----
    // The document of a message from the folder the client has open and the message's summary with its
    // structure (FetchItem::Parts): the HTML body, else the text body (an HTML body over 4,000,000
    // bytes gives way to the text body), with the images the HTML references by Content-ID or
    // Content-Location, within 6,000,000 bytes each and 12,000,000 in all, among the first 64 image
    // parts. A body too large or that is not text gives an empty document with a preview notice.
    // InvalidDataException when the summary has no structure or the server does not return a part.
    MailDocument ReadParts(ImapClient& client, const ImapSummary& summary, std::stop_token stop) const;
    static constexpr std::uint64_t MaxBodyPart = 4'000'000;
    static constexpr std::size_t MaxImageCandidates = 64;
    static constexpr std::uint64_t MaxImagePart = 6'000'000, ImageBudget = 12'000'000;

    // ---- Message changes (MessageChanges.cpp) ----
    // Applies one batch of changes of one folder on the server: the old rows (one folder, one
    // UIDVALIDITY, one account; for flag changes one flag state) take the target row's folder (a move
    // into destination) or flags. True when the store already shows the server's new state (flags only,
    // or a move whose new UIDs the server reported and the store followed); false when the caller must
    // re-read the folders. A batch that breaks these rules fails before any command changes the server.
    bool ChangeRemoteBatch(const std::vector<Header>& rows, const Header& target,
                           const std::optional<MailFolder>& destination, std::stop_token stop,
                           SyncStore* store = nullptr) const;

    // The account uses Gmail's own servers as the preset account does.
    static bool GoogleAccount(const tarnwick::Profile& profile);

    // The view slot of a server folder: 0 inbox, 1 sent, 2 drafts, 3 archive, 4 trash, 5 junk,
    // 6 templates, -1 any other.
    static int Kind(const ServerFolder& folder);
    // The text body when it holds more than white space, else the HTML body as plain text, trimmed.
    static std::string Display(const std::optional<std::string>& text, const std::optional<std::string>& html);
    // SHA-256 of the message as written with CRLF line ends: equal content, equal fingerprint.
    static Sha256Digest Fingerprint(GMimeMessage* message);

    // ---- Sending and the sent copy (MailTransportSend.cpp) ----
    // Logs an SMTP client in ahead of a send (within 20 s) and parks it for Submission; when a client is
    // parked already, the new one is closed. Failures propagate and park nothing.
    void PrepareSmtp(std::stop_token stop);
    // Closes the parked client, if any.
    void ReleaseSmtp();
    // A logged-in SMTP client for one submission: the parked one when it answers NOOP within 2 s, else a
    // new one. The caller owns it.
    std::unique_ptr<SmtpClient> Submission(std::stop_token stop);
    // Submits the message to the envelope of its To, Cc and Bcc mailboxes (each address once), without
    // its Bcc header. The sender must be the account address exactly (InvalidOperationException).
    // A refusal by the server is its SmtpCommandException; any other failure once the transaction has
    // begun is DeliveryUnknownException; failures before it (login, stop) pass unchanged.
    void Send(GMimeMessage* message, std::stop_token stop, const SmtpClient::Progress& progress = {});
    // Files the sent message in the Sent folder (view 1) of an IMAP account, unless that very message
    // (same bytes) is there already; a copy written is fetched back and compared before this returns.
    void SaveSent(GMimeMessage* message, const MailFolder& sent, std::stop_token stop) const;

    // ---- Server drafts (MailTransportDrafts.cpp) ----
    // Uploads the draft to the Drafts folder (view 2), replacing the previous copy of key previous when
    // given; beforeUpload receives the DraftUpload record to keep before anything is sent (its failure
    // ends the call). Returns the new copy's key. DraftConflictException when the folder or the previous
    // copy changed; InvalidDataException when the server's answer does not name the new copy.
    std::string SaveDraft(GMimeMessage* message, const MailFolder& drafts, std::stop_token stop,
                          const std::optional<std::string>& previous,
                          const std::function<void(const DraftUpload&)>& beforeUpload) const;
    // The server draft of this key, as stored.
    MimeMessagePtr ReadDraft(const std::string& key, std::stop_token stop) const;
    // After an upload whose answer never came: the key of the uploaded copy, proved by its Message-Id and
    // bytes. DraftConflictException when the folder was recreated; DraftUploadUnknownException when the
    // copy can be neither confirmed nor ruled out.
    std::string RecoverDraftUpload(const MailFolder& drafts, const DraftUpload& upload,
                                   const std::optional<std::string>& previous, std::stop_token stop) const;
    // Deletes the server draft of this key and proves it gone.
    void RemoveDraft(const std::string& key, std::stop_token stop) const;

private:
    tarnwick::Profile profile_;
    AccountSecret secret_;
    std::shared_ptr<SessionTokens> tokens_;
    // The parked SMTP client; shared by copies of this transport, closed with the last of them.
    struct WarmSmtp;
    static std::shared_ptr<WarmSmtp> NoWarmSmtp();
    std::shared_ptr<WarmSmtp> warm_ = NoWarmSmtp();
};

}  // namespace tarnwick
