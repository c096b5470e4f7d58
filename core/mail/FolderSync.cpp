#include "mail/FolderSync.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "base/SerialWorker.h"
#include "mail/ImapAnswer.h"
#include "mail/ImapFetch.h"
#include "mail/ImapFolders.h"
#include "mail/MailErrors.h"
#include "mail/MailTransport.h"
#include "store/MessageKey.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// Roots are fetched 250 at a time, known messages 500 (flags only when the cache is complete) and new
// messages 100 (each one merged on its own, so an interrupted first run keeps every finished chunk).
constexpr std::size_t kRootChunk = 250, kKnownChunk = 500, kNewChunk = 100;
// Fetches sent ahead of the one being read: enough to keep a link of 100 ms busy (16 chunks of new
// summaries are about 1,600 messages on their way); the merge queue still bounds what is held.
constexpr std::size_t kAhead = 16;
// Folders whose opening commands are on their way while the first of them is read: on a link of 100 ms
// a resync of folders whose flags changed costs one round trip per this many of them.
constexpr std::size_t kFoldersAhead = 8;
// New summaries are merged in growing transactions: the first chunk alone, so the newest mail shows at
// once, then twice as many chunks each time up to this many messages. A commit re-encrypts every page it
// touched (the indexes' pages again and again with small merges): at 100,000 messages, 1,000 merges of
// 100 spent a third of the merge thread's time in the codec.
constexpr std::size_t kMergeMost = 1600;

// A stored server key, read once when the keys are grouped: when it is written as MessageKey::Text
// writes keys, it is plain and its numbers are kept.
struct StoredKey {
    std::string_view key;
    bool plain = false;
    std::uint32_t validity = 0, uid = 0;
};

// The stored keys of one folder that end in the same path field (":" and Base64, none for the INBOX).
struct KeyTail {
    std::string_view tail;
    std::vector<StoredKey> keys;
};

// The stored server keys of an account by folder path, as views of the known keys (which outlive it).
using KeysByPath = std::unordered_map<std::string, std::vector<KeyTail>>;

KeysByPath GroupByPath(const std::unordered_set<std::string>& known) {
    // Keys are gathered by their path field first, so that each folder's path is decoded once rather
    // than once per message. A key not written as keys are (which no folder run matches) goes with the
    // folder its path field names, to be removed there.
    std::unordered_map<std::string_view, std::vector<StoredKey>> byTail;
    std::unordered_map<std::string, std::vector<StoredKey>> odd;
    for (const std::string& key : known) {
        if (!MessageKey::Server(key)) continue;
        const std::string_view view(key);
        if (const auto fields = MessageKey::Split(view)) {
            byTail[fields->Rest].push_back(StoredKey{view, true, fields->Validity, fields->Uid});
            continue;
        }
        odd[MessageKey::PathOf(view)].push_back(StoredKey{view});
    }
    KeysByPath grouped;
    for (auto& [tail, keys] : byTail) {
        grouped[MessageKey::PathOf(keys.front().key)].push_back(KeyTail{tail, std::move(keys)});
    }
    for (auto& [path, keys] : odd) grouped[path].push_back(KeyTail{{}, std::move(keys)});
    return grouped;
}

// The keys of one folder under one UIDVALIDITY ("validity:uid" and the folder's suffix), written and
// read back without a table of texts: a large folder's UIDs are matched as numbers.
class FolderKeys {
public:
    FolderKeys(const MailFolder& folder, std::uint32_t validity)
        : validity_(validity), prefix_(std::to_string(validity) + ":"), suffix_(MessageKey::Rest(folder.Path)) {}

    // The same text as MessageKey::Text.
    std::string Of(std::uint32_t uid) const {
        char digits[10];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), uid).ptr;
        std::string key;
        key.reserve(prefix_.size() + static_cast<std::size_t>(end - digits) + suffix_.size());
        key.append(prefix_).append(digits, end).append(suffix_);
        return key;
    }
    // The UID whose key this is; none for a key of another folder or validity, or one Of never writes.
    std::optional<std::uint32_t> UidOf(std::string_view key) const {
        const auto fields = MessageKey::Split(key);
        if (!fields || fields->Validity != validity_ || fields->Rest != suffix_) return std::nullopt;
        return fields->Uid;
    }
    // Whether Rank serves: the folder's suffix does not start with a digit.
    bool Ranked() const { return suffix_.empty() || suffix_.front() < '0' || suffix_.front() > '9'; }
    // A number whose order is the byte order of the key Of writes for the UID, where Ranked. The keys
    // differ only in the UID's digits, which the suffix follows: a shorter digit string sorts before a
    // longer one it begins when the suffix is empty, after it when the suffix's first byte is above '9'.
    // So each of the ten digit places counts 1 to 10 for a digit and 0 or 11 past the end, in base 12.
    std::uint64_t Rank(std::uint32_t uid) const {
        const std::uint64_t end = !suffix_.empty() && static_cast<unsigned char>(suffix_.front()) > '9' ? 11 : 0;
        char digits[10];
        const auto length = static_cast<std::size_t>(std::to_chars(std::begin(digits), std::end(digits), uid).ptr - digits);
        std::uint64_t rank = 0;
        for (std::size_t place = 0; place < 10; ++place)
            rank = rank * 12 + (place < length ? static_cast<std::uint64_t>(digits[place] - '0') + 1 : end);
        return rank;
    }
    // The same for a grouped key of this folder's path with the given path field.
    std::optional<std::uint32_t> UidOf(const StoredKey& key, std::string_view tail) const {
        if (!key.plain || key.validity != validity_ || tail != suffix_) return std::nullopt;
        return key.uid;
    }

private:
    std::uint32_t validity_;
    std::string prefix_, suffix_;
};

// Moves (UID, value) pairs into a map by key, in the keys' own order, so that every key goes in at the
// end without a search down the tree. Of two pairs for one UID the later wins, as an assignment would.
// The keys are sorted by their rank where the folder's keys have one (numbers, not texts: a large
// folder's resync spent a fifth of its time sorting the texts).
template <class V>
void FillByKey(std::map<std::string, V>& out, std::vector<std::pair<std::uint32_t, V>>& items, const FolderKeys& keys) {
    auto fill = [&](auto rankOf) {
        std::vector<std::pair<decltype(rankOf(0u)), std::size_t>> order;  // rank and position: of two, the later sorts last
        order.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(rankOf(items[i].first), i);
        std::sort(order.begin(), order.end());
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
            auto& [uid, value] = items[order[i].second];
            out.insert_or_assign(out.end(), keys.Of(uid), std::move(value));
        }
    };
    if (keys.Ranked())
        fill([&](std::uint32_t uid) { return keys.Rank(uid); });
    else
        fill([&](std::uint32_t uid) { return keys.Of(uid); });
}

