/*
 * Talks to an open IMAP folder through an ImapClient: lists folders, searches, fetches, changes
 * flags, moves messages, and turns the answers into plain structs. Summaries and searches go out
 * as command text and come back through ImapAnswer or a small hand-written reader; most other
 * operations are libetpan calls inside ImapClient::Run, whose C results are copied and then freed.
 * SendFetch and ReceiveFetch are two halves of one command, so a caller can have several under way
 * but must receive them in the order sent. UIDs are sorted and folded into runs before they are
 * sent. Server refusals come out as exceptions from the client, and nothing is remembered here
 * between calls.
 */
#include "mail/ImapFetch.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "mail/ImapAnswer.h"
#include "mail/EtpanOwned.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "text/Case.h"
#include "text/Charset.h"
#include "text/Mime.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {


// Frees a libetpan result list with the function that belongs to its kind, since a plain
// clist_free would release only the cells and leak what they point to. LIST answers need
// mailimap_list_result_free, FETCH answers mailimap_fetch_list_free.
struct ClistDeleter {
    void (*free)(clist*);
    void operator()(clist* list) const {
        if (list != nullptr) free(list);
    }
};

// The cast to T is unchecked, so the caller has to name the type the list really holds. A null
// list counts as empty, because libetpan leaves optional lists null.
template <class T, class F>
void Each(clist* list, F&& f) {
    if (list == nullptr) return;
    for (clistiter* i = clist_begin(list); i != nullptr; i = clist_next(i)) f(static_cast<T*>(clist_content(i)));
}

// Servers send 8-bit text in answers as their mail had it, and GMime decodes only the encoded words
// around it: what goes on to the store is valid UTF-8 (U+FFFD for each byte that is not).
std::string Valid(std::string_view text) { return IsValidUtf8(text) ? std::string(text) : ToValidUtf8(text); }

// Plain text is returned as it stands; anything with an encoded word ("=?"), a control character
// such as a folded line's CR, or invalid UTF-8 goes through the decoder. "Grüße" takes the short
// way, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=" the long one. Bytes of 0x80 and above pass the control test
// whether char is signed or not.
std::string Decoded(std::string_view plain) {
    if (plain.empty()) return {};
    // Most names and subjects are plain text on one line, ASCII or UTF-8: nothing to decode.
    if (plain.find("=?") == std::string_view::npos &&
        std::none_of(plain.begin(), plain.end(), [](char c) { return (c >= 0 && c < 0x20) || c == 0x7F; }) &&
        IsValidUtf8(plain))
        return std::string(plain);
    return DecodeHeaderText(plain);
}


// Seconds since the Unix epoch for a Date header's text; none when it is empty or GMime cannot
// read it.
std::optional<std::int64_t> HeaderDate(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // GMime wants a terminated C string and a view is not one. The copy ends at the first NUL, or
    // takes the whole text when there is none (substr accepts npos).
    const std::string raw(text.substr(0, text.find('\0')));
    GDateTime* parsed = g_mime_utils_header_decode_date(raw.c_str());
    if (parsed == nullptr) return std::nullopt;
    std::int64_t seconds = g_date_time_to_unix(parsed);
    g_date_time_unref(parsed);
    return seconds;
}

// The value of the one header field a HEADER.FIELDS section holds, unfolded.
std::optional<std::string> FieldValue(const char* data, std::size_t length) {
    std::string_view block(data, length);
    // The first colon ends the field's name; later ones belong to the value. A message without the
    // field answers with nothing but the blank line, which has no colon and so gives none.
    std::size_t colon = block.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string value;
    // Unfolding puts a space for each CR and LF, so "References: <a@x>\r\n <b@x>\r\n\r\n" becomes
    // "<a@x>   <b@x>" once the ends are trimmed. Runs of blanks inside the value stay.
    for (char c : block.substr(colon + 1)) {
        if (c == '\r' || c == '\n') c = ' ';
        value += c;
    }
    std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    std::size_t last = value.find_last_not_of(" \t");
    return Valid(std::string_view(value).substr(first, last - first + 1));
}

using Node = ImapAnswer::Node;

std::vector<ImapAddress> Addresses(Node list) {
    std::vector<ImapAddress> out;
    if (!list.IsList()) return out;
    Node a = list.First();
    for (std::uint32_t i = 0; i < list.Count(); ++i, a = a.Next()) {
        // Group syntax comes as a start marker (no host) and an end marker (no mailbox): neither is a mailbox.
        if (!a.IsList() || a.Count() < 4) continue;
        const Node name = a.First(), route = name.Next(), mailbox = route.Next(), host = mailbox.Next();
        if (!mailbox.IsText() || !host.IsText()) continue;
        ImapAddress address;
        // Without a name the field stays empty, and AddressText then writes the bare address.
        if (name.IsText()) address.Name = Decoded(name.Text());
        address.Address = Valid(std::string(mailbox.Text()).append("@").append(host.Text()));
        out.push_back(std::move(address));
    }
    return out;
}

