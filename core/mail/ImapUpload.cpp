/*
 * Uploads messages to an IMAP folder, then finds, reads back, compares and deletes them over a
 * logged-in client. An upload builds its argument text first; one shared routine then sends the
 * command line, waits for the server to ask for the literal, streams the message and picks the new
 * UID out of the answers. Reads build a libetpan request, run it through the client, keep the
 * answers for the wanted UID, copy out the data and free the list. The session, its open folder
 * and its tag counter live in the client. Deleting takes two calls in order: mark the UID, then
 * expunge it.
 */
#include "mail/ImapUpload.h"

#include <gmime/gmime.h>
#include <libetpan/libetpan.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/Crypto.h"
#include "mail/EtpanOwned.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

using FlagsPtr = EtpanPtr<mailimap_flag_list, mailimap_flag_list_free>;
using KeyPtr = EtpanPtr<mailimap_search_key, mailimap_search_key_free>;

// Wraps a fresh libetpan object in its owning pointer, turning the null that its constructors
// return when memory runs out into bad_alloc.
template <class P>
P Made(typename P::pointer p) {
    if (p == nullptr) throw std::bad_alloc();
    return P(p);
}

// Allocated with strdup because libetpan takes over the string and releases it with free.
char* Copy(const std::string& text) {
    char* copy = ::strdup(text.c_str());
    if (copy == nullptr) throw std::bad_alloc();
    return copy;
}

// Takes constructors rather than finished flags, so that a failure halfway leaves no unowned flags
// behind: those already added go with the list.
FlagsPtr Flags(std::initializer_list<mailimap_flag* (*)()> makers) {
    auto list = Made<FlagsPtr>(mailimap_flag_list_new_empty());
    for (auto make : makers) {
        mailimap_flag* flag = make();
        // A flag that could not be added still belongs to this function and is freed here; after a
        // successful add the list owns it.
        if (flag == nullptr || mailimap_flag_list_add(list.get(), flag) != MAILIMAP_NO_ERROR) {
            if (flag != nullptr) mailimap_flag_free(flag);
            throw std::bad_alloc();
        }
    }
    return list;
}

// The date's wall-clock fields in its own offset, and the offset as IMAP writes it (+0130 as 130).
struct Civil {
    int Day, Month, Year, Hour, Minute, Second, Zone;
};

Civil CivilOf(const InternalDate& date) {
    using namespace std::chrono;
    // Shifting the instant by the offset makes the UTC calendar arithmetic below yield local
    // wall-clock fields.
    const sys_seconds local{seconds(date.Seconds + std::int64_t{date.OffsetMinutes} * 60)};
    // floor rather than truncation keeps dates before 1970 right: one second before the epoch
    // falls on 31 December 1969 at 23:59:59, not on a negative time of 1 January.
    const sys_days day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss time{local - day};
    const int magnitude = date.OffsetMinutes < 0 ? -date.OffsetMinutes : date.OffsetMinutes;
    // Minutes become the decimal hhmm form: an offset of -90 has magnitude 90, gives 1 * 100 + 30
    // = 130, and is returned as -130.
    const int zone = (magnitude / 60) * 100 + magnitude % 60;
    return {static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(ymd.year()), static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
            date.OffsetMinutes < 0 ? -zone : zone};
}

// The date-time of RFC 3501 section 9 ("17-Jul-1996 02:44:25 -0700").
std::string DateText(const InternalDate& date) {
    // Spelled out here because the protocol wants English month names whatever the locale is.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Civil c = CivilOf(date);
    char text[40];
    // The sign is printed apart from the digits so that the zone keeps its four places: -700
    // becomes "-0700", and 0 becomes "+0000".
    std::snprintf(text, sizeof text, "%02d-%s-%04d %02d:%02d:%02d %c%04d", c.Day, months[c.Month - 1], c.Year, c.Hour,
                  c.Minute, c.Second, c.Zone < 0 ? '-' : '+', c.Zone < 0 ? -c.Zone : c.Zone);
    return text;
}

