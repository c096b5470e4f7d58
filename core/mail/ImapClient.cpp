#include "mail/ImapClient.h"

#include <libetpan/libetpan.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "base/Encoding.h"
#include "mail/ImapAnswer.h"
#include "mail/ImapNames.h"
#include "mail/MailErrors.h"
#include "mail/ScramClient.h"
#include "text/Case.h"

namespace tarnwick {
namespace {

// The line is the tagged completion of the command with this tag.
bool Completes(std::string_view line, std::string_view tag) {
    return line.starts_with(tag) && line.size() > tag.size() && line[tag.size()] == ' ';
}

// Reads the untagged answers to the command with this tag, literals inline, up to its completion (the
// tagged line, without its line end). The lines are taken straight out of the stream's buffer, one
// buffer at a time: the library's line reader copies each line twice and shifts the rest of the buffer
// once per line, which cost more than the parsing on a folder's worth of FETCH answers. As with that
// reader, a line (or what follows a literal up to the line end) is one unit checked for the completion
// and for a literal; the bytes after the completion stay in the buffer for the next command. -1 when
// the connection fails or closes first.
int ReadAnswer(mailstream* stream, std::string_view tag, std::string& answer, std::string& completion) {
    std::size_t line = 0;     // where the unit being read starts in answer
    std::size_t literal = 0;  // bytes of an announced literal still to come
    for (;;) {
        if (stream->read_buffer_len == 0 && mailstream_feed_read_buffer(stream) <= 0) return -1;
        const char* data = stream->read_buffer;
        const std::size_t size = stream->read_buffer_len;
        std::size_t used = 0;
        bool complete = false;
        while (used < size && !complete) {
            if (literal > 0) {
                const std::size_t take = std::min(literal, size - used);
                answer.append(data + used, take);
                used += take;
                literal -= take;
                if (literal == 0) line = answer.size();
                continue;
            }
            const void* newline = std::memchr(data + used, '\n', size - used);
            const std::size_t end = newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - data) + 1 : size;
            answer.append(data + used, end - used);
            used = end;
            if (newline == nullptr) break;  // the unit goes on in the next buffer
            const std::string_view unit = std::string_view(answer).substr(line);
            if (Completes(unit, tag)) {
                completion = WithoutLineEnd(unit.substr(tag.size() + 1));
                answer.resize(line);
                complete = true;
            } else {
                literal = AnnouncedLiteral(unit).value_or(0);
                line = answer.size();
            }
        }
        // What was taken leaves the buffer, as the library's own reads take it.
        stream->read_buffer_len -= used;
        if (stream->read_buffer_len != 0) std::memmove(stream->read_buffer, stream->read_buffer + used, stream->read_buffer_len);
        if (complete) return 0;
    }
}

// The capability list of an "OK [CAPABILITY ...] text" completion (RFC 3501 7.1), split into
// capabilities and AUTH= mechanisms, upper case; false when the completion carries none.
bool CapabilitiesOf(std::string_view completion, std::vector<std::string>& capabilities,
                    std::vector<std::string>& mechanisms) {
    if (!StartsWithAsciiIgnoreCase(completion, "OK ")) return false;
    completion.remove_prefix(3);
    constexpr std::string_view code = "[CAPABILITY ";
    if (!StartsWithAsciiIgnoreCase(completion, code)) return false;
    completion.remove_prefix(code.size());
    const std::size_t end = completion.find(']');
    if (end == std::string_view::npos) return false;
    std::vector<std::string> names, auth;
    for (std::string_view list = completion.substr(0, end); !list.empty();) {
        const std::size_t space = list.find(' ');
        const std::string_view item = list.substr(0, space);
        list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
        if (item.empty()) continue;
        if (StartsWithAsciiIgnoreCase(item, "AUTH=")) auth.push_back(UpperInvariant(item.substr(5)));
        else names.push_back(UpperInvariant(item));
    }
    if (names.empty()) return false;
    capabilities = std::move(names);
    mechanisms = std::move(auth);
    return true;
}

}  // namespace
ImapClient::~ImapClient() {
    if (session_ != nullptr) mailimap_free(session_);  // closes the stream, while the wire still lives
}

std::string ImapClient::Reply() const {
    return session_ != nullptr && session_->imap_response != nullptr ? session_->imap_response : "";
}

std::exception_ptr ImapClient::Refusal(std::exception_ptr inner) const {
    return std::make_exception_ptr(ImapCommandException(mailtext::ExchangeFailed, " imap=No", std::move(inner)));
}