// None for a value that is not text, such as NIL, so that a missing field stays different from an
// empty one.
std::optional<std::string> Text(Node n) {
    if (!n.IsText()) return std::nullopt;
    return Valid(n.Text());
}

// The fields have no names, only a fixed order: date, subject, from, sender, reply-to, to, cc,
// bcc, in-reply-to, message-id. The count is checked first because every step below relies on its
// position; a shorter list gives an empty envelope. A skipped field still needs its Next(), or all
// later ones would shift by one.
ImapEnvelope Envelope(Node e) {
    ImapEnvelope out;
    if (!e.IsList() || e.Count() < 10) return out;
    Node at = e.First();
    if (at.IsText()) out.Date = HeaderDate(at.Text());
    at = at.Next();
    if (at.IsText()) out.Subject = Decoded(at.Text());
    at = at.Next();
    out.From = Addresses(at);
    at = at.Next().Next();  // the Sender is not read
    out.ReplyTo = Addresses(at);
    at = at.Next();
    out.To = Addresses(at);
    at = at.Next();
    out.Cc = Addresses(at);
    at = at.Next().Next();  // nor the Bcc
    out.InReplyTo = Text(at);
    out.MessageId = Text(at.Next());
    return out;
}

// Reads one FETCH answer, a flat list of names and values in turn. Items are matched by name, so
// the server may send them in any order, and unknown ones are passed over. `wanted` is the mask of
// the request and decides only what is made of a BODYSTRUCTURE.
ImapSummary Summary(Node items, unsigned wanted) {
    ImapSummary summary;
    Node name = items.First();
    // Two nodes are taken per round; i + 1 keeps a last name without a value from being read as a
    // pair.
    for (std::uint32_t i = 0; i + 1 < items.Count(); i += 2, name = name.Next().Next()) {
        const Node value = name.Next();
        const std::string_view item = name.Text();
        if (EqualsAsciiIgnoreCase(item, "UID")) {
            const auto uid = value.Number();
            // UIDs are 32-bit in IMAP: a larger number leaves the field at its default instead of
            // being cut down to another message's UID.
            if (uid && *uid <= UINT32_MAX) summary.Uid = static_cast<std::uint32_t>(*uid);
        } else if (EqualsAsciiIgnoreCase(item, "FLAGS")) {
            // Set even for an empty list, so a message with no flags can be told from an answer
            // that did not carry FLAGS.
            summary.HasFlags = true;
            Node flag = value.First();
            for (std::uint32_t k = 0; k < value.Count(); ++k, flag = flag.Next()) {
                if (EqualsAsciiIgnoreCase(flag.Text(), "\\Seen")) summary.Seen = true;
                if (EqualsAsciiIgnoreCase(flag.Text(), "\\Flagged")) summary.Flagged = true;
                if (EqualsAsciiIgnoreCase(flag.Text(), "\\Deleted")) summary.Deleted = true;
            }
        } else if (EqualsAsciiIgnoreCase(item, "INTERNALDATE")) {
            if (value.IsText()) summary.InternalDate = ImapInternalDate(value.Text());
        } else if (EqualsAsciiIgnoreCase(item, "ENVELOPE")) {
            if (value.IsList()) summary.Envelope = Envelope(value);
        } else if (EqualsAsciiIgnoreCase(item, "BODYSTRUCTURE")) {
            if (value.IsList() && (wanted & (FetchItem::Structure | FetchItem::Parts))) {
                ImapBodyPart body = ReadBodyStructure(value);
                // The attachments have to be read before the next line moves the body away.
                if (wanted & FetchItem::Structure) summary.Attachments = AttachmentsOf(body);
                if (wanted & FetchItem::Parts) summary.Body = std::move(body);
            }
        } else if (StartsWithAsciiIgnoreCase(item, "BODY[HEADER.FIELDS")) {
            // The name was matched by its beginning only, because the server repeats the list of
            // header fields after it and may write that part in its own way.
            if (value.IsText()) summary.References = FieldValue(value.Text().data(), value.Text().size());
        } else if (EqualsAsciiIgnoreCase(item, "RFC822.SIZE")) {
            summary.Size = value.Number();
        } else if (EqualsAsciiIgnoreCase(item, "BODY[HEADER]")) {
            if (value.IsText()) summary.Header = std::string(value.Text());
        } else if (EqualsAsciiIgnoreCase(item, "X-GM-LABELS")) {
            std::vector<std::string> labels;
            Node label = value.First();
            for (std::uint32_t k = 0; value.IsList() && k < value.Count(); ++k, label = label.Next())
                if (label.IsText()) labels.emplace_back(Valid(label.Text()));
            // An empty label list is stored too, which keeps "no labels" apart from "labels not
            // sent".
            summary.Labels = std::move(labels);
        } else if (EqualsAsciiIgnoreCase(item, "X-GM-THRID")) {
            summary.ThreadId = value.Number();
        } else if (EqualsAsciiIgnoreCase(item, "X-GM-MSGID")) {
            summary.GmailId = value.Number();
        }
    }
    return summary;
}