// A set of UIDs for lookups: a bitmap over their range when they lie close together, as a folder's
// UIDs do, else the sorted list.
class UidSet {
public:
    UidSet() = default;
    explicit UidSet(std::vector<std::uint32_t> uids) : sorted_(std::move(uids)) {
        std::sort(sorted_.begin(), sorted_.end());
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
        if (sorted_.empty()) return;
        const std::uint64_t span = std::uint64_t{sorted_.back()} - sorted_.front() + 1;
        if (span > 64 * std::uint64_t{sorted_.size()}) return;
        first_ = sorted_.front();
        bits_.assign(static_cast<std::size_t>(span), false);
        for (std::uint32_t uid : sorted_) bits_[uid - first_] = true;
    }
    bool Contains(std::uint32_t uid) const {
        if (!bits_.empty()) return uid >= first_ && uid - first_ < bits_.size() && bits_[uid - first_];
        return std::binary_search(sorted_.begin(), sorted_.end(), uid);
    }
    bool Empty() const { return sorted_.empty(); }
    const std::vector<std::uint32_t>& Sorted() const { return sorted_; }

private:
    std::vector<std::uint32_t> sorted_;
    std::uint32_t first_ = 0;
    std::vector<bool> bits_;
};

// The UIDs of those keys that are keys of the folder.
UidSet UidsOf(const std::unordered_set<std::string>& keys, const FolderKeys& folder) {
    std::vector<std::uint32_t> uids;
    for (const std::string& key : keys)
        if (auto uid = folder.UidOf(key)) uids.push_back(*uid);
    return UidSet(std::move(uids));
}

template <class F>
void Chunks(const std::vector<std::uint32_t>& uids, std::size_t size, F&& f) {
    for (std::size_t at = 0; at < uids.size(); at += size)
        f(std::span<const std::uint32_t>(uids).subspan(at, std::min(size, uids.size() - at)));
}

bool InChunk(std::span<const std::uint32_t> chunk, std::uint32_t uid) {
    return std::find(chunk.begin(), chunk.end(), uid) != chunk.end();
}

// The envelope's In-Reply-To is the header's raw text, which may carry a comment, a second id or the
// old "Your message of ..." phrase around the id: only its first message id counts, as in References.
std::string RootOf(const FolderSyncStore& store, const ImapSummary& s) {
    std::optional<std::string> first = s.References ? FirstMessageId(*s.References) : std::nullopt;
    const std::optional<std::string> reply = s.Envelope->InReplyTo ? FirstMessageId(*s.Envelope->InReplyTo) : std::nullopt;
    return store.ReplyRoot(first ? std::optional<std::string_view>(*first) : std::nullopt,
                           reply ? std::optional<std::string_view>(*reply) : std::nullopt);
}

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A new message's list entry from its summary, as the folder shows it: Sent and Drafts list the first
// recipient, every other folder the sender.
CachedMail NewMail(const MailFolder& folder, const std::string& key, const ImapSummary& s,
                   const std::vector<FilePart>& attachments) {
    const ImapEnvelope& e = *s.Envelope;
    MessageInfo info;
    info.Key = key;
    info.Date = s.InternalDate ? *s.InternalDate : e.Date ? *e.Date : Now();
    info.From = e.From.empty() ? std::string() : e.From.front().Address;
    const ImapAddress* shown = nullptr;
    if (folder.View == FolderSlot::Sent || folder.View == FolderSlot::Drafts) {
        shown = !e.To.empty() ? &e.To.front() : !e.Cc.empty() ? &e.Cc.front() : nullptr;
        info.ReplyTo = shown != nullptr ? shown->Address : std::string();
    } else {
        shown = e.From.empty() ? nullptr : &e.From.front();
        info.ReplyTo = !e.ReplyTo.empty() ? e.ReplyTo.front().Address : info.From;
    }
    info.MessageId = e.MessageId.value_or(std::string());
    info.Attached = !attachments.empty();
    info.Recipients = AddressText(e.To);
    info.Cc = AddressText(e.Cc);
    CachedMail mail;
    mail.Info = std::move(info);
    if (shown != nullptr) mail.Name = !Blank(shown->Name) ? shown->Name : shown->Address;
    mail.Subject = e.Subject.value_or(std::string());
    mail.Unread = !s.Seen;
    mail.Starred = s.Flagged;
    return mail;
}

struct InboxSnapshot {
    bool Present = false;
    std::vector<CachedMail> Mails;  // kept only when they will be filed
    std::uint32_t Validity = 0, LastUid = 0;
    std::int32_t Unread = 0;  // the arrivals, kept or not
    std::string Newest;       // the shown name of the newest arrival
};

// One folder's work on an opened client; returns the number of new messages.
class FolderRun {
public:
    // after: where a run whose only store work is its last merge leaves that merge, to run while the
    // next folder is asked; a run that writes more waits for it first, so merges keep their order.
    FolderRun(FolderSyncStore& store, ImapClient& client, const MailFolder& record, bool gmailThreads, bool roots,
              bool changedSince, std::stop_token stop, SerialWorker* after = nullptr)
        : store_(store), client_(client), record_(record), gmail_(gmailThreads), roots_(roots),
          condStore_(changedSince), stop_(stop), after_(after) {}