void ImapClient::ThrowFailure(int r, const std::string& what) const {
    // The commands' own error codes mean the tagged answer was NO or BAD; parse and stream errors do not.
    const bool refused =
        (r >= MAILIMAP_ERROR_APPEND && r <= MAILIMAP_ERROR_STARTTLS && r != MAILIMAP_ERROR_LOGIN) ||
        r == MAILIMAP_ERROR_EXTENSION || r == MAILIMAP_ERROR_CUSTOM_COMMAND;
    // The library answers a tagged BAD with its protocol error, as it does a reply it cannot read.
    if ((refused || r == MAILIMAP_ERROR_PROTOCOL) && !Faulted() && CompletedBad())
        throw ImapRefusedException(mailtext::CommandBad, RefusalDetail("BAD " + Reply()),
                                   std::make_exception_ptr(std::runtime_error(what + ": BAD " + Reply())));
    if (refused && !Faulted() && !Reply().empty())
        throw ImapRefusedException(mailtext::CommandRefused, RefusalDetail(Reply()),
                                   std::make_exception_ptr(std::runtime_error(what + ": " + Reply())));
    ThrowCallFailure(false, what + ": " + Reply());
}

bool ImapClient::CompletedBad() const {
    // The library keeps the answer's last line in its read buffer, not whether it said NO or BAD.
    if (session_ == nullptr || session_->imap_stream_buffer == nullptr) return false;
    std::string_view read(session_->imap_stream_buffer->str, session_->imap_stream_buffer->len);
    while (read.ends_with('\n') || read.ends_with('\r')) read.remove_suffix(1);
    if (const std::size_t end = read.rfind('\n'); end != std::string_view::npos) read.remove_prefix(end + 1);
    const std::size_t space = read.find(' ');
    return space != std::string_view::npos && read.substr(0, space) == std::to_string(session_->imap_tag) &&
           StartsWithAsciiIgnoreCase(read.substr(space + 1), "BAD");
}

FeatureMissingException::FeatureMissingException(std::string operation, std::string capability,
                                                 std::source_location where)
    : NotSupportedException(mailtext::FeatureMissingFor, where),
      operation_(std::move(operation)),
      capability_(std::move(capability)) {}

std::string RefusalDetail(std::string_view words, std::string_view kind) {
    std::string text;
    for (char c : words) {
        if (text.size() >= 200) break;
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        text += c == '"' ? '\'' : c;
    }
    if (kind.empty()) kind = StartsWithAsciiIgnoreCase(words, "BAD") ? "imap=Bad" : "imap=No";
    return " " + std::string(kind) + " server=\"" + text + "\"";
}