// The UIDs in ascending order without repeats, as runs of consecutive numbers (first, last).
std::vector<std::pair<std::uint32_t, std::uint32_t>> UidRuns(std::span<const std::uint32_t> uids) {
    // Runs can only be found in sorted order, and a repeated UID would break one in two. The UIDs
    // 7, 5, 6, 6, 9 become 5, 6, 7, 9 and then the runs (5,7) and (9,9).
    std::vector<std::uint32_t> sorted(uids.begin(), uids.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::size_t i = 0; i < sorted.size();) {
        // j moves to the last UID of the run that starts at i. The + 1 in the comparison cannot
        // wrap there: 4294967295 could only be the last element, and the size check stops first.
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        runs.emplace_back(sorted[i], sorted[j]);
        i = j + 1;
    }
    return runs;
}

// "1:5,9,12:14" for the UIDs.
std::string SequenceSet(std::span<const std::uint32_t> uids) {
    // No UIDs give an empty text, which IMAP does not accept as a set; SendFetch and
    // RemoveGmailLabel return before they would send one.
    std::string set;
    for (const auto& [first, last] : UidRuns(uids)) {
        if (!set.empty()) set += ',';
        set += std::to_string(first);
        if (last > first) set += ':' + std::to_string(last);
    }
    return set;
}

// The same runs as a libetpan set, for the operations that go through the library. The returned
// pointer owns the set and must outlive the call that uses it. Adding a run fails only when memory
// runs out, hence bad_alloc.
SetPtr UidSet(std::span<const std::uint32_t> uids) {
    SetPtr set(mailimap_set_new_empty());
    if (!set) throw std::bad_alloc();
    for (const auto& [first, last] : UidRuns(uids))
        if (mailimap_set_add_interval(set.get(), first, last) != MAILIMAP_NO_ERROR) throw std::bad_alloc();
    return set;
}

// Takes the result of a libetpan constructor directly, since a null attribute is caught here. Once
// added, the attribute belongs to the fetch type and is freed with it.
void Add(mailimap_fetch_type* type, mailimap_fetch_att* att) {
    if (att == nullptr || mailimap_fetch_type_new_fetch_att_list_add(type, att) != MAILIMAP_NO_ERROR)
        throw std::bad_alloc();
}

}  // namespace

// Where personal folders live and what separates their levels. A server without NAMESPACE gets one
// default entry, so the caller still has a place to list; one that answers NIL for the personal
// namespaces gives an empty list.
std::vector<ImapNamespace> PersonalNamespaces(ImapClient& client, std::stop_token stop) {
    if (!client.Has("NAMESPACE")) return {ImapNamespace{}};
    mailimap_namespace_data* data = nullptr;
    client.Run(stop, "NAMESPACE", [&] { return mailimap_namespace(client.Session(), &data); });
    std::vector<ImapNamespace> out;
    if (data != nullptr && data->ns_personal != nullptr)
        Each<mailimap_namespace_info>(data->ns_personal->ns_data_list, [&](mailimap_namespace_info* info) {
            out.push_back(ImapNamespace{DecodeMailboxName(info->ns_prefix), info->ns_delimiter});
        });
    // The entries above hold decoded copies, so the library's structure can go.
    if (data != nullptr) mailimap_namespace_data_free(data);
    return out;
}

// "*" also matches across hierarchy delimiters, so this returns the whole tree under the prefix:
// "INBOX." asks for "INBOX.*", an empty prefix for every folder.
std::vector<ServerFolder> ListFolders(ImapClient& client, const std::string& prefix, std::stop_token stop) {
    return ListMatching(client, prefix + "*", stop);
}