    using StoredKeys = std::function<const std::vector<KeyTail>&()>;
    // The run in two halves, so that the next folder's opening commands can go out before this one's
    // answers are read. Begin decides from the kept state and the STATUS what the folder needs and
    // sends its opening commands (the EXAMINE, the search and, where only flags changed, the stored
    // rows' flags); false when it needs nothing (the kept state stands, no new message). Finish reads
    // the answers and does the rest; it returns the number of new messages.
    // known: the folder's stored keys, asked for only when the folder has changed or they were given
    // (keysAtHand), when the folder is opened whatever its STATUS to check them.
    // listed: the folder's STATUS as the listing gave it, when it did; without it the STATUS is asked,
    // and beforeAsking runs first (the line must carry no other command's answers then).
    bool Begin(const std::string& path, StoredKeys known, bool keysAtHand, bool inbox, InboxSnapshot* snapshot,
               const ImapMailbox* listed = nullptr, const std::function<void()>& beforeAsking = {});
    // Whether Begin sent all the run sends when the folder opens as the STATUS said (only flags changed,
    // all asked with the EXAMINE): a later folder's commands may then follow on the line.
    bool Closed() const;
    // followed: a later folder's commands were sent behind this run's, so it may send nothing more. A
    // folder that opens otherwise than its STATUS said (messages came or went meanwhile) then has its
    // answers read and dropped, merges nothing and gives none: it is to be run again.
    std::optional<int> Finish(bool followed = false);
    // Reads and drops the answers to what Begin sent, merging nothing: the store changed meanwhile.
    void Abandon();
    int Run(const std::string& path, StoredKeys known, bool keysAtHand, bool inbox, InboxSnapshot* snapshot,
            const ImapMailbox* listed = nullptr) {
        return Begin(path, std::move(known), keysAtHand, inbox, snapshot, listed) ? *Finish() : 0;
    }
    // Answer lines of the folder that could not be read, and so were left out.
    std::size_t Unreadable() const { return unreadable_; }

private:
    // What the folder's stored rows still lack (it depends on its record alone).
    struct Lacking {
        std::unordered_set<std::string> roots, recipients, attachments, gmail;
        bool Nothing() const { return roots.empty() && recipients.empty() && attachments.empty() && gmail.empty(); }
    };
    Lacking ReadLacking() const {
        Lacking lack;
        if (roots_) lack.roots = store_.MissingRoots(record_.Account, record_.View);
        lack.recipients = store_.MissingRecipients(record_);
        lack.attachments = store_.MissingAttachments(record_);
        if (gmail_) lack.gmail = store_.MissingGmailFileIds(record_);
        return lack;
    }
    const Lacking& Lack() {
        if (!lackFirst_) lackFirst_ = lacking_->Get();
        return *lackFirst_;
    }
    // Ends the run of an unchanged folder when its rows lack nothing.
    bool Unchanged(const FolderSyncState& state);
    // The kept inbox's snapshot of a folder that gained no message since state.
    void KeepNoArrivals(const FolderSyncState& state);
    // The search's answer, read once; fetches answered with it are kept for FetchKnown.
    std::vector<std::uint32_t> Searched();
    // Reads and drops the answers to the fetches sent early; their refusal leaves the connection in step.
    void DropPrefetch();
    // The end of a run that asked only for the changed messages, from their answers (all read): false,
    // merging nothing, when the folder is not as its kept state says (the search and the stored keys are
    // then needed: a message marked deleted, or no longer marked, changes what the folder holds).
    bool FinishChanged(const ImapMailbox& box, const std::optional<FolderSyncState>& kept,
                       std::vector<ImapSummary> answers);
    // Merges what was read of the stored rows: on the worker left for it while the next folder is
    // asked when that is all the run writes (alone), else here once the merges before it are done.
    void MergeKnown(bool alone);
    // Reads what is left of the opening's answers, for a run that ends without them.
    void PassOver() {
        if (searching_) Searched();
        DropPrefetch();
    }
    // Reply roots of the UIDs whose stored rows have none (missing).
    void FetchMissingRoots(const std::vector<std::uint32_t>& uids, const UidSet& missing);
    struct FetchRequest {
        std::span<const std::uint32_t> chunk;
        unsigned items;
        std::optional<std::uint64_t> changedSince = std::nullopt;
    };
    // The fetches of the stored rows' flags (and of what they lack), chunked, with what each group lacks.
    struct KnownFetches {
        // The UIDs by what their rows lack, which the requests' chunks view.
        std::vector<std::pair<std::pair<bool, bool>, std::vector<std::uint32_t>>> groups;
        std::vector<FetchRequest> requests;
        std::vector<std::pair<bool, bool>> lacks;
    };
    KnownFetches KnownRequests(const std::vector<std::uint32_t>& known, std::optional<std::uint64_t> changedSince) const;
    // Reads them; the first sent.size() are already on the line under those tags, and early holds
    // answers that came with an earlier command.
    void FetchKnown(const KnownFetches& fetches, const std::vector<std::string>& sent = {},
                    std::vector<ImapSummary> early = {});
    // Sends the fetches ahead of reading their answers, at most `ahead` on their way at once, so that
    // the server prepares the next while the client reads the last; visit gets each request's index and
    // answers, in order. A refused fetch leaves the connection usable for the next folder once those
    // sent after it are answered too. The first sentAlready.size() requests may have gone out before,
    // under those tags.
    template <class Visit>
    void Pipelined(const std::vector<FetchRequest>& requests, std::size_t ahead, Visit&& visit,
                   const std::vector<std::string>& sentAlready = {}) {
        std::deque<PendingFetch> pending;
        std::size_t sent = 0;
        for (; sent < sentAlready.size(); ++sent) pending.push_back(PendingFetch{sentAlready[sent], requests[sent].items});
        for (std::size_t at = 0; at < requests.size(); ++at) {
            std::vector<ImapSummary> summaries;
            try {
                // Those that fit go in one piece on the line.
                std::vector<std::string> commands;
                const std::size_t first = sent;
                for (; sent < requests.size() && pending.size() + (sent - first) < ahead; ++sent)
                    if (!requests[sent].chunk.empty())
                        commands.push_back(FetchCommand(requests[sent].chunk, requests[sent].items,
                                                        requests[sent].changedSince));
                const std::vector<std::string> tags =
                    commands.empty() ? std::vector<std::string>{} : client_.Send(stop_, commands);
                for (std::size_t i = first, k = 0; i < sent; ++i)
                    pending.push_back(requests[i].chunk.empty() ? PendingFetch{}
                                                                : PendingFetch{tags[k++], requests[i].items});
                const PendingFetch current = pending.front();
                pending.pop_front();
                summaries = ReceiveFetch(client_, current, stop_, &unreadable_);
            } catch (const ImapCommandException&) {
                for (const PendingFetch& fetch : pending) {
                    try {
                        ReceiveFetch(client_, fetch, stop_);
                    } catch (const ImapCommandException&) {
                    }
                }
                throw;
            }
            visit(at, std::move(summaries));
        }
    }
    static void MergeInto(FolderSyncStore& store, const MailFolder& record, const MergeBatch& batch) {
        if (batch.Added.empty() && batch.Flags.empty() && batch.Removed.empty() && batch.Threads.empty() &&
            batch.Roots.empty() && batch.Recipients.empty() && batch.Attachments.empty() && batch.GmailIds.empty() &&
            !batch.WritesSyncState)
            return;
        store.Merge(record, batch);
    }
    void Merge(const MergeBatch& batch) { MergeInto(store_, record_, batch); }

    FolderSyncStore& store_;
    ImapClient& client_;
    const MailFolder& record_;
    bool gmail_, roots_;
    bool condStore_;  // the folder is opened with CONDSTORE where the server has it
    std::stop_token stop_;
    SerialWorker* after_;
    std::uint32_t validity_ = 0;
    std::optional<FolderKeys> keys_;  // once the folder is open
    // The search result, and the stored rows that lack recipients, attachment names or a Gmail id.
    UidSet server_, missingRecipients_, missingAttachments_, missingGmail_;
    // Flags and thread ids of stored rows by UID, put in known_ by key once all are read.
    std::vector<std::pair<std::uint32_t, std::pair<bool, bool>>> flags_;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> threads_;
    MergeBatch known_;  // flags and the fill-ins of stored rows, merged before the new messages
    std::size_t unreadable_ = 0;

    // Between Begin and Finish.
    std::string path_;
    StoredKeys stored_;
    bool keysAtHand_ = false, inboxKept_ = false;
    InboxSnapshot* snapshot_ = nullptr;
    std::optional<FolderSyncState> before_;
    // What the rows lack: read in line, or while the server answers (lacking_), taken once (lackFirst_).
    std::optional<Lacking> lackFirst_;
    std::optional<Aside<Lacking>> lacking_;
    // A changed folder of the same UIDVALIDITY whose rows lack nothing needs the flags of its stored
    // rows: those fetches go out with the EXAMINE, for all their flags (a folder where only flags
    // changed asks for the changed messages alone, changed_ below).
    struct Prefetch {
        std::vector<std::uint32_t> uids;
        KnownFetches fetches;
        std::vector<std::string> tags;
        std::vector<ImapSummary> answered;  // answers that came with the search
    };
    std::optional<Prefetch> prefetch_;
    // A folder where only flags changed since the kept state (the same UIDVALIDITY, UIDNEXT and count,
    // HIGHESTMODSEQ above the kept one) and whose rows lack nothing asks only for the messages changed
    // since, with the EXAMINE: neither the search nor its stored keys, so the run costs what changed,
    // not the folder's size. The tag of that fetch, until its answer is read.
    std::optional<PendingFetch> changed_;
    std::string opening_;                  // the EXAMINE's tag
    std::optional<std::string> searching_;  // the search's, until its answer is read
};