// A quoted string of RFC 3501; a name with a control character cannot be one (and could end the command).
std::string Quoted(const std::string& text) {
    // Checked while the arguments are still being built, so a refused name throws before anything
    // of the command is sent.
    if (HasControlCharacter(text) || text.find_first_of("\r\n") != std::string::npos) throw ArgumentException();
    std::string out = "\"";
    for (char c : text) {
        // Quotes and backslashes get a backslash in front: the name a"b goes out as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Only for keys that carry no argument, such as ALL, DELETED or DRAFT; each parameter after the
// type is left null or zero.
KeyPtr Simple(int type) {
    return Made<KeyPtr>(mailimap_search_key_new(type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0,
                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                nullptr, nullptr));
}

void Add(mailimap_search_key* all, KeyPtr key) {
    // Ownership passes to the list only when the add succeeds. If it fails, key still owns the
    // object and frees it while the exception leaves.
    if (mailimap_search_key_multiple_add(all, key.get()) != MAILIMAP_NO_ERROR) throw std::bad_alloc();
    key.release();
}

// "[APPENDUID validity uid]" in a response line (untagged OK or tagged OK).
std::optional<AppendedUid> AppendUidIn(const std::string& line) {
    // The search runs on an upper-case copy so that the response code matches in any case; the
    // numbers are then read from the line itself.
    const std::string upper = UpperInvariant(line);
    const auto at = upper.find("[APPENDUID ");
    if (at == std::string::npos) return std::nullopt;
    unsigned long validity = 0, uid = 0;
    // The offset 11 is the length of "[APPENDUID ". From "12 OK [APPENDUID 700 41] done" this
    // reads validity 700 and uid 41. unsigned long can be 64 bits wide, so values that would not
    // fit the 32-bit fields are turned down before the casts.
    if (std::sscanf(line.c_str() + at + 11, "%lu %lu", &validity, &uid) != 2 || validity > 0xFFFFFFFFul ||
        uid > 0xFFFFFFFFul)
        return std::nullopt;
    return AppendedUid{static_cast<std::uint32_t>(validity), static_cast<std::uint32_t>(uid)};
}

// The static items of the FETCH answers for one UID, passed to f.
template <class F>
void EachItem(clist* answers, std::uint32_t uid, F&& f) {
    for (clistiter* i = clist_begin(answers); i != nullptr; i = clist_next(i)) {
        auto* message = static_cast<mailimap_msg_att*>(clist_content(i));
        std::uint32_t answered = 0;
        // Items are collected first and passed on later because the UID may stand anywhere in an
        // answer, for instance after the size it belongs to.
        std::vector<mailimap_msg_att_static*> items;
        for (clistiter* j = clist_begin(message->att_list); j != nullptr; j = clist_next(j)) {
            auto* item = static_cast<mailimap_msg_att_item*>(clist_content(j));
            if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) continue;
            if (item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_UID)
                answered = item->att_data.att_static->att_data.att_uid;
            items.push_back(item->att_data.att_static);
        }
        // Servers may add unsolicited FETCH answers (flag changes) of other messages: only ours count.
        if (answered != uid) continue;
        for (auto* item : items) f(item);
    }
}

// Takes ownership of wanted on every path, including the failing ones, and accepts null as a
// failed allocation, so callers can pass a constructor's result directly. The returned list
// belongs to the caller, who frees it with mailimap_fetch_list_free.
clist* Fetch(ImapClient& client, std::uint32_t uid, mailimap_fetch_att* wanted, std::stop_token stop) {
    auto type = Made<FetchTypePtr>(mailimap_fetch_type_new_fetch_att_list_empty());
    // The UID is requested along with the wanted item because EachItem matches answers by it and
    // drops those without one.
    mailimap_fetch_att* uidItem = mailimap_fetch_att_new_uid();
    if (wanted == nullptr || uidItem == nullptr ||
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), uidItem) != MAILIMAP_NO_ERROR) {
        if (wanted != nullptr) mailimap_fetch_att_free(wanted);
        if (uidItem != nullptr) mailimap_fetch_att_free(uidItem);
        throw std::bad_alloc();
    }
    // From here the request owns uidItem, so a failure of this second add leaves only wanted to
    // free.
    if (mailimap_fetch_type_new_fetch_att_list_add(type.get(), wanted) != MAILIMAP_NO_ERROR) {
        mailimap_fetch_att_free(wanted);
        throw std::bad_alloc();
    }
    auto set = Made<SetPtr>(mailimap_set_new_single(uid));
    clist* answers = nullptr;
    client.Run(stop, "UID FETCH", [&] { return mailimap_uid_fetch(client.Session(), set.get(), type.get(), &answers); });
    return answers;
}

}  // namespace