bool ImapClient::Greet(mailstream* stream) {
    session_ = mailimap_new(0, nullptr);
    if (session_ == nullptr) throw std::bad_alloc();
    int r = mailimap_connect(session_, stream);
    preAuthenticated_ = r == MAILIMAP_NO_ERROR_AUTHENTICATED;
    greetingCapabilities_ =
        session_->imap_connection_info != nullptr && session_->imap_connection_info->imap_capability != nullptr;
    return r == MAILIMAP_NO_ERROR_AUTHENTICATED || r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

bool ImapClient::RequestStartTls() { return mailimap_starttls(session_) == MAILIMAP_NO_ERROR; }

// LOGOUT is sent and the connection closed at once: nothing in its answer changes anything, and
// waiting for it costs a round trip at the end of every operation.
void ImapClient::Goodbye() {
    if (session_ == nullptr || session_->imap_stream == nullptr) return;
    WriteLine(session_->imap_stream, NextTag() + " LOGOUT");
    // As the library's own logout does: the stream closes, and freeing the session sends nothing more.
    mailstream_close(session_->imap_stream);
    session_->imap_stream = nullptr;
    session_->imap_state = MAILIMAP_STATE_DISCONNECTED;
}

void ImapClient::ForgetCapabilityData() {
    if (session_->imap_connection_info != nullptr && session_->imap_connection_info->imap_capability != nullptr) {
        mailimap_capability_data_free(session_->imap_connection_info->imap_capability);
        session_->imap_connection_info->imap_capability = nullptr;
    }
}

void ImapClient::RefreshAfterLogin(std::stop_token stop) {
    // Most servers announce their capabilities in the login's yes ("OK [CAPABILITY ...]"), which the
    // library keeps: then no CAPABILITY command is needed.
    if (session_->imap_connection_info != nullptr && session_->imap_connection_info->imap_capability != nullptr) {
        TakeCapabilities(session_->imap_connection_info->imap_capability);
        return;
    }
    Refresh(stop);
}

void ImapClient::Refresh(std::stop_token stop) {
    // Right after the greeting, the capabilities it carried (RFC 3501 7.1) stand in for a CAPABILITY
    // command. Besides the round trip, this keeps them in the OK of the login: Dovecot leaves them out
    // there for a client that asked for them before logging in.
    if (std::exchange(greetingCapabilities_, false)) {
        TakeCapabilities(session_->imap_connection_info->imap_capability);
        return;
    }
    mailimap_capability_data* data = nullptr;
    int r = Call(stop, [&] { return mailimap_capability(session_, &data); });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(false, "CAPABILITY: " + Reply());
    TakeCapabilities(data);
    mailimap_capability_data_free(data);
}

void ImapClient::TakeCapabilities(const mailimap_capability_data* data) {
    capabilities_.clear();
    mechanisms_.clear();
    for (clistiter* i = clist_begin(data->cap_list); i != nullptr; i = clist_next(i)) {
        auto* cap = static_cast<struct mailimap_capability*>(clist_content(i));
        if (cap->cap_type == MAILIMAP_CAPABILITY_AUTH_TYPE && cap->cap_data.cap_auth_type != nullptr)
            mechanisms_.push_back(UpperInvariant(cap->cap_data.cap_auth_type));
        else if (cap->cap_type == MAILIMAP_CAPABILITY_NAME && cap->cap_data.cap_name != nullptr)
            capabilities_.push_back(UpperInvariant(cap->cap_data.cap_name));
    }
}

void ImapClient::Authenticate(const std::string& user, const std::string& password, std::stop_token stop) {
    if (!IsConnected()) throw InvalidOperationException();
    const std::string mechanism = PasswordMechanism(mechanisms_);
    if (mechanism.empty() && Has("LOGINDISABLED")) throw NotSupportedException(mailtext::FeatureMissing);
    if (ScramClient::ForMechanism(mechanism)) {
        AuthenticateScram(mechanism, user, password, stop);
        return;
    }
    ForgetCapabilityData();
    int r = Call(stop, [&] {
        return mechanism.empty()
                   ? mailimap_login(session_, user.c_str(), password.c_str())
                   : mailimap_authenticate(session_, mechanism.c_str(), wire_->Host().c_str(), nullptr, nullptr,
                                           user.c_str(), user.c_str(), password.c_str(), nullptr);
    });
    if (r != MAILIMAP_NO_ERROR) ThrowCallFailure(true, "login: " + Reply());
    RefreshAfterLogin(stop);  // servers announce more once logged in
}

// AUTHENTICATE <mechanism> [client-first] (RFC 3501 6.2.2, RFC 4959): challenges come as "+ " and
// Base64 ("+" alone for an empty one), untagged data in between is nothing the login needs, and the
// tagged completion ends the exchange. IMAP has no room for data on a success: the server-final
// message comes as a last challenge.
void ImapClient::AuthenticateScram(const std::string& mechanism, const std::string& user, const std::string& password,
                                   std::stop_token stop) {
    if (session_->imap_stream == nullptr) throw InvalidOperationException();
    const std::string tag = NextTag();
    const std::string completion = ScramLogin(
        session_->imap_stream, mechanism, tag + " AUTHENTICATE " + mechanism,
        Has("SASL-IR") ? AnyLength : NoInitialResponse, user, password,
        [&](std::string_view line) -> SaslLine {
            if (Completes(line, tag))
                return {StartsWithAsciiIgnoreCase(line.substr(tag.size() + 1), "OK") ? SaslLine::Success
                                                                                     : SaslLine::Failure};
            if (!line.starts_with('+')) return {};
            line.remove_prefix(1);
            if (line.starts_with(' ')) line.remove_prefix(1);
            return {SaslLine::Challenge, line};
        },
        stop);
    session_->imap_state = MAILIMAP_STATE_AUTHENTICATED;  // the library's later commands check it
    // Servers announce more once logged in, most of them in the completion itself.
    if (!CapabilitiesOf(std::string_view(completion).substr(tag.size() + 1), capabilities_, mechanisms_)) Refresh(stop);
}

// AUTHENTICATE XOAUTH2 with the initial response (RFC 4959). Gmail and Dovecot refuse a token with a
// challenge holding the error and wait for an empty answer before their NO; libetpan's own XOAUTH2 waits
// for the completion instead, so a refusal ended as a lost connection. The exchange is ours, as for POP3.
void ImapClient::AuthenticateOAuth2(const std::string& user, const std::string& token, std::stop_token stop) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    ForgetCapabilityData();
    std::string blob = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    const std::string tag = NextTag();
    std::string line = tag + " AUTHENTICATE XOAUTH2 " +
                       Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    Wipe(blob);
    mailstream* stream = session_->imap_stream;
    MMAPString* buffer = mmap_string_new("");
    std::string completion;
    Call(stop, [&] {
        bool sent = WriteLine(stream, line);
        for (int challenges = 0; sent;) {
            const char* answer = mailstream_read_line_remove_eol(stream, buffer);
            if (answer == nullptr) break;
            const std::string_view text(answer);
            if (Completes(text, tag)) {
                completion = text;
                break;
            }
            // The error's challenge gets the empty answer; a server that asks again is cancelled.
            if (text.starts_with('+')) sent = WriteLine(stream, ++challenges == 1 ? "" : "*");
        }
        return 0;
    });
    Wipe(line);
    mmap_string_free(buffer);
    if (completion.empty() || !StartsWithAsciiIgnoreCase(std::string_view(completion).substr(tag.size() + 1), "OK"))
        ThrowCallFailure(true, "XOAUTH2: " + completion);
    session_->imap_state = MAILIMAP_STATE_AUTHENTICATED;  // the library's later commands check it
    if (!CapabilitiesOf(std::string_view(completion).substr(tag.size() + 1), capabilities_, mechanisms_)) Refresh(stop);
}