// The pattern may hold the LIST wildcards "*" and "%". It is encoded as mailbox names are on the
// wire, and the names in the answer are decoded back to UTF-8.
std::vector<ServerFolder> ListMatching(ImapClient& client, const std::string& utf8Pattern, std::stop_token stop) {
    clist* list = nullptr;
    const std::string pattern = EncodeMailboxName(utf8Pattern);
    client.Run(stop, "LIST", [&] { return mailimap_list(client.Session(), "", pattern.c_str(), &list); });
    // Ownership is taken before the conversion starts, so the list is freed even if building a
    // folder throws.
    std::unique_ptr<clist, ClistDeleter> owned(list, ClistDeleter{mailimap_list_result_free});
    std::vector<ServerFolder> out;
    Each<mailimap_mailbox_list>(list, [&](mailimap_mailbox_list* box) {
        if (box->mb_name == nullptr) return;
        ServerFolder folder;
        folder.FullName = DecodeMailboxName(box->mb_name);
        folder.Delimiter = box->mb_delimiter;
        if (const mailimap_mbx_list_flags* flags = box->mb_flag; flags != nullptr) {
            // libetpan sorts the attributes into two places: one of Marked, Noselect or Unmarked
            // in mbf_sflag, the others in a list. Both are spelled out again as the server writes
            // them. Extension attributes are held without their backslash, so "HasChildren"
            // becomes "\HasChildren".
            if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG) {
                switch (flags->mbf_sflag) {
                    case MAILIMAP_MBX_LIST_SFLAG_MARKED: folder.Attributes.emplace_back("\\Marked"); break;
                    case MAILIMAP_MBX_LIST_SFLAG_NOSELECT: folder.Attributes.emplace_back("\\Noselect"); break;
                    case MAILIMAP_MBX_LIST_SFLAG_UNMARKED: folder.Attributes.emplace_back("\\Unmarked"); break;
                    default: break;
                }
            }
            Each<mailimap_mbx_list_oflag>(flags->mbf_oflags, [&](mailimap_mbx_list_oflag* o) {
                if (o->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS)
                    folder.Attributes.emplace_back("\\Noinferiors");
                else if (o->of_flag_ext != nullptr)
                    folder.Attributes.emplace_back(std::string("\\") + o->of_flag_ext);
            });
        }
        out.push_back(std::move(folder));
    });
    return out;
}

// Leaves out messages marked \Deleted but not yet expunged, among them originals that
// CopyThenExpunge had to leave in the folder.
std::vector<std::uint32_t> SearchUndeleted(ImapClient& client, std::stop_token stop) {
    return SearchWhere(client, "NOT DELETED", stop);
}

// The criteria go into the command as they are and must already be valid IMAP search syntax on one
// line.
std::vector<std::uint32_t> SearchWhere(ImapClient& client, std::string_view criteria, std::stop_token stop) {
    // A folder of many thousands answers with one long line: read here, without a list cell per UID.
    return ReadSearch(client.Command(stop, "UID SEARCH", "UID SEARCH " + std::string(criteria)));
}

// Collects the UIDs of every "* SEARCH" line, so "* SEARCH 4 7 12" gives 4, 7, 12; other untagged
// lines are skipped, and a search without matches gives an empty list.
std::vector<std::uint32_t> ReadSearch(std::string_view answer) {
    std::vector<std::uint32_t> uids;
    std::string_view rest(answer);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!StartsWithAsciiIgnoreCase(line, "* SEARCH")) continue;
        // 8 is the length of "* SEARCH".
        line.remove_prefix(8);
        while (!line.empty()) {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\r')) line.remove_prefix(1);
            if (line.empty()) break;
            std::uint32_t uid = 0;
            auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), uid);
            // An unreadable item fails the whole answer, because a caller could not tell a
            // shortened list from a complete one. That covers text, 0 (never a UID) and numbers
            // above 32 bits, which from_chars reports as out of range. For "12x" the 12 is taken
            // and the next round throws at the "x".
            if (error != std::errc() || uid == 0)
                throw AnswerUnreadableException(mailtext::AnswerUnreadable, " imap=Unreadable",
                                           std::make_exception_ptr(std::runtime_error("UID SEARCH: not a UID")));
            uids.push_back(uid);
            line.remove_prefix(static_cast<std::size_t>(next - line.data()));
        }
    }
    return uids;
}

// Writes the command and returns without waiting, so several fetches can share one round trip.
// With no UIDs nothing is sent and the tag stays empty, which ReceiveFetch takes as "nothing to
// read". The item mask travels along because the answer is read by it.
PendingFetch SendFetch(ImapClient& client, std::span<const std::uint32_t> uids, unsigned items, std::stop_token stop,
                       std::optional<std::uint64_t> changedSince) {
    if (uids.empty()) return {};
    return PendingFetch{client.Send(stop, FetchCommand(uids, items, changedSince)), items};
}

