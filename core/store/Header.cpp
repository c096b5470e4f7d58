#include "store/Header.h"

#include <unicode/utf8.h>

#include <array>

#include "store/SampleMail.h"
#include "text/Case.h"
#include "text/CultureDate.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

constexpr std::array<std::string_view, SampleMail::kSenders> kAvatars = {
    "#FCE2D5", "#DFE7FF", "#FCE1E9", "#E6E0F9", "#FFE3E5", "#FAEACA", "#E4EAF1"};
constexpr std::array<std::string_view, SampleMail::kSenders> kInks = {
    "#A34723", "#3556AE", "#AF315B", "#68509A", "#A01A32", "#86510F", "#435B77"};
constexpr std::array<std::string_view, SampleMail::kMailboxes> kAccountColors = {
    "", "#6951AF", "#A15122", "#32679C", "#AA355A"};  // entry 0 is the first mailbox's own setting
constexpr std::array<std::string_view, SampleMail::kMailboxes> kFixedTimes = {"10:42", "10:18", "09:51", "09:26",
                                                                              "08:04"};

// The fallback tables have one entry per sample mailbox, but stored accounts can be more: an index
// beyond them wraps around instead of reading past the end.
std::size_t MailboxSlot(std::int32_t account) {
    return static_cast<std::size_t>(((account % SampleMail::kMailboxes) + SampleMail::kMailboxes) %
                                    SampleMail::kMailboxes);
}

// The first code point of a word upper-cased (a whole surrogate pair, never half of it).
std::string FirstUpper(std::string_view word) {
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(word.data(), i, static_cast<int32_t>(word.size()), c);
    return UpperInvariant(word.substr(0, static_cast<std::size_t>(i)));
}

// Replaces every line-break sequence (CR LF, CR, LF, NEL, LS, PS, FF) by one blank.
std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += ' ';
        } else if (c == '\n' || c == '\f') {
            out += ' ';
        } else if (text.compare(i, 2, "\xC2\x85") == 0) {
            out += ' ';
            i += 1;
        } else if (text.compare(i, 3, "\xE2\x80\xA8") == 0 || text.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

int Header::ArchiveCount() const { return 1 + (Replies ? static_cast<int>(Replies->Rows().size()) : 0); }

std::vector<Header> Header::GmailArchiveReplies() const { return Replies ? Replies->Rows() : std::vector<Header>{}; }

std::string Header::ConversationCaption() const {
    return std::to_string(ConversationSize) + (Expanded ? " ⌃" : " ⌄");
}

std::string Header::Label() const {
    if (Mailbox && !Mailbox->Label.empty()) return Mailbox->Label;
    if (Account >= 0 && Account < SampleMail::kMailboxes) return SampleMail::MailboxName(Account);
    // An unlabelled account past the sample mailboxes is shown by its address.
    if (Mailbox) return Mailbox->Address;
    return SampleMail::MailboxName(static_cast<int>(MailboxSlot(Account)));
}

std::int64_t Header::Stamp() const {
    if (Real) return Id;
    return static_cast<std::int64_t>(Id) * SampleMail::kMailboxes - Account + 4;
}

int Header::Person() const { return SampleMail::PersonOf(Sender); }

std::string Header::Initials() const {
    if (!Real) return std::string(SampleMail::kInitials[static_cast<std::size_t>(Person())]);
    std::string out;
    int words = 0;
    std::string_view rest = Sender;
    while (!rest.empty() && words < 2) {
        std::size_t blank = rest.find(' ');
        std::string_view word = rest.substr(0, blank);
        if (!word.empty()) {
            out += FirstUpper(word);
            ++words;
        }
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    return out;
}

std::string Header::Avatar() const { return std::string(kAvatars[static_cast<std::size_t>(Person())]); }

std::string Header::Ink() const { return std::string(kInks[static_cast<std::size_t>(Person())]); }

std::string Header::Color() const {
    if (Mailbox && !Mailbox->Color.empty()) return Mailbox->Color;
    std::size_t slot = MailboxSlot(Account);
    return slot == 0 ? SampleMail::FirstMailboxColor() : std::string(kAccountColors[slot]);
}

std::string Header::Preview() const {
    if (!Real) return std::string(SampleMail::kPreviews[static_cast<std::size_t>(Person())]);
    if (!Real->Body || Real->Body->empty()) return Real->From;
    return OneLine(Utf16Prefix(*Real->Body, 140));
}

std::string Header::Time() const { return FormatTime({}, "Hier"); }

std::string Header::FormatTime(std::string_view culture, std::string_view fallback) const {
    constexpr std::string_view kPattern = "dd MMM HH:mm";
    if (Real) return FormatLocalDate(Real->Date, kPattern, culture);
    if (Id == 10000) return std::string(kFixedTimes[MailboxSlot(Account)]);
    if (Id >= 9981 && Id <= 9999) return std::string(fallback);
    return FormatLocalDate(TodayAtLocal(11, 0) + (Stamp() - 50000) * 60, kPattern, culture);
}

bool Header::operator==(const Header& o) const {
    bool sameReplies = (!Replies && !o.Replies) || (Replies && o.Replies && *Replies == *o.Replies);
    return Account == o.Account && Id == o.Id && Sender == o.Sender && Subject == o.Subject && Unread == o.Unread &&
           Favorite == o.Favorite && Folder == o.Folder && Real == o.Real && Mailbox == o.Mailbox &&
           ConversationHead == o.ConversationHead && ConversationSize == o.ConversationSize &&
           Expanded == o.Expanded && OtherUnread == o.OtherUnread && sameReplies;
}

std::string Header::ToString() const {
    auto b = [](bool v) { return std::string(BoolText(v)); };
    auto n = [](std::int64_t v) { return std::to_string(v); };
    return "Header { Account = " + n(Account) + ", Id = " + n(Id) + ", Sender = " + Sender +
           ", Subject = " + Subject + ", Unread = " + b(Unread) + ", Favorite = " + b(Favorite) +
           ", Folder = " + n(SlotNumber(Folder)) + ", Real = " + (Real ? Real->ToString() : "") +
           ", Mailbox = " + (Mailbox ? Mailbox->ToString() : "") + ", ConversationHead = " + n(ConversationHead) +
           ", ConversationSize = " + n(ConversationSize) + ", Expanded = " + b(Expanded) +
           ", OtherUnread = " + b(OtherUnread) + ", ArchiveCount = " + n(ArchiveCount()) +
           ", GmailArchiveReplies = Header[" + n(ArchiveCount() - 1) + "], IsReplyRow = " + b(IsReplyRow()) +
           ", CanExpand = " + b(CanExpand()) + ", DisplayUnread = " + b(DisplayUnread()) +
           ", ConversationCaption = " + ConversationCaption() + ", Label = " + Label() + ", Stamp = " + n(Stamp()) +
           ", Person = " + n(Person()) + ", Initials = " + Initials() + ", Avatar = " + Avatar() +
           ", Ink = " + Ink() + ", Color = " + Color() + ", Preview = " + Preview() + ", Lake = " + b(Lake()) +
           ", Attachment = " + b(Attachment()) + ", Time = " + Time() + " }";
}

}  // namespace tarnwick