std::string ImapClient::Command(std::stop_token stop, const std::string& what, std::string_view command) {
    return Receive(stop, what, Send(stop, command));
}

std::string ImapClient::Send(std::stop_token stop, std::string_view command) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    // The library numbers its own tags; ours have a prefix of their own, so the two never meet.
    std::string tag = NextTag();
    const int r = Call(stop, [&] {
        return WriteLine(session_->imap_stream, tag + " " + std::string(command)) ? 0 : -1;
    });
    if (r != 0) ThrowCallFailure(false, "send");
    return tag;
}

std::vector<std::string> ImapClient::Send(std::stop_token stop, const std::vector<std::string>& commands) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    std::vector<std::string> tags;
    std::string lines;
    for (const std::string& command : commands) {
        tags.push_back(NextTag());
        lines += (lines.empty() ? "" : "\r\n") + tags.back() + " " + command;
    }
    if (Call(stop, [&] { return WriteLine(session_->imap_stream, lines) ? 0 : -1; }) != 0) ThrowCallFailure(false, "send");
    return tags;
}

std::string ImapClient::Receive(std::stop_token stop, const std::string& what, const std::string& tag) {
    std::string completion;
    return Receive(stop, what, tag, completion);
}

std::string ImapClient::Receive(std::stop_token stop, const std::string& what, const std::string& tag,
                                std::string& completion) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    std::string answer;
    const int r = Call(stop, [&] { return ReadAnswer(session_->imap_stream, tag, answer, completion); });
    const bool bad = StartsWithAsciiIgnoreCase(completion, "BAD");
    if (r == 0 && (bad || StartsWithAsciiIgnoreCase(completion, "NO")))
        throw ImapRefusedException(bad ? mailtext::CommandBad : mailtext::CommandRefused, RefusalDetail(completion),
                                   std::make_exception_ptr(std::runtime_error(what + ": " + completion)));
    if (r != 0 || !StartsWithAsciiIgnoreCase(completion, "OK")) ThrowCallFailure(false, what + ": " + completion);
    return answer;
}

std::string ImapClient::ReadLine(std::stop_token stop) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    MMAPString* buffer = mmap_string_new("");
    if (buffer == nullptr) throw std::bad_alloc();
    std::string line;
    const int r = Call(stop, [&] {
        const char* read = mailstream_read_line_remove_eol(session_->imap_stream, buffer);
        if (read == nullptr) return -1;
        line.assign(buffer->str, buffer->len);
        return 0;
    });
    mmap_string_free(buffer);
    if (r != 0) ThrowCallFailure(false, "read");
    return line;
}