std::string FetchCommand(std::span<const std::uint32_t> uids, unsigned items, std::optional<std::uint64_t> changedSince) {
    return FetchCommand(SequenceSet(uids), items, changedSince);
}

// UID is always asked for, since a FETCH answer otherwise names a message only by its sequence
// number. The set "3:5" with Flags and Size, changed since 900, gives "UID FETCH 3:5 (UID FLAGS
// RFC822.SIZE) (CHANGEDSINCE 900)".
std::string FetchCommand(std::string_view set, unsigned items, std::optional<std::uint64_t> changedSince) {
    std::string command = "UID FETCH " + std::string(set) + " (UID";
    if (items & FetchItem::Flags) command += " FLAGS";
    if (items & FetchItem::InternalDate) command += " INTERNALDATE";
    if (items & FetchItem::Size) command += " RFC822.SIZE";
    if (items & FetchItem::Envelope) command += " ENVELOPE";
    // Structure and Parts come from the same item, so it is asked for once and Summary splits it
    // by the mask.
    if (items & (FetchItem::Structure | FetchItem::Parts)) command += " BODYSTRUCTURE";
    // PEEK keeps the server from setting \Seen on the messages, here and for the whole header
    // below.
    if (items & FetchItem::References) command += " BODY.PEEK[HEADER.FIELDS (REFERENCES)]";
    if (items & FetchItem::ThreadId) command += " X-GM-THRID";
    if (items & FetchItem::GmailId) command += " X-GM-MSGID";
    if (items & FetchItem::Header) command += " BODY.PEEK[HEADER]";
    if (items & FetchItem::Labels) command += " X-GM-LABELS";
    command += ")";
    // Tests whether a value was given, not whether it is above zero. The server must support
    // CONDSTORE to understand this part.
    if (changedSince) command += " (CHANGEDSINCE " + std::to_string(*changedSince) + ")";
    return command;
}

// The second half of SendFetch. Answers arrive in the order the commands were sent, so pending
// fetches have to be received in that order too.
std::vector<ImapSummary> ReceiveFetch(ImapClient& client, const PendingFetch& fetch, std::stop_token stop,
                                      std::size_t* unreadable) {
    if (fetch.Tag.empty()) return {};
    EnsureMimeLibrary();
    const ImapAnswer answer(client.Receive(stop, "UID FETCH", fetch.Tag));
    // Adds to the caller's counter, so one counter can run over several fetches; the caller sets
    // it to zero.
    if (unreadable != nullptr) *unreadable += answer.Unreadable().size();
    return ReadSummaries(answer, fetch.Items);
}

// One summary for each FETCH the server sent, in its order, not one for each UID asked for: a
// message that is gone has no entry. The MIME library is readied here as well because this can be
// called without ReceiveFetch, and dates and encoded words need GMime.
std::vector<ImapSummary> ReadSummaries(const ImapAnswer& answer, unsigned items) {
    EnsureMimeLibrary();
    std::vector<ImapSummary> out;
    out.reserve(answer.Fetches().size());
    for (const ImapAnswer::Fetch& one : answer.Fetches()) out.push_back(Summary(answer.At(one.items), items));
    return out;
}

std::vector<ImapSummary> FetchSummaries(ImapClient& client, std::span<const std::uint32_t> uids, unsigned items,
                                        std::stop_token stop, std::size_t* unreadable) {
    return ReceiveFetch(client, SendFetch(client, uids, items, stop), stop, unreadable);
}