std::optional<InternalDate> InternalDateOf(GMimeMessage* message) {
    GDateTime* date = g_mime_message_get_date(message);
    if (date == nullptr) return std::nullopt;
    // GLib gives the offset in microseconds: 5,400,000,000 for +01:30, which divides down to 90
    // minutes. The GDateTime still belongs to the message and is not released here.
    return InternalDate{g_date_time_to_unix(date),
                        static_cast<std::int32_t>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE)};
}

namespace {

// One command that ends in a literal (APPEND, UID REPLACE), written by hand so that the literal is read
// from its source piece by piece: the command line up to "{size}", the literal once the server asks for
// it, then the answer, where the APPENDUID is looked for.
std::optional<AppendedUid> UploadCommand(ImapClient& client, const char* name, const std::string& command,
                                         const MessageSource& message, std::stop_token stop) {
    // The announced size must match the bytes sent later exactly, since the server counts them to
    // find the end of the literal. The tag is missing here because it is sent separately, just
    // before this line.
    const std::string line = command + " {" + std::to_string(message.Size()) + "}\r\n";
    std::optional<AppendedUid> stored;
    client.Run(stop, name, [&] {
        mailimap* session = client.Session();
        mailstream* stream = session->imap_stream;
        if (mailimap_send_current_tag(session) != MAILIMAP_NO_ERROR) return MAILIMAP_ERROR_STREAM;
        // Read after the tag has been sent, because sending it advances the counter. The trailing
        // space is part of the comparison, so that tag 12 does not match an answer to 120.
        const std::string tag = std::to_string(session->imap_tag) + " ";
        auto send = [&](const void* data, std::size_t size) {
            // A short write counts as a failure just like an error return, since a partly sent
            // command cannot be taken up again.
            return mailstream_write(stream, data, size) == static_cast<ssize_t>(size);
        };
        // Without the flush the line could stay in the stream's buffer while the loop below waits
        // for an answer to it.
        if (!send(line.data(), line.size()) || mailstream_flush(stream) == -1) return MAILIMAP_ERROR_STREAM;
        // Throws out of the command with the tag cut off the answer: "12 NO [OVERQUOTA] full"
        // leaves "NO [OVERQUOTA] full", which selects the message and supplies the detail. The
        // full answer is kept in the nested exception.
        auto refused = [&](const std::string& answer) {
            const std::string words = answer.substr(std::min(answer.size(), tag.size()));
            throw ImapRefusedException(StartsWithAsciiIgnoreCase(words, "BAD") ? mailtext::CommandBad
                                                                               : mailtext::CommandRefused,
                                       RefusalDetail(words),
                                       std::make_exception_ptr(std::runtime_error(std::string(name) + ": " + answer)));
        };
        // The literal goes once the server asks for it; untagged news may come first.
        for (;;) {
            const char* read = mailimap_read_line(session);
            if (read == nullptr) return MAILIMAP_ERROR_STREAM;
            // Copied at once, as the returned pointer leads into a line buffer that the session
            // uses again for the next read.
            const std::string answer = read;
            if (answer.starts_with("+")) break;
            // A tagged answer at this point means that the command ended without the literal being
            // asked for, so even an OK counts as a refusal.
            if (answer.starts_with(tag)) refused(answer);
        }
        std::vector<std::uint8_t> chunk(64 * 1024);
        // Each round advances by what the source delivered, so short reads are fine. A source that
        // runs dry early is a stream failure: the server is still waiting for the announced number
        // of bytes.
        for (std::uint64_t done = 0; done < message.Size();) {
            const std::size_t got = message.Read(done, chunk);
            if (got == 0 || !send(chunk.data(), got)) return MAILIMAP_ERROR_STREAM;
            done += got;
        }
        // This line end closes the command itself and is not counted in the literal's size.
        if (!send("\r\n", 2) || mailstream_flush(stream) == -1) return MAILIMAP_ERROR_STREAM;
        for (;;) {
            const char* read = mailimap_read_line(session);
            if (read == nullptr) return MAILIMAP_ERROR_STREAM;
            const std::string answer = read;
            // Looked for before the tag is checked, so that the code is found in untagged lines
            // and in the final tagged one; a later report replaces an earlier one.
            if (auto reported = AppendUidIn(answer)) stored = reported;
            if (!answer.starts_with(tag)) continue;
            // A failing answer throws here, so an APPENDUID seen before it is not returned as a
            // success.
            if (UpperInvariant(answer.substr(tag.size(), 2)) != "OK") refused(answer);
            return MAILIMAP_NO_ERROR;
        }
    });
    return stored;
}

// Yields the text after the command name, for example "Drafts" (\Seen \Draft) "17-Jul-1996
// 02:44:25 -0700". Without flags the list is sent as an empty pair of parentheses; without a date
// that part is left out and the server uses its own time.
std::string UploadArguments(const std::string& path, const UploadFlags& flags,
                            const std::optional<InternalDate>& date) {
    std::string list;
    for (const auto& [on, name] : {std::pair{flags.Seen, "\\Seen"}, std::pair{flags.Flagged, "\\Flagged"},
                                   std::pair{flags.Draft, "\\Draft"}})
        if (on) list += (list.empty() ? "" : " ") + std::string(name);
    // Encoding comes before quoting, so that the escapes are applied to the name as it goes over
    // the wire.
    std::string arguments = Quoted(EncodeMailboxName(path)) + " (" + list + ")";
    if (date) arguments += " \"" + DateText(*date) + "\"";
    return arguments;
}

// Used by Replace. The Append overload that takes a kind repeats the same mapping to flags, so the
// two have to change together.
std::string UploadArguments(const std::string& path, UploadKind kind, const std::optional<InternalDate>& date) {
    return UploadArguments(path, UploadFlags{.Seen = true, .Draft = kind == UploadKind::Draft}, date);
}

}  // namespace