void ImapClient::WriteUntagged(std::stop_token stop, std::string_view line) {
    if (!IsConnected() || session_->imap_stream == nullptr) throw InvalidOperationException();
    const int r = Call(stop, [&] { return WriteLine(session_->imap_stream, line) ? 0 : -1; });
    if (r != 0) ThrowCallFailure(false, "send");
}

bool ImapClient::AwaitData(std::chrono::milliseconds wait) const { return wire_ == nullptr || wire_->AwaitData(wait); }

std::optional<ImapMailbox> ImapClient::Status(const std::string& path, std::stop_token stop) {
    const std::string name = EncodeMailboxName(path);
    std::string quoted = "\"";
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    const bool modseq = Has("CONDSTORE") || Has("QRESYNC");
    const std::string answer = Command(stop, "STATUS", "STATUS " + quoted + " (MESSAGES UIDNEXT UIDVALIDITY" +
                                                           (modseq ? " HIGHESTMODSEQ)" : ")"));
    std::optional<ImapMailbox> box = ReadStatus(answer, modseq);
    if (box) box->Path = path;
    return box;
}

std::string ImapClient::OpenCommand(const std::string& path, bool readOnly, bool condStore) const {
    condStore = condStore && (Has("CONDSTORE") || Has("QRESYNC"));
    const std::string name = EncodeMailboxName(path);
    // An atom where the name is one (as the library writes it), else a quoted string.
    bool atom = !name.empty();
    std::string quoted = "\"";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) throw ArgumentException();
        if (u >= 0x80 || std::string_view(" (){%*\"\\]").find(c) != std::string_view::npos) atom = false;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return std::string(readOnly ? "EXAMINE " : "SELECT ") + (atom ? name : quoted) + (condStore ? " (CONDSTORE)" : "");
}

ImapMailbox ImapClient::ReceiveOpen(std::stop_token stop, const std::string& tag, const std::string& path,
                                    bool readOnly, bool condStore) {
    condStore = condStore && (Has("CONDSTORE") || Has("QRESYNC"));
    std::string completion;
    const std::string answer = Receive(stop, readOnly ? "EXAMINE" : "SELECT", tag, completion);
    ImapMailbox box;
    box.Path = path;
    auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end == text.data()) return std::nullopt;
        return value;
    };
    // The response code of an "OK [CODE value] text" line, and what follows the code's name.
    auto code = [](std::string_view line, std::string_view name) -> std::optional<std::string_view> {
        const std::size_t open = line.find('[');
        if (open == std::string_view::npos || !StartsWithAsciiIgnoreCase(line.substr(open + 1), name)) return std::nullopt;
        std::string_view rest = line.substr(open + 1 + name.size());
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return rest.substr(0, rest.rfind(']'));
    };
    bool noModseq = false;
    std::optional<std::uint64_t> modseq;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t end = answer.find('\n', at);
        const std::string_view line = WithoutLineEnd(std::string_view(answer).substr(at, end == std::string::npos ? end : end - at + 1));
        at = end == std::string::npos ? answer.size() : end + 1;
        if (!line.starts_with("* ")) continue;
        const std::string_view rest = line.substr(2);
        if (StartsWithAsciiIgnoreCase(rest, "OK ")) {
            auto fit = [](std::optional<std::uint64_t> v) { return v && *v <= UINT32_MAX ? static_cast<std::uint32_t>(*v) : 0u; };
            if (auto v = code(rest, "UIDVALIDITY")) box.UidValidity = fit(number(*v));
            else if (auto n = code(rest, "UIDNEXT")) box.UidNext = fit(number(*n));
            else if (auto m = code(rest, "HIGHESTMODSEQ")) modseq = number(*m);
            else if (code(rest, "NOMODSEQ")) noModseq = true;
            else if (auto f = code(rest, "PERMANENTFLAGS")) box.Keywords = f->find("\\*") != std::string_view::npos;
            continue;
        }
        const std::size_t space = rest.find(' ');
        if (space != std::string_view::npos && EqualsAsciiIgnoreCase(WithoutLineEnd(rest.substr(space + 1)), "EXISTS"))
            if (auto n = number(rest.substr(0, space)); n && *n <= UINT32_MAX) box.Exists = static_cast<std::uint32_t>(*n);
    }
    box.ReadOnly = readOnly || code(completion, "READ-WRITE") == std::nullopt;
    if (condStore && !noModseq && modseq && *modseq != 0) box.HighestModSeq = modseq;
    // Where the library keeps a selection, it is this folder's now, as far as its commands need.
    if (mailimap_selection_info* info = session_->imap_selection_info; info != nullptr) {
        info->sel_uidvalidity = box.UidValidity;
        info->sel_uidnext = box.UidNext;
        info->sel_exists = box.Exists;
        info->sel_perm = box.ReadOnly ? MAILIMAP_MAILBOX_READONLY : MAILIMAP_MAILBOX_READWRITE;
        session_->imap_state = MAILIMAP_STATE_SELECTED;
    }
    return box;
}