namespace {

// The callback for clist_foreach. The numbers come from malloc because libetpan releases them with
// free once a section owns them.
void FreeNumber(void* number, void*) { std::free(number); }

// One UID FETCH of a body section for the set; each (UID, bytes) the server returned goes to f.
// partial: (offset, length) of a BODY.PEEK[section]<offset.length> fetch; none for the whole section.
template <class F>
void FetchBodySection(ImapClient& client, std::span<const std::uint32_t> uids, mailimap_section* section,
                      std::stop_token stop, F&& f,
                      std::optional<std::pair<std::uint32_t, std::uint32_t>> partial = std::nullopt) {
    // Callers pass a constructor's result straight in, so a null one means that memory ran out.
    // This function takes the section over from its caller.
    if (section == nullptr) throw std::bad_alloc();
    mailimap_fetch_att* body =
        partial ? mailimap_fetch_att_new_body_peek_section_partial(section, partial->first, partial->second)
                : mailimap_fetch_att_new_body_peek_section(section);
    // No attribute has taken the section yet, so it must be freed here; after this point it goes
    // with the body attribute.
    if (body == nullptr) {
        mailimap_section_free(section);
        throw std::bad_alloc();
    }
    FetchTypePtr type(mailimap_fetch_type_new_fetch_att_list_empty());
    if (!type) {
        mailimap_fetch_att_free(body);
        throw std::bad_alloc();
    }
    // The UID is what ties the returned bytes to a message.
    Add(type.get(), mailimap_fetch_att_new_uid());
    Add(type.get(), body);
    SetPtr set = UidSet(uids);
    clist* result = nullptr;
    client.Run(stop, "UID FETCH",
               [&] { return mailimap_uid_fetch(client.Session(), set.get(), type.get(), &result); });
    std::unique_ptr<clist, ClistDeleter> owned(result, ClistDeleter{mailimap_fetch_list_free});
    Each<mailimap_msg_att>(result, [&](mailimap_msg_att* message) {
        // The server may send the UID after the body, so both are collected before either is used.
        std::uint32_t uid = 0;
        const mailimap_msg_att_body_section* found = nullptr;
        Each<mailimap_msg_att_item>(message->att_list, [&](mailimap_msg_att_item* item) {
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || item->att_data.att_static == nullptr) return;
            const mailimap_msg_att_static* att = item->att_data.att_static;
            if (att->att_type == MAILIMAP_MSG_ATT_UID) uid = att->att_data.att_uid;
            if (att->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && found == nullptr) found = att->att_data.att_body_section;
        });
        // Servers may slip in FETCH answers of their own, for example a flag change, which carry
        // no body; those are passed over.
        if (uid == 0 || found == nullptr) return;
        const auto* data = reinterpret_cast<const std::uint8_t*>(found->sec_body_part);
        // The bytes are copied because the list frees them at the end. An empty section is still
        // reported, with no bytes, so it differs from a message the server did not return.
        f(uid, data != nullptr ? Bytes(data, data + found->sec_length) : Bytes{});
    });
}

}  // namespace

// Whole messages, headers included: a section without a part is BODY.PEEK[]. UIDs the server no
// longer has are simply missing from the result, which is in the server's order.
std::vector<std::pair<std::uint32_t, Bytes>> FetchSources(ImapClient& client, std::span<const std::uint32_t> uids,
                                                          std::stop_token stop) {
    std::vector<std::pair<std::uint32_t, Bytes>> out;
    if (uids.empty()) return out;
    FetchBodySection(client, uids, mailimap_section_new(nullptr), stop,
                     [&](std::uint32_t uid, Bytes bytes) { out.emplace_back(uid, std::move(bytes)); });
    return out;
}

std::optional<Bytes> FetchSection(ImapClient& client, std::uint32_t uid, const std::vector<std::uint32_t>& section,
                                  std::stop_token stop) {
    return FetchPartial(client, uid, section, std::nullopt, stop);
}

// The section is a path through the MIME parts: {2, 1} asks for BODY.PEEK[2.1], and the range (0,
// 1024) makes that BODY.PEEK[2.1]<0.1024>. None means that the server returned nothing for this
// UID; an empty value means that the section, or that range of it, holds no bytes.
std::optional<Bytes> FetchPartial(ImapClient& client, std::uint32_t uid, const std::vector<std::uint32_t>& section,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> range, std::stop_token stop) {
    clist* numbers = clist_new();
    if (numbers == nullptr) throw std::bad_alloc();
    for (std::uint32_t n : section) {
        auto* number = static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t)));
        // A number that could not be appended is not in the list yet, so it is freed apart from
        // those that are.
        if (number == nullptr || clist_append(numbers, number) != 0) {
            std::free(number);
            clist_foreach(numbers, FreeNumber, nullptr);
            clist_free(numbers);
            throw std::bad_alloc();
        }
        *number = n;
    }
    // Each wrapper takes over what it is given: the part owns the numbers, the section owns the
    // part. On a failure only the outermost object built so far is freed, or the numbers would be
    // freed twice.
    mailimap_section_part* part = mailimap_section_part_new(numbers);
    if (part == nullptr) {
        clist_foreach(numbers, FreeNumber, nullptr);
        clist_free(numbers);
        throw std::bad_alloc();
    }
    mailimap_section* wanted = mailimap_section_new_part(part);
    if (wanted == nullptr) {
        mailimap_section_part_free(part);
        throw std::bad_alloc();
    }
    std::optional<Bytes> bytes;
    const std::uint32_t one[] = {uid};
    FetchBodySection(
        client, one, wanted, stop,
        [&](std::uint32_t answered, Bytes data) {
            // Keeps the first answer for the UID that was asked for and ignores any other
            // message's.
            if (answered == uid && !bytes) bytes = std::move(data);
        },
        range);
    return bytes;
}

