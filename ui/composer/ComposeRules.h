#pragma once
// The composer's rules that need no widgets: what a new message, a reply or a forward starts with, and
// how the sender's signature is swapped in the body. The window applies them to its current draft.
#include <QString>
#include <functional>
#include <optional>
#include <string_view>

#include "composer/LetterDraft.h"

namespace tarnwick {

struct Header;

// A message-list row's part in a new composition.
struct ComposeParent {
    int Account = 0;
    QString Subject;
    // The reply address and Message-ID of a stored row; none for a sample row.
    std::optional<QString> ReplyTo;
    std::optional<std::string> MessageId;
    // The plain text the reader shows for it (a forward quotes it).
    QString Text;
};

class ComposeRules {
public:
    using Translate = std::function<QString(std::string_view french)>;
    static constexpr std::string_view kNewMessage = "Nouveau message", kReply = "Répondre", kForward = "Transférer";

    // Fills a fresh draft. mode: only "Transférer" forwards; every other text replies when a parent is
    // given. account: the caller's, else the parent's, else the sending account of the mail scope
    // (scope k ≥ 1 is account k − 1; 0, all accounts, is account 0).
    static void Open(LetterDraft& draft, const std::optional<ComposeParent>& parent, std::string_view mode,
                     const std::optional<QString>& address, std::optional<int> account, int scope,
                     const Translate& t);
    // Puts block in place of the draft's signature (or before the body when it has none); a signature
    // whose text the user changed is dropped and the body left alone. The inserted text is plain.
    static void SwapSignature(LetterDraft& draft, const std::optional<SignatureBlock>& block);
};

}  // namespace tarnwick