void FolderRun::FetchMissingRoots(const std::vector<std::uint32_t>& uids, const UidSet& missing) {
    std::vector<std::uint32_t> wanted;
    for (std::uint32_t uid : uids)
        if (missing.Contains(uid)) wanted.push_back(uid);
    std::vector<FetchRequest> requests;
    Chunks(wanted, kRootChunk, [&](std::span<const std::uint32_t> chunk) {
        requests.push_back(FetchRequest{chunk, FetchItem::Envelope | FetchItem::References});
    });
    Pipelined(requests, kAhead, [&](std::size_t at, std::vector<ImapSummary> summaries) {
        for (const ImapSummary& s : summaries)
            if (s.Envelope && InChunk(requests[at].chunk, s.Uid)) known_.Roots[keys_->Of(s.Uid)] = RootOf(store_, s);
    });
}

FolderRun::KnownFetches FolderRun::KnownRequests(const std::vector<std::uint32_t>& known,
                                                 std::optional<std::uint64_t> changedSince) const {
    // Groups by what the stored rows lack, in the order they first appear, so a complete cache costs
    // only FLAGS.
    KnownFetches out;
    auto& [groups, requests, lacks] = out;
    if (missingRecipients_.Empty() && missingAttachments_.Empty()) {
        if (!known.empty()) groups.push_back({{false, false}, known});  // a complete cache: one group
    } else {
        for (std::uint32_t uid : known) {
            std::pair<bool, bool> lack{missingRecipients_.Contains(uid), missingAttachments_.Contains(uid)};
            auto at = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == lack; });
            if (at == groups.end()) at = groups.insert(groups.end(), {lack, {}});
            at->second.push_back(uid);
        }
    }
    for (const auto& [lack, uids] : groups) {
        Chunks(uids, kKnownChunk, [&](std::span<const std::uint32_t> chunk) {
            unsigned items = FetchItem::Flags;
            if (gmail_) items |= FetchItem::ThreadId;
            if (lack.first) items |= FetchItem::Envelope;
            if (lack.second) items |= FetchItem::Structure;
            if (gmail_ && std::any_of(chunk.begin(), chunk.end(),
                                      [&](std::uint32_t uid) { return missingGmail_.Contains(uid); }))
                items |= FetchItem::GmailId;
            const bool flagsOnly = (items & ~(FetchItem::Flags | FetchItem::ThreadId)) == 0;
            requests.push_back(FetchRequest{chunk, items, flagsOnly ? changedSince : std::nullopt});
            lacks.push_back(lack);
        });
    }
    return out;
}

void FolderRun::FetchKnown(const KnownFetches& fetches, const std::vector<std::string>& sent,
                           std::vector<ImapSummary> early) {
    const auto& [groups, requests, lacks] = fetches;
    std::size_t count = 0;
    for (const FetchRequest& request : requests) count += request.chunk.size();
    flags_.reserve(count);
    // Flags of a large folder take many small fetches: several are on their way while one is read.
    Pipelined(requests, kAhead, [&](std::size_t at, std::vector<ImapSummary> summaries) {
        const auto& lack = lacks[at];
        const auto chunk = requests[at].chunk;
        if (at == 0 && !early.empty()) {
            // Sent flags-only, as all are when some went out early.
            summaries.insert(summaries.begin(), std::make_move_iterator(early.begin()),
                             std::make_move_iterator(early.end()));
            early.clear();
        }
        for (const ImapSummary& s : summaries) {
            if (lack.second && s.Attachments && InChunk(chunk, s.Uid)) known_.Attachments[keys_->Of(s.Uid)] = *s.Attachments;
            if (s.Envelope && missingRecipients_.Contains(s.Uid))
                known_.Recipients[keys_->Of(s.Uid)] = {AddressText(s.Envelope->To), AddressText(s.Envelope->Cc)};
            if (s.ThreadId) threads_.emplace_back(s.Uid, *s.ThreadId);
            if (s.GmailId && *s.GmailId != 0 && missingGmail_.Contains(s.Uid) && InChunk(chunk, s.Uid))
                known_.GmailIds[keys_->Of(s.Uid)] = *s.GmailId;
            if (s.HasFlags && server_.Contains(s.Uid)) flags_.emplace_back(s.Uid, std::pair<bool, bool>{!s.Seen, s.Flagged});
        }
    }, sent);
    FillByKey(known_.Flags, flags_, *keys_);
    FillByKey(known_.Threads, threads_, *keys_);
}

// A folder's run with the record it works on, kept while its answers are on their way.
struct FolderStart {
    FolderStart(std::string path, MailFolder record, FolderSyncStore& store, ImapClient& client, bool gmailThreads,
                bool roots, bool changedSince, std::stop_token stop, SerialWorker* after)
        : Path(std::move(path)), Record(std::move(record)),
          Run(store, client, Record, gmailThreads, roots, changedSince, stop, after) {}
    const std::string Path;
    const MailFolder Record;
    FolderRun Run;
};

bool FolderRun::Unchanged(const FolderSyncState& state) {
    if (!Lack().Nothing()) return false;
    KeepNoArrivals(state);
    return true;
}

void FolderRun::KeepNoArrivals(const FolderSyncState& state) {
    if (!inboxKept_) return;
    snapshot_->Present = true;
    snapshot_->Validity = state.Validity;
    snapshot_->LastUid = state.LastUid;
    snapshot_->Mails.clear();
    snapshot_->Unread = 0;
    snapshot_->Newest.clear();
}

std::vector<std::uint32_t> FolderRun::Searched() {
    const std::string tag = *std::exchange(searching_, std::nullopt);
    std::string answer = client_.Receive(stop_, "UID SEARCH", tag);
    // A server may answer the fetches sent behind the search while it searches.
    if (prefetch_ && answer.find("FETCH") != std::string::npos) {
        const ImapAnswer read(answer);
        unreadable_ += read.Unreadable().size();
        prefetch_->answered = ReadSummaries(read, prefetch_->fetches.requests.front().items);
    }
    return ReadSearch(answer);
}

void FolderRun::DropPrefetch() {
    if (changed_) {
        try {
            ReceiveFetch(client_, *std::exchange(changed_, std::nullopt), stop_);
        } catch (const ImapCommandException&) {
        }
    }
    if (!prefetch_) return;
    const std::vector<std::string> sent = std::move(prefetch_->tags);
    const unsigned items = prefetch_->fetches.requests.front().items;
    prefetch_.reset();
    for (const std::string& tag : sent) {
        try {
            ReceiveFetch(client_, PendingFetch{tag, items}, stop_);
        } catch (const ImapCommandException&) {
        }
    }
}