// Adds or removes one flag on all the UIDs. The silent forms are used, so the server does not send
// every message's new flags back.
void StoreFlag(ImapClient& client, std::span<const std::uint32_t> uids, const std::string& flag, bool add,
               std::stop_token stop) {
    if (uids.empty()) return;
    SetPtr set = UidSet(uids);
    // The three system flags have constructors of their own; any other name is sent as a keyword.
    // libetpan frees the keyword with free, hence the strdup.
    mailimap_flag* one = flag == "\\Seen"      ? mailimap_flag_new_seen()
                         : flag == "\\Flagged" ? mailimap_flag_new_flagged()
                         : flag == "\\Deleted" ? mailimap_flag_new_deleted()
                                               : mailimap_flag_new_flag_keyword(strdup(flag.c_str()));
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    if (one == nullptr || list == nullptr || mailimap_flag_list_add(list, one) != MAILIMAP_NO_ERROR)
        throw std::bad_alloc();
    mailimap_store_att_flags* change = add ? mailimap_store_att_flags_new_add_flags_silent(list)
                                           : mailimap_store_att_flags_new_remove_flags_silent(list);
    // The change owns the flag list and the list its flag, so this one pointer releases all three
    // after the call or when it throws.
    StoreAttPtr owned(change);
    client.Run(stop, "UID STORE", [&] { return mailimap_uid_store(client.Session(), set.get(), change); });
}

// Needs a server with UIDPLUS. Only messages that are in the set and also marked \Deleted are
// removed, so StoreFlag has to come first.
void ExpungeUids(ImapClient& client, std::span<const std::uint32_t> uids, std::stop_token stop) {
    if (uids.empty()) return;
    SetPtr set = UidSet(uids);
    client.Run(stop, "UID EXPUNGE", [&] { return mailimap_uid_expunge(client.Session(), set.get()); });
}

void RemoveGmailLabel(ImapClient& client, std::span<const std::uint32_t> uids, std::string_view label,
                      std::stop_token stop) {
    if (uids.empty()) return;
    client.Command(stop, "UID STORE", "UID STORE " + SequenceSet(uids) + " -X-GM-LABELS.SILENT (" + std::string(label) + ")");
}

std::string UidSetText(std::span<const std::uint32_t> uids) { return SequenceSet(uids); }

namespace {

// The pairing of a COPYUID answer (source UIDs → new UIDs); none without one.
std::optional<MovedUids> CopiedUids(std::uint32_t validity, mailimap_set* from, mailimap_set* to) {
    // Takes both sets over at once, so they are freed on every way out, including when only one of
    // them came.
    SetPtr source(from), target(to);
    if (!source || !target || validity == 0) return std::nullopt;
    auto expand = [](const mailimap_set* s) {
        std::vector<std::uint32_t> out;
        Each<mailimap_set_item>(s->set_list, [&](mailimap_set_item* item) {
            // The test for 0 and the break at the last UID end the loop even for a range up to
            // 4294967295, where ++uid would wrap round to 0.
            for (std::uint32_t uid = item->set_first; uid != 0 && uid <= item->set_last; ++uid) {
                out.push_back(uid);
                if (uid == item->set_last) break;
            }
        });
        return out;
    };
    const std::vector<std::uint32_t> a = expand(source.get()), b = expand(target.get());
    MovedUids moved;
    moved.Validity = validity;
    // COPYUID pairs the two sets by position: 4:6 and 101:103 give (4,101), (5,102), (6,103). If
    // their lengths differ, the pairs stop at the shorter one.
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) moved.Uids.emplace_back(a[i], b[i]);
    return moved;
}

// A move on a server without MOVE (RFC 6851 section 3.3's fallback): UID COPY, the originals marked
// \Deleted, then expunged. With UIDPLUS only those UIDs go (UID EXPUNGE); without it a plain EXPUNGE
// would also take what another client marked \Deleted, so it is sent only when nothing else in the
// folder is marked; otherwise the originals stay marked, hidden from every list, until someone expunges.
using UidTransferCall = int (*)(mailimap*, mailimap_set*, const char*, std::uint32_t*, mailimap_set**, mailimap_set**);