std::optional<ImapMailbox> ReadStatus(std::string_view answer, bool modseq) {
    // "* STATUS name (ITEM value ...)": the items are the last parenthesised list of the STATUS line.
    std::string_view text;
    for (std::size_t at = 0; at < answer.size() && text.empty();) {
        const std::size_t end = answer.find('\n', at);
        const std::string_view line = answer.substr(at, end == std::string_view::npos ? end : end - at);
        if (StartsWithAsciiIgnoreCase(line, "* STATUS ")) text = line;
        at = end == std::string_view::npos ? answer.size() : end + 1;
    }
    if (text.empty()) return std::nullopt;
    const std::size_t open = text.rfind('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    ImapMailbox box;
    std::string_view items = text.substr(open + 1, close - open - 1);
    bool validity = false, next = false, messages = false;
    while (!items.empty()) {
        const std::size_t space = items.find(' ');
        if (space == std::string_view::npos) return std::nullopt;
        const std::string_view item = items.substr(0, space);
        items.remove_prefix(space + 1);
        const std::size_t after = items.find(' ');
        const std::string_view digits = items.substr(0, after);
        items.remove_prefix(after == std::string_view::npos ? items.size() : after + 1);
        std::uint64_t value = 0;
        const auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
        const bool small = value <= UINT32_MAX;
        if (EqualsAsciiIgnoreCase(item, "MESSAGES") && small) {
            box.Exists = static_cast<std::uint32_t>(value);
            messages = true;
        } else if (EqualsAsciiIgnoreCase(item, "UIDNEXT") && small) {
            box.UidNext = static_cast<std::uint32_t>(value);
            next = true;
        } else if (EqualsAsciiIgnoreCase(item, "UIDVALIDITY") && small) {
            box.UidValidity = static_cast<std::uint32_t>(value);
            validity = true;
        } else if (EqualsAsciiIgnoreCase(item, "HIGHESTMODSEQ") && modseq && value != 0) {
            box.HighestModSeq = value;
        }
    }
    if (!validity || !next || !messages) return std::nullopt;
    return box;
}

void ImapClient::TakeLiteralsUpTo(std::size_t bytes) {
    if (wire_) wire_->LimitLiterals(std::max(bytes, MaxLiteral));
}

ImapMailbox ImapClient::Open(const std::string& path, bool readOnly, std::stop_token stop, bool condStore) {
    if (!IsConnected()) throw InvalidOperationException();
    condStore = condStore && (Has("CONDSTORE") || Has("QRESYNC"));
    std::uint64_t modseq = 0;
    int r = Call(stop, [&] {
        const std::string name = EncodeMailboxName(path);
        if (condStore)
            return readOnly ? mailimap_examine_condstore(session_, name.c_str(), &modseq)
                            : mailimap_select_condstore(session_, name.c_str(), &modseq);
        return readOnly ? mailimap_examine(session_, name.c_str()) : mailimap_select(session_, name.c_str());
    });
    if (r != MAILIMAP_NO_ERROR) ThrowFailure(r, readOnly ? "EXAMINE" : "SELECT");
    ImapMailbox box;
    box.Path = path;
    if (condStore && modseq != 0) box.HighestModSeq = modseq;
    if (mailimap_selection_info* info = session_->imap_selection_info; info != nullptr) {
        box.UidValidity = info->sel_uidvalidity;
        box.UidNext = info->sel_uidnext;
        box.Exists = info->sel_exists;
        box.ReadOnly = info->sel_perm != MAILIMAP_MAILBOX_READWRITE;
        if (info->sel_perm_flags != nullptr)
            for (clistiter* i = clist_begin(info->sel_perm_flags); i != nullptr; i = clist_next(i)) {
                const auto* flag = static_cast<const mailimap_flag_perm*>(clist_content(i));
                if (flag != nullptr && flag->fl_type == MAILIMAP_FLAG_PERM_ALL) box.Keywords = true;
            }
    }
    return box;
}

}  // namespace tarnwick