bool FolderRun::Begin(const std::string& path, StoredKeys known, bool keysAtHand, bool inbox,
                      InboxSnapshot* snapshot, const ImapMailbox* listed, const std::function<void()>& beforeAsking) {
    path_ = path;
    stored_ = std::move(known);
    keysAtHand_ = keysAtHand;
    snapshot_ = snapshot;
    inboxKept_ = inbox && record_.View == FolderSlot::Inbox && snapshot != nullptr;
    // A folder whose state was kept is first asked its STATUS, which the server answers without
    // opening it: the same values as kept, and rows that lack nothing, end its run there.
    before_ = condStore_ ? store_.SyncState(record_) : std::nullopt;
    const bool statusFirst = before_ && !keysAtHand && (client_.Has("CONDSTORE") || client_.Has("QRESYNC"));
    // The store is asked while the server answers the STATUS, or opens and searches the folder. A folder
    // whose STATUS came with the listing needs the answer before anything is sent: it is read here, as a
    // thread of its own would only add its start to each folder of a resync.
    if (statusFirst && listed != nullptr) lackFirst_ = ReadLacking();
    else lacking_.emplace(RunAside([this] { return ReadLacking(); }));
    std::optional<ImapMailbox> status;
    if (statusFirst) {
        if (listed == nullptr && beforeAsking) beforeAsking();
        status = listed != nullptr ? *listed : client_.Status(path, stop_);
        if (status && status->HighestModSeq && status->UidValidity == before_->Validity &&
            status->UidNext == before_->UidNext && status->Exists == before_->Exists &&
            *status->HighestModSeq == before_->Modseq && Unchanged(*before_))
            return false;
    }
    // Where only flags changed, the changed messages alone are asked with the EXAMINE (changed_).
    if (status && status->UidValidity == before_->Validity && Lack().Nothing() && status->HighestModSeq &&
        status->UidNext == before_->UidNext && status->Exists == before_->Exists && status->Exists > 0 &&
        before_->Modseq <= *status->HighestModSeq) {
        const unsigned items = FetchItem::Flags | (gmail_ ? FetchItem::ThreadId : 0u);
        const std::vector<std::string> tags =
            client_.Send(stop_, {client_.OpenCommand(path, true, condStore_), FetchCommand("1:*", items, before_->Modseq)});
        opening_ = tags[0];
        changed_ = PendingFetch{tags[1], items};
        return true;
    }
    // An answer to the EXAMINE that says otherwise than the STATUS has the early fetches' answers read
    // and dropped, and the flags asked again as it says.
    if (status && status->UidValidity == before_->Validity && Lack().Nothing()) {
        const FolderKeys keys(record_, before_->Validity);
        std::vector<std::uint32_t> uids;
        for (const KeyTail& group : stored_())
            for (const StoredKey& key : group.keys)
                if (auto uid = keys.UidOf(key, group.tail)) uids.push_back(*uid);
        std::sort(uids.begin(), uids.end());
        uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
        if (!uids.empty()) {
            prefetch_.emplace();
            prefetch_->uids = std::move(uids);
            prefetch_->fetches = KnownRequests(prefetch_->uids, std::nullopt);
        }
    }
    // The search goes with the EXAMINE: one round trip for both. Its answer is read once the folder
    // needs it, or passed over when the run ends before (every answer is read, so the connection stays
    // in step for the next folder).
    std::vector<std::string> commands{client_.OpenCommand(path, true, condStore_), "UID SEARCH NOT DELETED"};
    if (prefetch_)
        for (std::size_t i = 0; i < prefetch_->fetches.requests.size() && i < kAhead; ++i) {
            const FetchRequest& request = prefetch_->fetches.requests[i];
            commands.push_back(FetchCommand(request.chunk, request.items, request.changedSince));
        }
    std::vector<std::string> tags = client_.Send(stop_, commands);
    opening_ = tags[0];
    searching_ = tags[1];
    if (prefetch_) prefetch_->tags.assign(tags.begin() + 2, tags.end());
    return true;
}

bool FolderRun::Closed() const { return changed_.has_value(); }

void FolderRun::Abandon() {
    try {
        client_.ReceiveOpen(stop_, opening_, path_, true, condStore_);
    } catch (const ImapCommandException&) {
    }
    try {
        if (searching_) Searched();
    } catch (const ImapCommandException&) {
    }
    DropPrefetch();
}

void FolderRun::MergeKnown(bool alone) {
    // Flags, removals and the kept state are all a folder without new messages writes: nothing the next
    // folder reads depends on them, so they are merged while it is asked. Fill-ins of what rows lack are
    // read by the next folder's run, and new messages are merged in order: those wait for the merge left.
    if (after_ != nullptr && alone && known_.Roots.empty() && known_.Recipients.empty() &&
        known_.Attachments.empty() && known_.GmailIds.empty()) {
        after_->Post([store = &store_, record = record_, batch = std::make_shared<MergeBatch>(std::move(known_))] {
            MergeInto(*store, record, *batch);
        });
        after_->Check();
    } else {
        if (after_ != nullptr) after_->Drain();
        Merge(known_);
    }
}

bool FolderRun::FinishChanged(const ImapMailbox& box, const std::optional<FolderSyncState>& kept,
                              std::vector<ImapSummary> answers) {
    if (!kept) return false;
    // The messages the kept state describes are the stored rows, all undeleted below its UIDNEXT; with
    // the same UIDNEXT and count none came or went, so only a changed message can differ. One marked
    // deleted leaves the folder's rows, one no longer marked joins them: both are the whole reading's.
    std::vector<std::string> keys;
    keys.reserve(answers.size());
    for (const ImapSummary& s : answers) {
        // An update without its UID, unasked: what changed after the EXAMINE is above the HIGHESTMODSEQ kept.
        if (s.Uid == 0) continue;
        if (!s.HasFlags || s.Deleted || s.Uid >= box.UidNext) return false;
        keys.push_back(keys_->Of(s.Uid));
    }
    if (!store_.Unstored(record_.Account, keys).empty()) return false;
    ThrowIfCancelled(stop_);
    for (const ImapSummary& s : answers) {
        if (s.Uid == 0) continue;
        flags_.emplace_back(s.Uid, std::pair<bool, bool>{!s.Seen, s.Flagged});
        if (s.ThreadId) threads_.emplace_back(s.Uid, *s.ThreadId);
    }
    FillByKey(known_.Flags, flags_, *keys_);
    FillByKey(known_.Threads, threads_, *keys_);
    known_.FlagsChanged = true;
    KeepNoArrivals(*kept);
    known_.WritesSyncState = true;
    known_.SyncState = FolderSyncState{validity_, *box.HighestModSeq, box.UidNext, box.Exists, kept->LastUid};
    MergeKnown(true);
    return true;
}