// UID COPY or UID MOVE of the UIDs to the destination, and where the server put them (COPYUID).
std::optional<MovedUids> Transfer(ImapClient& client, std::span<const std::uint32_t> uids, const std::string& destination,
                                  std::stop_token stop, const char* what, UidTransferCall call) {
    SetPtr set = UidSet(uids);
    const std::string name = EncodeMailboxName(destination);
    // These stay 0 and null when the server sends no COPYUID, and CopiedUids then returns none
    // although the transfer itself succeeded.
    std::uint32_t validity = 0;
    mailimap_set* from = nullptr;
    mailimap_set* to = nullptr;
    client.Run(stop, what, [&] { return call(client.Session(), set.get(), name.c_str(), &validity, &from, &to); });
    return CopiedUids(validity, from, to);
}

std::optional<MovedUids> CopyThenExpunge(ImapClient& client, std::span<const std::uint32_t> uids,
                                         const std::string& destination, std::stop_token stop) {
    // The copy comes first and throws if it is refused, so no original is marked before its copy
    // exists.
    std::optional<MovedUids> copied = Transfer(client, uids, destination, stop, "UID COPY", &mailimap_uidplus_uid_copy);
    StoreFlag(client, uids, "\\Deleted", true, stop);
    if (client.Has("UIDPLUS")) {
        ExpungeUids(client, uids, stop);
        return copied;
    }
    // The originals just marked are in this answer as well. When moving 4 and 5, the answer 4, 5
    // allows the EXPUNGE, while 4, 5, 9 does not, since 9 was marked by someone else.
    const std::vector<std::uint32_t> marked = SearchWhere(client, "DELETED", stop);
    if (std::all_of(marked.begin(), marked.end(),
                    [&](std::uint32_t uid) { return std::find(uids.begin(), uids.end(), uid) != uids.end(); }))
        client.Run(stop, "EXPUNGE", [&] { return mailimap_expunge(client.Session()); });
    // Without UIDPLUS the new keys come from the destination's next reading.
    return std::nullopt;
}

}  // namespace

// None is not a failure, which would throw: it means that there was nothing to move or that the
// new UIDs are not known.
std::optional<MovedUids> MoveMessages(ImapClient& client, std::span<const std::uint32_t> uids,
                                      const std::string& destination, std::stop_token stop) {
    if (uids.empty()) return std::nullopt;
    if (!client.Has("MOVE")) return CopyThenExpunge(client, uids, destination, stop);
    return Transfer(client, uids, destination, stop, "UID MOVE", &mailimap_uidplus_uid_move);
}

std::string AddressText(const std::vector<ImapAddress>& list) {
    // Written here rather than by GMime's list writer, which looks every domain up in IDNA: that was
    // a fifth of the cost of a large first synchronisation.
    std::string out;
    for (const ImapAddress& a : list) {
        if (!out.empty()) out += ", ";
        if (a.Name.empty()) {
            out += a.Address;
            continue;
        }
        // A name with specials is quoted, as an address header would carry it.
        if (a.Name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) {
            out += a.Name;
        } else {
            out += '"';
            for (char c : a.Name) {
                // Inside quotes only these two characters need a backslash; a bare one would end
                // the name early or swallow the character after it.
                if (c == '"' || c == '\\') out += '\\';
                out += c;
            }
            out += '"';
        }
        out += " <" + a.Address + ">";
    }
    return out;
}

// Returns the first message id with its angle brackets. For "Your message of <Mon>" <a@b> the
// quoted part is skipped and the result is <a@b>.
std::optional<std::string> FirstMessageId(std::string_view value) {
    // Quoted phrases and comments may hold angle brackets of their own ("Your message of "<date>""):
    // they are skipped, unless one is left open, when the first bracketed text is all there is.
    bool quoted = false;
    int comments = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        // A backslash inside quotes or a comment covers the next character, so an escaped quote or
        // bracket does not end them.
        if (c == '\\' && (quoted || comments > 0)) {
            ++at;
        } else if (quoted) {
            quoted = c != '"';
        } else if (comments > 0) {
            // Comments may nest, so the depth is counted: in "(a (b) <c>) <d@e>" the <c> is still
            // inside and <d@e> is found.
            comments += c == '(' ? 1 : c == ')' ? -1 : 0;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            comments = 1;
        } else if (c == '<') {
            const std::size_t close = value.find('>', at);
            if (close == std::string_view::npos) return std::nullopt;
            return std::string(value.substr(at, close - at + 1));
        }
    }
    // The loop found no bracket outside quotes and comments. If all of them were closed, there is
    // no id.
    if (!quoted && comments == 0) return std::nullopt;
    // A quote or comment left open hides everything after it, so the search starts again from the
    // beginning without regard to either: "(sent by <a@b>" gives <a@b>.
    const std::size_t open = value.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = value.find('>', open);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(value.substr(open, close - open + 1));
}

}  // namespace tarnwick