std::optional<AppendedUid> Append(ImapClient& client, const std::string& path, const MessageSource& message,
                                  UploadKind kind, const std::optional<InternalDate>& date,
                                  std::stop_token stop) {
    return Append(client, path, message, UploadFlags{.Seen = true, .Draft = kind == UploadKind::Draft}, date, stop);
}

std::optional<AppendedUid> Append(ImapClient& client, const std::string& path, const MessageSource& message,
                                  const UploadFlags& flags, const std::optional<InternalDate>& date,
                                  std::stop_token stop) {
    return UploadCommand(client, "APPEND", "APPEND " + UploadArguments(path, flags, date), message, stop);
}

// The UID refers to the folder now open on the client, while path names the folder that receives
// the new copy.
std::optional<AppendedUid> Replace(ImapClient& client, std::uint32_t uid, const std::string& path,
                                   const MessageSource& message, UploadKind kind,
                                   const std::optional<InternalDate>& date, std::stop_token stop) {
    return UploadCommand(client, "UID REPLACE",
                         "UID REPLACE " + std::to_string(uid) + " " + UploadArguments(path, kind, date),
                         message, stop);
}

std::vector<std::uint32_t> SearchUids(ImapClient& client, const UidQuery& query, std::stop_token stop) {
    // The keys gathered in this list are combined with AND, which is how each given condition
    // narrows the result.
    auto all = Made<KeyPtr>(mailimap_search_key_new_multiple_empty());
    if (query.Uid) {
        auto set = Made<SetPtr>(mailimap_set_new_single(*query.Uid));
        Add(all.get(), Made<KeyPtr>(mailimap_search_key_new_uid(set.get())));
        set.release();
    }
    if (query.NotDeleted) {
        auto deleted = Simple(MAILIMAP_SEARCH_KEY_DELETED);
        Add(all.get(), Made<KeyPtr>(mailimap_search_key_new_not(deleted.get())));
        deleted.release();
    }
    if (query.Draft) Add(all.get(), Simple(MAILIMAP_SEARCH_KEY_DRAFT));
    if (query.Header) {
        char* name = Copy(query.Header->first);
        // Plain strdup instead of Copy, because a throw here would leak name; the shared failure
        // branch below frees both strings.
        char* value = ::strdup(query.Header->second.c_str());
        mailimap_search_key* key = value != nullptr ? mailimap_search_key_new_header(name, value) : nullptr;
        if (key == nullptr) {
            std::free(name);
            std::free(value);
            throw std::bad_alloc();
        }
        Add(all.get(), KeyPtr(key));
    }
    if (query.Size) {
        // The protocol has no test for an exact size, and both bounds are exclusive: for 1000 the
        // query asks for larger than 999 and smaller than 1001. For 0 the lower bound is dropped,
        // as 0 - 1 would wrap around to the largest value.
        if (*query.Size > 0) Add(all.get(), Made<KeyPtr>(mailimap_search_key_new_larger(*query.Size - 1)));
        Add(all.get(), Made<KeyPtr>(mailimap_search_key_new_smaller(*query.Size + 1)));
    }
    // A search needs at least one key, so an empty query becomes ALL and returns each message in
    // the folder.
    if (clist_count(all->sk_data.sk_multiple) == 0) Add(all.get(), Simple(MAILIMAP_SEARCH_KEY_ALL));
    clist* found = nullptr;
    client.Run(stop, "UID SEARCH", [&] { return mailimap_uid_search(client.Session(), nullptr, all.get(), &found); });
    std::vector<std::uint32_t> uids;
    for (clistiter* i = clist_begin(found); i != nullptr; i = clist_next(i))
        uids.push_back(*static_cast<std::uint32_t*>(clist_content(i)));
    // The numbers were copied out above, so the library's list can go before the vector is
    // returned.
    mailimap_search_result_free(found);
    return uids;
}

