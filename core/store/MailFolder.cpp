#include "store/MailFolder.h"

#include "accounts/Endpoint.h"
#include "text/Case.h"
#include "text/Utf16.h"

namespace tarnwick {
namespace {

std::string DelimiterText(char16_t delimiter) { return ToUtf8(std::u16string_view(&delimiter, 1)); }

}  // namespace

bool MailFolder::GoogleSystem() const {
    std::string_view first = Path;
    if (Delimiter != u'\0') {
        std::string d = DelimiterText(Delimiter);
        first = first.substr(0, first.find(d));
    }
    std::string root = LowerInvariant(first);
    return root == "[gmail]" || root == "[google mail]" || root == "[googlemail]";
}

std::string MailFolder::Leaf() const {
    if (Delimiter == u'\0') return Path;
    std::string d = DelimiterText(Delimiter);
    std::size_t at = Path.rfind(d);
    return at == std::string::npos ? Path : Path.substr(at + d.size());
}

bool MailFolder::IsBelow(const MailFolder& other) const {
    if (Account != other.Account) return false;
    std::string prefix = other.Path + DelimiterText(other.Delimiter);
    return Path.starts_with(prefix);
}

bool MailFolder::CanMoveTo(const MailFolder& target, bool googleAccount) const {
    if (View < FolderSlot::User || Account != target.Account || Delimiter == u'\0') return false;
    if (googleAccount && GoogleSystem()) return false;
    const std::string leaf = Leaf();
    if (target.Path.empty()) return Path != leaf;
    if (target.Delimiter != Delimiter || target.Path == Path || target.IsBelow(*this)) return false;
    if (target.Path + DelimiterText(Delimiter) + leaf == Path) return false;
    if (target.View < FolderSlot::User) return target.View == FolderSlot::Inbox && !googleAccount;
    return !(googleAccount && target.GoogleSystem());
}

std::size_t MailFolder::IdentityHash::operator()(const MailFolder& f) const noexcept {
    std::size_t seed = 0;
    HashCombine(seed, f.Account, f.Path);
    return seed;
}

std::string MailFolder::ToString() const {
    return "MailFolder { Account = " + std::to_string(Account) + ", Path = " + Path + ", View = " +
           std::to_string(SlotNumber(View)) + ", Total = " + std::to_string(Total) + ", Unread = " + std::to_string(Unread) +
           ", Delimiter = " + (Delimiter == u'\0' ? std::string("\\0") : DelimiterText(Delimiter)) +
           ", Conversations = " + (Conversations ? std::to_string(*Conversations) : "") +
           ", GoogleSystem = " + BoolText(GoogleSystem()) + ", Leaf = " + Leaf() + " }";
}

std::string FolderStyle::ToString() const {
    return "FolderStyle { Color = " + Color.value_or("") + ", Pinned = " + BoolText(Pinned) + " }";
}

}  // namespace tarnwick