std::optional<int> FolderRun::Finish(bool followed) {
    const std::string& path = path_;
    ImapMailbox box;
    try {
        box = client_.ReceiveOpen(stop_, opening_, path, true, condStore_);
    } catch (const ImapCommandException&) {
        // The search and fetches of a folder that did not open are refused too.
        try {
            if (searching_) Searched();
        } catch (const ImapCommandException&) {
        }
        DropPrefetch();
        throw;
    }
    validity_ = box.UidValidity;
    keys_.emplace(record_, validity_);
    // Only the flags change in a folder whose UIDVALIDITY, UIDNEXT and count are as the last whole run
    // left them; none did when its HIGHESTMODSEQ is the same too. A folder whose rows lack nothing then
    // needs no more reading.
    std::optional<FolderSyncState> kept = box.HighestModSeq ? before_ : std::nullopt;
    if (kept && (kept->Validity != box.UidValidity || kept->UidNext != box.UidNext || kept->Exists != box.Exists ||
                 kept->Modseq > *box.HighestModSeq))
        kept.reset();
    // Keys at hand must all be of the folder as it stands: a stray one is removed by the whole reading.
    if (kept && keysAtHand_) {
        const std::uint32_t last = kept->LastUid;
        for (const KeyTail& group : stored_())
            for (const StoredKey& key : group.keys)
                if (auto uid = keys_->UidOf(key, group.tail); !uid || *uid > last) kept.reset();
    }
    if (changed_) {
        // What the run needs beyond the changed messages' answers goes out once they are read, when
        // nothing of a later folder is on the line behind them. A server that refuses that fetch is
        // read the old way.
        std::size_t unreadable = 0;
        std::optional<std::vector<ImapSummary>> answers;
        try {
            answers = ReceiveFetch(client_, *std::exchange(changed_, std::nullopt), stop_, &unreadable);
        } catch (const ImapCommandException&) {
        }
        if (answers && unreadable == 0 && FinishChanged(box, kept, std::move(*answers))) return 0;
        if (followed) return std::nullopt;
        searching_ = client_.Send(stop_, "UID SEARCH NOT DELETED");
    }
    if (kept && kept->Modseq == *box.HighestModSeq && Unchanged(*kept)) {
        PassOver();
        return 0;
    }
    const std::optional<std::uint64_t> changedSince =
        kept ? std::optional<std::uint64_t>(kept->Modseq) : std::nullopt;
    std::vector<std::uint32_t> uids;
    try {
        uids = Searched();
    } catch (const ImapCommandException&) {
        DropPrefetch();
        throw;
    }
    // Fetches sent early stand only when the folder is as the STATUS said: the same UIDVALIDITY (so the
    // same UIDs), and asked as its answer to the EXAMINE makes them.
    if (prefetch_ && (validity_ != before_->Validity || changedSince)) {
        prefetch_->answered.clear();
        DropPrefetch();
    }
    server_ = UidSet(uids);
    // The folder's stored keys name UIDs of its current UIDVALIDITY; any other key is gone from it.
    std::vector<std::uint32_t> named;
    for (const KeyTail& group : stored_())
        for (const StoredKey& key : group.keys) {
            if (auto uid = keys_->UidOf(key, group.tail)) named.push_back(*uid);
            else known_.Removed.emplace_back(key.key);
        }
    const UidSet stored(std::move(named));
    std::vector<std::uint32_t> knownUids, newUids;
    knownUids.reserve(std::min(uids.size(), stored.Sorted().size()));
    for (std::uint32_t uid : uids) (stored.Contains(uid) ? knownUids : newUids).push_back(uid);
    // Behind a later folder's commands, any command of this folder would reach that folder instead.
    if (followed && (!prefetch_ || !newUids.empty() || prefetch_->tags.size() < prefetch_->fetches.requests.size())) {
        DropPrefetch();
        return std::nullopt;
    }
    const Lacking lack = lackFirst_ ? std::move(*lackFirst_) : lacking_->Get();
    if (roots_) FetchMissingRoots(uids, UidsOf(lack.roots, *keys_));
    missingRecipients_ = UidsOf(lack.recipients, *keys_);
    missingAttachments_ = UidsOf(lack.attachments, *keys_);
    missingGmail_ = UidsOf(lack.gmail, *keys_);
    if (prefetch_) {
        // The stored rows' UIDs stand for those of the search: flags of rows gone are never answered.
        FetchKnown(prefetch_->fetches, prefetch_->tags, std::move(prefetch_->answered));
    } else {
        FetchKnown(KnownRequests(knownUids, changedSince));
    }

    ThrowIfCancelled(stop_);
    for (std::uint32_t uid : stored.Sorted())
        if (!server_.Contains(uid)) known_.Removed.push_back(keys_->Of(uid));
    // Once all read is merged the next run may start from here, unless some answer lines were left out
    // (their messages must be asked for again), when the kept state is forgotten instead. The state goes
    // in the transaction of the folder's last merge: this one with no new messages, else the batch of
    // the last chunk, handed over once every answer is read.
    auto keepState = [&](MergeBatch& batch) {
        batch.WritesSyncState = box.HighestModSeq.has_value();
        if (box.HighestModSeq && unreadable_ == 0)
            batch.SyncState = FolderSyncState{validity_, *box.HighestModSeq, box.UidNext, box.Exists,
                                              server_.Empty() ? 0 : server_.Sorted().back()};
    };
    if (newUids.empty()) keepState(known_);
    MergeKnown(newUids.empty());
    std::sort(newUids.begin(), newUids.end(), std::greater<>());
    unsigned items = FetchItem::Flags | FetchItem::InternalDate | FetchItem::Envelope | FetchItem::Structure;
    items |= gmail_ ? (FetchItem::ThreadId | FetchItem::GmailId) : FetchItem::References;
    // Only the INBOX keeps its arrivals (for the filing rules), and only when they will be filed: a first
    // synchronisation's would be a copy of the whole folder in memory, never read. Other folders just
    // count them.
    const bool keep = inboxKept_ && store_.FilesArrivals(record_.Account, validity_);
    std::vector<CachedMail> arrived;
    if (keep) arrived.reserve(newUids.size());
    int added = 0;
    std::int32_t unread = 0;
    std::optional<std::string> newest;
    // Each chunk is merged on the worker's thread while the next ones are fetched, so the store's commits
    // cost no time on the wire. Merges run one at a time and in order, one merging while at most one more
    // waits. A failed merge stops them: the chunks after it are never merged, and its failure comes back
    // from the next hand-over or from Close. Once cancelled no merge starts: the cancellation comes back
    // instead. What they added is counted on that thread, in order, and read here once it is closed.
    SerialWorker merger(SerialWorker::Options{.SkipAfterFailure = true, .MaxWaiting = 1});
    auto handOver = [&](std::unique_ptr<MergeBatch> batch) {
        merger.Post([this, keep, &added, &arrived, &unread, &newest, batch = std::shared_ptr<MergeBatch>(std::move(batch))] {
            ThrowIfCancelled(stop_);
            Merge(*batch);
            added += static_cast<int>(batch->Added.size());
            unread += static_cast<std::int32_t>(
                std::count_if(batch->Added.begin(), batch->Added.end(), [](const CachedMail& m) { return m.Unread; }));
            if (!newest && !batch->Added.empty()) newest = batch->Added.front().Name;
            if (keep) arrived.insert(arrived.end(), std::make_move_iterator(batch->Added.begin()),
                                     std::make_move_iterator(batch->Added.end()));
        });
        merger.Check();
    };
    // Later chunks' fetches are sent before this one's answers are read, so the line stays busy and the
    // server prepares them meanwhile. A server that answers several at once may mix them: answers for a
    // chunk still on its way are kept for it.
    std::vector<FetchRequest> chunks;
    Chunks(newUids, kNewChunk,
           [&](std::span<const std::uint32_t> chunk) { chunks.push_back(FetchRequest{chunk, items}); });
    std::vector<ImapSummary> early;
    auto batch = std::make_unique<MergeBatch>();
    std::size_t gathered = 0, mergeSize = kNewChunk;  // UIDs asked for in the batch, and when it goes
    try {
        auto later = [&](std::size_t at, std::uint32_t uid) {
            for (std::size_t next = at + 1; next < chunks.size() && next <= at + kAhead; ++next)
                if (InChunk(chunks[next].chunk, uid)) return true;
            return false;
        };
        Pipelined(chunks, kAhead, [&](std::size_t at, std::vector<ImapSummary> summaries) {
            const std::span<const std::uint32_t> chunk = chunks[at].chunk;
            std::vector<ImapSummary> kept;
            for (ImapSummary& s : early) (InChunk(chunk, s.Uid) ? summaries : kept).push_back(std::move(s));
            early = std::move(kept);
            for (ImapSummary& s : summaries) {
                if (!InChunk(chunk, s.Uid) && later(at, s.Uid)) {
                    early.push_back(std::move(s));
                    continue;
                }
                const std::string key = keys_->Of(s.Uid);
                // Threads of answers outside the search belong to messages added by other runs.
                if (s.ThreadId && server_.Contains(s.Uid)) batch->Threads[key] = *s.ThreadId;
                if (!s.Envelope || !InChunk(chunk, s.Uid)) continue;
                if (!gmail_) batch->Roots[key] = RootOf(store_, s);
                std::vector<FilePart> attachments = s.Attachments.value_or(std::vector<FilePart>{});
                if (!attachments.empty()) {
                    if (gmail_ && s.GmailId && *s.GmailId != 0) batch->GmailIds[key] = *s.GmailId;
                    batch->Attachments[key] = attachments;
                }
                batch->Added.push_back(NewMail(record_, key, s, attachments));
            }
            ThrowIfCancelled(stop_);
            gathered += chunk.size();
            if (gathered < mergeSize && at + 1 < chunks.size()) return;
            if (at + 1 == chunks.size()) keepState(*batch);
            handOver(std::exchange(batch, std::make_unique<MergeBatch>()));
            gathered = 0;
            mergeSize = std::min(mergeSize * 2, kMergeMost);
        });
    } catch (...) {
        // A run that ends early (the connection lost) still merges the chunks it read, complete as they
        // are, unless it was cancelled or a merge failed; a merge's failure then gives way to the one that
        // ended the run.
        try {
            if (!batch->Added.empty() && !stop_.stop_requested()) handOver(std::move(batch));
        } catch (...) {
        }
        try {
            merger.Close();
        } catch (...) {
        }
        throw;
    }
    merger.Close();

    if (inboxKept_) {
        snapshot_->Present = true;
        snapshot_->Validity = validity_;
        snapshot_->LastUid = server_.Empty() ? 0 : server_.Sorted().back();
        snapshot_->Mails = std::move(arrived);
        snapshot_->Unread = unread;
        snapshot_->Newest = newest.value_or(std::string());
    }
    return added;
}

}  // namespace