std::optional<std::uint64_t> FetchSize(ImapClient& client, std::uint32_t uid, std::stop_token stop) {
    clist* answers = Fetch(client, uid, mailimap_fetch_att_new_rfc822_size(), stop);
    std::optional<std::uint64_t> size;
    EachItem(answers, uid, [&](mailimap_msg_att_static* item) {
        // Stays empty when no answer for this UID carries a size; if several do, the last one
        // counts.
        if (item->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) size = item->att_data.att_rfc822_size;
    });
    mailimap_fetch_list_free(answers);
    return size;
}

std::optional<Bytes> FetchMessage(ImapClient& client, std::uint32_t uid, std::stop_token stop) {
    mailimap_section* whole = mailimap_section_new(nullptr);
    if (whole == nullptr) throw std::bad_alloc();
    mailimap_fetch_att* body = mailimap_fetch_att_new_body_peek_section(whole);
    if (body == nullptr) {
        // The section belongs to the fetch item only once that item exists, so it has to be freed
        // separately on this path.
        mailimap_section_free(whole);
        throw std::bad_alloc();
    }
    clist* answers = Fetch(client, uid, body, stop);
    std::optional<Bytes> bytes;
    EachItem(answers, uid, [&](mailimap_msg_att_static* item) {
        if (item->att_type != MAILIMAP_MSG_ATT_BODY_SECTION || item->att_data.att_body_section == nullptr) return;
        const mailimap_msg_att_body_section* section = item->att_data.att_body_section;
        const auto* data = reinterpret_cast<const std::uint8_t*>(section->sec_body_part);
        // A section without data becomes an empty Bytes, which callers can tell from nullopt, the
        // result when no body section came back for the UID.
        bytes = data != nullptr ? Bytes(data, data + section->sec_length) : Bytes{};
    });
    mailimap_fetch_list_free(answers);
    return bytes;
}