FolderSync::FolderSync(const MailTransport& transport, Options options)
    : transport_(transport), profile_(transport.Profile()), options_(options) {}

FolderSyncResult FolderSync::SyncFolders(FolderSyncStore& store, int account,
                                         std::optional<std::unordered_set<std::string>> known, std::stop_token stop,
                                         const std::optional<std::set<std::string>>& only,
                                         const std::function<bool()>& beforeEach) const {
    FolderSyncResult result;
    // Keys given are grouped while the client logs in; otherwise they are read from the store when a
    // folder first needs them, and never when none does.
    std::optional<KeysByPath> grouped;
    std::optional<Aside<KeysByPath>> grouping;
    if (known) grouping.emplace(RunAside([&known] { return GroupByPath(*known); }));
    // A run that reads every folder whole needs them for its first folder: they are read and grouped
    // while the client logs in. The set's nodes stay where they are when it is moved, so the grouped
    // views stay valid.
    struct Loaded {
        std::unordered_set<std::string> keys;
        KeysByPath grouped;
    };
    std::optional<Aside<Loaded>> loading;
    if (!known && !options_.ChangedSince)
        loading.emplace(RunAside([&store, account] {
            Loaded loaded{store.Keys(account), {}};
            loaded.grouped = GroupByPath(loaded.keys);
            return loaded;
        }, stop));
    // Keys given are checked against each folder as it opens. Keys read here for a changed folder are
    // not: a folder whose listed STATUS matches its kept state is passed over, as when none was read.
    bool keysGiven = known.has_value();
    auto keysByPath = [&]() -> KeysByPath& {
        if (grouping) {
            grouped = grouping->Get();
            grouping.reset();
        }
        if (!grouped && loading) {
            Loaded loaded = loading->Get();
            loading.reset();
            known = std::move(loaded.keys);
            grouped = std::move(loaded.grouped);
        }
        if (!grouped) {
            if (!known) known = store.Keys(account);
            grouped = GroupByPath(*known);
        }
        return *grouped;
    };
    ImapClient client;
    transport_.Login(client, false, stop);

    // Path → folder; the INBOX is always there, whatever the listing says.
    std::vector<std::pair<std::string, ServerFolder>> folders;
    auto put = [&](const std::string& path, ServerFolder folder) {
        auto at = std::find_if(folders.begin(), folders.end(), [&](const auto& f) { return f.first == path; });
        if (at != folders.end()) at->second = std::move(folder);
        else folders.emplace_back(path, std::move(folder));
    };
    put("INBOX", ServerFolder{"INBOX", {}, '/'});
    // Where the server can say so in the listing (LIST-STATUS), each folder's STATUS comes with it: a
    // folder whose kept state it matches costs nothing more.
    const bool listStatus =
        options_.ChangedSince && client.Has("LIST-STATUS") && (client.Has("CONDSTORE") || client.Has("QRESYNC"));
    std::unordered_map<std::string, ImapMailbox> listed;
    if (!(only && only->size() == 1 && only->contains("INBOX"))) {
        for (const ImapNamespace& ns : PersonalNamespaces(client, stop)) {
            std::vector<ServerFolder> found;
            if (listStatus) {
                for (ListedFolder& one : ListWithStatus(client, ns.Prefix, stop)) {
                    if (one.Status) listed[EqualsAsciiIgnoreCase(one.Folder.FullName, "INBOX") ? "INBOX" : one.Folder.FullName] = *one.Status;
                    found.push_back(std::move(one.Folder));
                }
            } else {
                found = ListFolders(client, ns.Prefix, stop);
            }
            for (ServerFolder& folder : found) {
                if (HasAttribute(folder, "\\Noselect") || HasAttribute(folder, "\\NonExistent")) continue;
                folder.Namespace = ns.Prefix;
                std::string path = EqualsAsciiIgnoreCase(folder.FullName, "INBOX") ? "INBOX" : folder.FullName;
                put(path, std::move(folder));
            }
        }
    }
    const bool gmail = MailTransport::GoogleAccount(profile_) && client.Has("X-GM-EXT-1");
    const bool roots = !MailTransport::GoogleAccount(profile_) && store.GroupsConversations(account);
    std::stable_sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) {
        auto last = [](const ServerFolder& f) {
            const auto kind = MailTransport::Kind(f);
            return kind == FolderSlot::Trash || kind == FolderSlot::Junk;
        };
        return !last(a.second) && last(b.second);
    });

    std::int32_t& total = result.Added;
    std::set<std::optional<FolderSlot>> kinds;
    std::vector<std::string> failed;
    bool changed = false;
    InboxSnapshot snapshot;
    static const std::vector<KeyTail> none;
    // The last merge of a folder that only changed runs here while the next folder is asked; one waits
    // at most. A failed merge skips those after it and comes back before the next folder starts.
    SerialWorker merges(SerialWorker::Options{.SkipAfterFailure = true, .MaxWaiting = 1});
    auto keysOf = [&keysByPath](const std::string& path) -> FolderRun::StoredKeys {
        return [&keysByPath, path]() -> const std::vector<KeyTail>& {
            const KeysByPath& all = keysByPath();
            auto at = all.find(path);
            return at != all.end() ? at->second : none;
        };
    };
    auto statusOf = [&listed](const std::string& path) -> const ImapMailbox* {
        const auto at = listed.find(path);
        return at != listed.end() ? &at->second : nullptr;
    };
    auto ended = [&](const FolderStart& start, int added) {
        total += added;
        if (start.Path == "INBOX" && snapshot.Present) {
            result.NewUnread = snapshot.Unread;
            result.NewSender = snapshot.Newest;
        }
    };
    auto counted = [&](const FolderStart& start) {
        if (start.Run.Unreadable() > 0) result.Unreadable.emplace_back(start.Path, start.Run.Unreadable());
    };
    auto start = [&](const std::string& path, const MailFolder& record) {
        return std::make_unique<FolderStart>(path, record, store, client, gmail, roots, options_.ChangedSince, stop, &merges);
    };
    // Each folder's opening commands go out before the answers of the folders before it are read, while
    // those send nothing more (only their flags changed, as the listing's STATUS said): the server opens
    // the next folders while this side reads and merges, and a run of such folders waits for one round
    // trip. A folder that then opens otherwise than its STATUS said, or whose answers no longer stand
    // (the store changed meanwhile), is run again once the others are done, alone on the line.
    std::deque<std::unique_ptr<FolderStart>> sent;  // in the order sent; only the last may send more
    std::vector<std::pair<std::string, MailFolder>> again;
    auto finish = [&] {
        const std::unique_ptr<FolderStart> run = std::move(sent.front());
        sent.pop_front();
        try {
            const std::optional<int> added = run->Run.Finish(!sent.empty());
            if (!added) {
                again.emplace_back(run->Path, run->Record);
                return;
            }
            ended(*run, *added);
        } catch (const ImapCommandException&) {
            failed.push_back(run->Path);
        }
        counted(*run);
    };
    auto finishAll = [&] {
        while (!sent.empty()) finish();
    };
    for (const auto& [path, folder] : folders) {
        ThrowIfCancelled(stop);
        // A folder that may send more ends before the next folder starts, as before beforeEach: what the
        // caller does there (moves) finds its merges done.
        if (!sent.empty() && !sent.back()->Run.Closed()) finishAll();
        merges.Check();
        if (beforeEach && beforeEach()) {
            changed = true;
            for (; !sent.empty(); sent.pop_front()) {
                sent.front()->Run.Abandon();
                again.emplace_back(sent.front()->Path, sent.front()->Record);
            }
            if (grouping) grouping->Get();
            grouping.reset();
            loading.reset();  // waits for a started read and drops it
            grouped.reset();
            known.reset();
            keysGiven = false;
        }
        const auto kind = MailTransport::Kind(folder);
        const bool first = kinds.insert(kind).second;
        if (only && !only->contains(path)) continue;
        std::unique_ptr<FolderStart> next =
            start(path, store.Register(account, path, first ? kind : std::nullopt,
                                       static_cast<char16_t>(static_cast<unsigned char>(folder.Delimiter))));
        bool opened = false;
        try {
            opened = next->Run.Begin(path, keysOf(path), keysGiven, path == "INBOX", &snapshot, statusOf(path), finishAll);
        } catch (const ImapCommandException&) {
            failed.push_back(path);
        }
        if (!opened) {
            ended(*next, 0);
            counted(*next);
            continue;
        }
        sent.push_back(std::move(next));
        while (sent.size() > kFoldersAhead) finish();
    }
    finishAll();
    for (const auto& [path, record] : again) {
        ThrowIfCancelled(stop);
        merges.Check();
        const std::unique_ptr<FolderStart> run = start(path, record);
        try {
            ended(*run, run->Run.Run(path, keysOf(path), keysGiven, path == "INBOX", &snapshot, statusOf(path)));
        } catch (const ImapCommandException&) {
            failed.push_back(path);
        }
        counted(*run);
    }
    client.Disconnect(stop);
    merges.Close();

    if (!failed.empty()) {
        std::string joined;
        for (const std::string& path : failed) joined += (joined.empty() ? "" : ", ") + path;
        throw FolderSyncException(joined);
    }
    if (!changed) {
        if (only) {
            for (const std::string& path : *only)
                if (std::none_of(folders.begin(), folders.end(), [&](const auto& f) { return f.first == path; }))
                    throw FolderSyncException(std::nullopt);
        } else {
            std::unordered_set<std::string> paths;
            for (const auto& f : folders) paths.insert(f.first);
            // Only the keys of folders the server no longer lists are ever removed there; they are read
            // when some folder record is really gone, or when they are at hand.
            std::unordered_map<std::string, std::vector<std::string>> absent;
            const std::vector<std::string> recorded =
                grouped || grouping ? std::vector<std::string>{} : store.FolderPaths(account);
            const bool gone = grouped || grouping ||
                              std::any_of(recorded.begin(), recorded.end(),
                                          [&](const std::string& path) { return !paths.contains(path); });
            for (const auto& [path, groups] : gone ? keysByPath() : KeysByPath{}) {
                if (paths.contains(path)) continue;
                std::vector<std::string>& keys = absent[path];
                for (const KeyTail& group : groups)
                    for (const StoredKey& key : group.keys) keys.emplace_back(key.key);
            }
            store.RemoveAbsentFolders(account, paths, absent);
        }
        if (snapshot.Present)
            result.Arrivals =
                InboxArrivals{true, std::move(snapshot.Mails), account, snapshot.Validity, snapshot.LastUid};
    }
    return result;
}

FolderSyncResult FolderSync::RefreshAffected(FolderSyncStore& store, int account, const std::set<std::string>& folders,
                                             std::stop_token stop) const {
    if (profile_.Pop || !store.Holds(account, profile_) || folders.empty()) throw InvalidOperationException();
    return SyncFolders(store, account, std::nullopt, stop, folders);
}

}  // namespace tarnwick