bool HoldsCopy(ImapClient& client, std::uint32_t uid, const MessageSource& bytes, std::stop_token stop) {
    const auto size = FetchSize(client, uid, stop);
    // The cheap check first: a missing message or a different length ends the comparison before
    // any content is transferred.
    if (!size || *size != bytes.Size()) return false;
    constexpr std::uint32_t Piece = 256 * 1024;
    std::vector<std::uint8_t> expected(Piece);
    // A message of 600,000 bytes is read at offsets 0, 262,144 and 524,288, the last piece holding
    // 75,712 bytes. An empty message skips the loop and matches by its size alone. The offset fits
    // the 32-bit cast below because the server's size is itself a 32-bit number.
    for (std::uint64_t offset = 0; offset < *size; offset += Piece) {
        mailimap_section* whole = mailimap_section_new(nullptr);
        if (whole == nullptr) throw std::bad_alloc();
        mailimap_fetch_att* body = mailimap_fetch_att_new_body_peek_section_partial(
            whole, static_cast<std::uint32_t>(offset), Piece);
        if (body == nullptr) {
            mailimap_section_free(whole);
            throw std::bad_alloc();
        }
        clist* answers = Fetch(client, uid, body, stop);
        const std::size_t wanted = bytes.Read(offset, expected);
        // Starts as false so that a piece the server does not answer counts as a difference.
        bool same = false;
        EachItem(answers, uid, [&](mailimap_msg_att_static* item) {
            if (item->att_type != MAILIMAP_MSG_ATT_BODY_SECTION || item->att_data.att_body_section == nullptr)
                return;
            const mailimap_msg_att_body_section* section = item->att_data.att_body_section;
            same = section->sec_length == wanted &&
                   (wanted == 0 || std::memcmp(section->sec_body_part, expected.data(), wanted) == 0);
        });
        mailimap_fetch_list_free(answers);
        // Tested after the list is freed, so that the early return does not leak it.
        if (!same) return false;
    }
    return true;
}

void MarkDeleted(ImapClient& client, std::uint32_t uid, std::stop_token stop) {
    auto flags = Flags({&mailimap_flag_new_deleted});
    // Adds to the flags the message already has rather than replacing them; the silent form asks
    // the server not to send the new flags back.
    auto change = Made<StoreAttPtr>(mailimap_store_att_flags_new_add_flags_silent(flags.get()));
    // The change now owns the flag list, so the local pointer must let go of it or the list would
    // be freed twice.
    flags.release();
    auto set = Made<SetPtr>(mailimap_set_new_single(uid));
    client.Run(stop, "UID STORE", [&] { return mailimap_uid_store(client.Session(), set.get(), change.get()); });
}

// The server removes the message only if it already carries \Deleted, so MarkDeleted has to come
// first.
void ExpungeUid(ImapClient& client, std::uint32_t uid, std::stop_token stop) {
    auto set = Made<SetPtr>(mailimap_set_new_single(uid));
    client.Run(stop, "UID EXPUNGE", [&] { return mailimap_uid_expunge(client.Session(), set.get()); });
}

std::uint32_t OpenValidity(const ImapClient& client) {
    const mailimap* session = client.Session();
    // 0 stands for no session or no selected folder; it cannot be mistaken for a real value,
    // because UIDVALIDITY is nonzero by the standard.
    return session != nullptr && session->imap_selection_info != nullptr ? session->imap_selection_info->sel_uidvalidity
                                                                          : 0;
}

void ReleaseReadOnlyFolder(ImapClient& client, const ImapMailbox& open, std::stop_token stop) {
    // Checked before either command goes out, so a folder opened for writing is left open and
    // untouched.
    if (!open.ReadOnly) throw InvalidOperationException();
    if (client.Has("UNSELECT")) {
        // Written by hand: libetpan's custom command sends "UNSELECT " with a space after it, which Cyrus
        // answers "BAD Unexpected extra arguments to Unselect". The library is told no folder is open.
        client.Command(stop, "UNSELECT", "UNSELECT");
        client.Session()->imap_state = MAILIMAP_STATE_AUTHENTICATED;
    } else
        client.Run(stop, "CLOSE", [&] { return mailimap_close(client.Session()); });
}

void Noop(ImapClient& client, std::stop_token stop) {
    client.Run(stop, "NOOP", [&] { return mailimap_noop(client.Session()); });
}

}  // namespace tarnwick
